// korvo-probe script FILE: several page commands in one run, for what one command alone
// cannot show (a cancel while a request runs, two chats at once). One step a line:
//   invoke <command> [<json args>]   starts the command without waiting for it
//   wait <ms>                        lets the run go on for a while
//   await                            waits until every started command has answered
//   events <n>                       waits until n events came in all (30 s at most)
//   channels <n>                     waits until n channel messages came in all (30 s at
//                                    most)
//   file <path>                      waits until the file exists (30 s at most): a mark
//                                    that a fake makes when a request has reached it
//   streams <n>                      waits until n chat streams run (30 s at most): a
//                                    stream that was stopped has ended, and all it had
//                                    to say has come
// Blank lines are skipped. Each answer is printed as "answer <n> ok <json>" or
// "answer <n> error <text>" as it comes, n counting the invokes from 1 in the order of
// the file. At the end of the file the run waits for the commands still running, then
// for what the options ask (--wait-event, --wait-ms). The last line is "ok null" once
// every step ran and every command answered, whatever the answers were; "error <text>"
// for a script that cannot be read (nothing is run then) or a command that did not
// answer in 120 s.
#include "probe.hpp"
#include "run_settings.hpp"

#include "korvo/ipc/value.hpp"

#include <charconv>
#include <fstream>

namespace korvo::probe {
namespace {

using namespace std::chrono_literals;

struct Step {
  enum class Kind { invoke, wait, await, events, channels, streams, file } kind = Kind::invoke;
  std::string command;  // or the file's path
  ipc::Value args;
  std::chrono::milliseconds time{0};
  std::size_t count = 0;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// The first word of `s` and what follows it.
std::pair<std::string_view, std::string_view> split_word(std::string_view s) {
  auto end = s.find_first_of(" \t");
  if (end == std::string_view::npos) {
    return {s, {}};
  }
  return {s.substr(0, end), trim(s.substr(end))};
}

std::expected<Step, std::string> read_step(std::string_view line) {
  auto [word, rest] = split_word(line);
  Step step;
  if (word == "invoke") {
    auto [command, json] = split_word(rest);
    if (command.empty()) {
      return std::unexpected("invoke needs a command");
    }
    auto args = ipc::parse(json.empty() ? std::string_view("{}") : json);
    if (!args) {
      return std::unexpected("invalid IPC payload: " + args.error().text());
    }
    step.command = command;
    step.args = *std::move(args);
    return step;
  }
  if (word == "file") {
    if (rest.empty()) {
      return std::unexpected("file needs a path");
    }
    step.kind = Step::Kind::file;
    step.command = rest;
    return step;
  }
  if (word == "wait" || word == "events" || word == "channels" || word == "streams") {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size()) {
      return std::unexpected(word == "wait" ? "wait needs a number of milliseconds"
                                            : std::string(word) + " needs a number");
    }
    step.kind = word == "wait"       ? Step::Kind::wait
                : word == "events"   ? Step::Kind::events
                : word == "channels" ? Step::Kind::channels
                                     : Step::Kind::streams;
    step.time = std::chrono::milliseconds(n);
    step.count = n;
    return step;
  }
  if (word == "await" && rest.empty()) {
    step.kind = Step::Kind::await;
    return step;
  }
  return std::unexpected("unknown step `" + std::string(line) + "`");
}

std::expected<std::vector<Step>, std::string> read_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    return std::unexpected("cannot read " + path);
  }
  std::vector<Step> steps;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    auto text = trim(line);
    if (text.empty()) {
      continue;
    }
    auto step = read_step(text);
    if (!step) {
      return std::unexpected(path + " line " + std::to_string(number) + ": " + step.error());
    }
    steps.push_back(*std::move(step));
  }
  return steps;
}

int run_script(Args args) {
  SessionOptions options;
  std::optional<std::string> file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    switch (read_session_option(args, i, options)) {
    case OptionRead::read: continue;
    case OptionRead::malformed: return usage("script");
    case OptionRead::not_an_option: break;
    }
    if (args[i].starts_with("--") || file) {
      return usage("script");
    }
    file = args[i];
  }
  if (!file) {
    return usage("script");
  }
  auto steps = read_script(*file);
  if (!steps) {
    return error(steps.error());
  }

  Output out;
  auto session = open_program(options, out);
  if (!session) {
    return error(session.error());
  }
  auto& s = **session;
  s.print_answers();
  auto await_all = [&s] { return s.await_all(std::chrono::steady_clock::now() + 120s); };
  bool answered = true;
  for (auto& step : *steps) {
    switch (step.kind) {
    case Step::Kind::invoke: s.start(std::move(step.command), std::move(step.args)); break;
    case Step::Kind::wait: s.wait(step.time); break;
    case Step::Kind::await: answered = await_all(); break;
    case Step::Kind::events: s.wait_for_events(step.count); break;
    case Step::Kind::channels: s.wait_for_channel_messages(step.count); break;
    case Step::Kind::streams: s.wait_for_streams(step.count); break;
    case Step::Kind::file: s.wait_for_file(step.command); break;
    }
    if (!answered) {
      break;
    }
  }
  if (answered) {
    answered = await_all();
  }
  if (answered) {
    s.linger();
  }
  std::size_t silent = s.first_unanswered();
  auto finished = s.finish();
  if (!answered) {
    return error("command " + std::to_string(silent) + " did not answer in 120 s");
  }
  if (!finished) {
    return error(finished.error());
  }
  return ok("null");
}

const Subcommand script_registered(
    "script", "FILE [--label L] [--page-url U] [--cookies FILE] [--wait-event NAME]... [--wait-ms N]", run_script);

}  // namespace
}  // namespace korvo::probe
