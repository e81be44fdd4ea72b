// korvo-probe invoke: one page command through the real start-up, permission check and
// dispatcher, from a headless webview. The arguments are a JSON text, or with --bytes
// the bytes of a file as a raw payload.
#include "probe.hpp"
#include "run_settings.hpp"

#include "korvo/ipc/value.hpp"

#include <fstream>
#include <iterator>

namespace korvo::probe {
namespace {

using namespace std::chrono_literals;

int run_invoke(Args args) {
  std::vector<std::string_view> positional;
  SessionOptions options;
  std::optional<std::string> bytes_file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    switch (read_session_option(args, i, options)) {
    case OptionRead::read: continue;
    case OptionRead::malformed: return usage("invoke");
    case OptionRead::not_an_option: break;
    }
    if (args[i] == "--bytes" && i + 1 < args.size()) {
      bytes_file = args[++i];
    } else if (args[i].starts_with("--")) {
      return usage("invoke");
    } else {
      positional.push_back(args[i]);
    }
  }
  // A bytes payload takes the place of the JSON argument.
  if (positional.empty() || positional.size() > (bytes_file ? 1u : 2u)) {
    return usage("invoke");
  }

  shell::InvokeBody body;
  if (bytes_file) {
    std::ifstream in(*bytes_file, std::ios::binary);
    if (!in) {
      return error("cannot read " + *bytes_file);
    }
    body = std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    auto value = ipc::parse(positional.size() == 2 ? positional[1] : std::string_view("{}"));
    if (!value) {
      return error("invalid IPC payload: " + value.error().text());
    }
    body = *std::move(value);
  }

  Output out;
  auto session = open_program(options, out);
  if (!session) {
    return error(session.error());
  }
  auto& s = **session;
  s.start(std::string(positional[0]), std::move(body));
  bool answered = s.await_all(std::chrono::steady_clock::now() + 120s);
  if (answered) {
    s.linger();
  }
  auto finished = s.finish();
  if (!answered) {
    return error("the command did not answer in 120 s");
  }
  if (!finished) {
    return error(finished.error());
  }
  const shell::Reply& reply = *s.answer(1);
  return reply.kind == shell::Reply::Kind::error ? error(reply.error) : ok(reply_json(reply));
}

const Subcommand invoke_registered(
    "invoke",
    "<command> ['<json args>' | --bytes FILE] [--label L] [--page-url U] [--cookies FILE] "
    "[--wait-event NAME]... [--wait-ms N]",
    run_invoke);

}  // namespace
}  // namespace korvo::probe
