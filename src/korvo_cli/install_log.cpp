// The install log: what the page shows while the tool is installed, signed in or set up.
#include "korvo_cli/korvo_cli.hpp"

#include "shell/app.hpp"

#include "korvo/ipc/json_writer.hpp"

namespace korvo::korvo_cli {

void emit_output_line(shell::App& app, std::string_view stream, std::string_view line, std::uint64_t seq) {
  std::string json;
  ipc::Writer w(json);
  w.begin_object();
  w.key("stream");
  w.string(stream);
  w.key("line");
  w.string(line);
  w.key("seq");
  w.unsigned_integer(seq);
  w.end_object();
  app.emit(install_log_event, std::move(json));
}

void emit_line(shell::App& app, std::string_view text) {
  std::string json;
  ipc::Writer w(json);
  w.begin_object();
  w.key("line");
  w.string(text);
  w.end_object();
  app.emit(install_log_event, std::move(json));
}

}  // namespace korvo::korvo_cli
