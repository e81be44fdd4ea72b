/*
 * Turns text into a one-line form and routes lines to a sink, standard output unless one is given;
 * after close, every line is dropped.
 */
#include "session/output.hpp"

#include <cstdio>

namespace korvo::probe {

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Only '\n' is escaped.
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

Output::Output()
    : sink_([](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
      }) {}

void Output::line(std::string_view text) {
  if (!closed_) {
    sink_(text);
  }
}

}  // namespace korvo::probe
