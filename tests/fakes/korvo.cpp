// A stand-in for the companion command-line tool `korvo`.
//
// It does what a plan tells it for the arguments it gets, and appends one JSON line per run
// to a log, so that tests see exactly how the program started it. It is a compiled program,
// not a script, because the program gives the tool time limits of its own (2 s for the
// version probe): an interpreter's start alone can take longer than that on a busy machine.
//
// Environment:
//     KORVO_FAKE_PLAN   a JSON file: {"<args joined by blanks>": <action>, ...}; the entry
//                       for the whole argument list is used, else the one for the longest
//                       leading part of it, else "*", else the default (below)
//     KORVO_FAKE_LOG    a file that gets one line per run:
//                       {"argv": [...], "stdin": <text or null for the null device>,
//                        "env": {"PATH": ..., "KORVO_CONFIG_DIR": ..., "KORVO_DATA_DIR": ...}}
//                       (a variable that is not set is written as null)
//
// Actions (an object; its members are applied in this order):
//     "read_stdin": false   leave standard input unread (it is read to its end otherwise)
//     "out": [lines]        lines on standard output
//     "err": [lines]        lines on standard error
//     "both": N             N lines "out i" and "err i", taking turns between the streams
//     "count": N            N lines "line i" on standard output, i from 0
//     "raw_out": "hex"      bytes written as they are on standard output
//     "sleep": seconds      wait
//     "hang": true          never end (until killed)
//     "signal": N           end by this signal
//     "exit": N             exit status (0 when not given)
// Without a plan entry, --version prints "korvo 0.1.29" and everything else prints nothing;
// both exit with 0.
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      std::exit(120);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

json read_plan() {
  const char* path = std::getenv("KORVO_FAKE_PLAN");
  int fd = path == nullptr ? -1 : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return json::object();
  }
  std::string text = read_all(fd);
  ::close(fd);
  return json::parse(text);
}

json action_for(const std::vector<std::string>& args) {
  json plan = read_plan();
  for (std::size_t n = args.size(); n > 0; --n) {
    std::string key;
    for (std::size_t i = 0; i < n; ++i) {
      key += (i == 0 ? "" : " ") + args[i];
    }
    if (plan.contains(key)) {
      return plan[key];
    }
  }
  if (plan.contains("*")) {
    return plan["*"];
  }
  if (args == std::vector<std::string>{"--version"}) {
    return {{"out", {"korvo 0.1.29"}}};
  }
  return json::object();
}

// Standard input as text: null when it is the null device (a character device), empty
// when the plan leaves it unread.
json read_stdin(const json& action) {
  struct stat st{};
  if (::fstat(0, &st) == 0 && S_ISCHR(st.st_mode)) {
    return nullptr;
  }
  if (action.contains("read_stdin") && action["read_stdin"] == false) {
    return "";
  }
  return read_all(0);
}

json env_text(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? json(nullptr) : json(value);
}

void log(const std::vector<std::string>& args, const json& stdin_text) {
  const char* path = std::getenv("KORVO_FAKE_LOG");
  if (path == nullptr) {
    return;
  }
  json entry = {{"argv", args},
                {"stdin", stdin_text},
                {"env",
                 {{"PATH", env_text("PATH")},
                  {"KORVO_CONFIG_DIR", env_text("KORVO_CONFIG_DIR")},
                  {"KORVO_DATA_DIR", env_text("KORVO_DATA_DIR")}}}};
  // One write of the whole line, so that runs side by side never interleave their lines.
  std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path);
    std::exit(121);
  }
  write_all(fd, line);
  ::close(fd);
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// The lines of the member `name` (a list of texts), each ended by a line break.
std::string lines_of(const json& action, const char* name) {
  std::string lines;
  for (const auto& line : action.value(name, json::array())) {
    lines += line.get<std::string>() + "\n";
  }
  return lines;
}

int run(const std::vector<std::string>& args) {
  json action = action_for(args);
  log(args, read_stdin(action));
  write_all(1, lines_of(action, "out"));
  write_all(2, lines_of(action, "err"));
  for (int i = 0; i < action.value("both", 0); ++i) {
    write_all(1, "out " + std::to_string(i) + "\n");
    write_all(2, "err " + std::to_string(i) + "\n");
  }
  if (int count = action.value("count", 0); count > 0) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      lines += "line " + std::to_string(i) + "\n";
    }
    write_all(1, lines);
  }
  if (action.contains("raw_out")) {
    write_all(1, from_hex(action["raw_out"].get<std::string>()));
  }
  if (double seconds = action.value("sleep", 0.0); seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  if (action.value("hang", false)) {
    for (;;) {
      ::pause();
    }
  }
  if (action.contains("signal")) {
    ::kill(::getpid(), action["signal"].get<int>());
  }
  return action.value("exit", 0);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away ends the tool as it would end any program that writes to it.
  std::signal(SIGPIPE, SIG_DFL);
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvo (stand-in): %s\n", e.what());
    return 122;
  }
}
