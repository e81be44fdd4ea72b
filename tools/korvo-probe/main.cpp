/*
 * Looks up the subcommand named by argv[1] among those that registered themselves and runs its
 * handler on the remaining arguments. Each Subcommand object built at namespace scope appends its
 * name, usage and handler to one registry before main runs. ok, error and usage write the one last
 * line on standard output, which scripts read.
 */
#include "probe.hpp"
#include "session/output.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace korvo::probe {
namespace {

struct Entry {
  std::string_view name;
  std::string_view usage;
  Handler handler;
};

// A function-local static is built on first use, so Subcommand constructors in other files can
// fill it during static initialization, whatever order those files start in.
std::vector<Entry>& registry() {
  static std::vector<Entry> entries;
  return entries;
}

void print_usages() {
  std::fputs("usage: korvo-probe <subcommand> ...\n", stderr);
  for (const auto& e : registry()) {
    std::fprintf(stderr, "  korvo-probe %.*s %.*s\n", int(e.name.size()), e.name.data(), int(e.usage.size()),
                 e.usage.data());
  }
}

}  // namespace

Subcommand::Subcommand(std::string_view name, std::string_view usage_text, Handler handler) {
  registry().push_back({name, usage_text, handler});
}

int ok(std::string_view json) {
  std::fputs("ok ", stdout);
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return 0;
}

int error(std::string_view text) {
  std::string line = "error " + one_line(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 1;
}

int usage(std::string_view name) {
  // The usage goes to standard error; standard output ends with its one last line, as for
  // every other outcome, so that a script reads one form.
  for (const auto& e : registry()) {
    if (e.name == name) {
      std::string text = "usage: korvo-probe " + std::string(e.name) + " " + std::string(e.usage);
      std::fprintf(stderr, "%s\n", text.c_str());
      error(text);
      return 2;
    }
  }
  print_usages();
  error("usage: korvo-probe <subcommand> ...");
  return 2;
}

}  // namespace korvo::probe

int main(int argc, char** argv) {
  using namespace korvo::probe;
  if (argc < 2) {
    return usage("");
  }
  // Skips the program and subcommand names; argc is at least 2 here.
  std::vector<std::string_view> args(argv + 2, argv + argc);
  std::string_view name = argv[1];
  for (const auto& e : registry()) {
    if (e.name == name) {
      return e.handler(args);
    }
  }
  return usage("");
}
