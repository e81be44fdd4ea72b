// Where korvo-probe writes its lines: standard output by default, a sink in unit tests.
// Once closed, nothing more is written, so that the last line stays the last one even
// when work still running would print.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvo::probe {

// The text with its line feeds written as "\n", so that it stays one line.
std::string one_line(std::string_view text);

class Output {
public:
  using Sink = std::function<void(std::string_view line)>;

  // Standard output, flushed after each line, so that a reader sees lines as they come.
  Output();
  explicit Output(Sink sink) : sink_(std::move(sink)) {}

  // Writes `text` and a line feed; nothing once closed.
  void line(std::string_view text);
  void close() { closed_ = true; }

private:
  Sink sink_;
  bool closed_ = false;
};

}  // namespace korvo::probe
