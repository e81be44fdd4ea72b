// Finding the installed command-line tool and asking it for its version.
#include "korvo_cli/korvo_cli.hpp"

#include "base/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace korvo::korvo_cli {
namespace {

using namespace std::chrono_literals;

// A pipe whose ends close themselves and are not inherited by other children.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return read >= 0; }
  void close_read() {
    if (read >= 0) {
      ::close(read);
      read = -1;
    }
  }
  void close_write() {
    if (write >= 0) {
      ::close(write);
      write = -1;
    }
  }
};

// A started child with its two output pipes.
struct Child {
  pid_t pid = -1;
  Pipe out;
  Pipe err;
};

// Starts `program` with one argument, standard input the null device and both outputs
// piped. `search` looks the program up through PATH.
bool start(Child& child, const std::string& program, const char* argument, bool search) {
  if (!child.out.ok() || !child.err.ok()) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, child.out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, child.err.write, 2);
  std::array<char*, 3> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
  int rc = search ? posix_spawnp(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                  : posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  child.out.close_write();
  child.err.close_write();
  return rc == 0;
}

// Reads a pipe to its end.
bool drain(int fd, std::string* into) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) {
      return true;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (into != nullptr) {
      into->append(buffer, static_cast<std::size_t>(n));
    }
  }
}

bool reap(pid_t pid, int* status) {
  for (;;) {
    pid_t r = waitpid(pid, status, 0);
    if (r == pid) {
      return true;
    }
    if (r < 0 && errno != EINTR) {
      return false;
    }
  }
}

// The first line of a child's output as text, trimmed; none when that is empty.
std::optional<std::string> first_line(const std::string& output) {
  std::string text = base::lossy_utf8(output);
  std::string_view line = text;
  if (auto nl = line.find('\n'); nl != std::string_view::npos) {
    line = line.substr(0, nl);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
  }
  line = base::trim_unicode_space(line);
  if (line.empty()) {
    return std::nullopt;
  }
  return std::string(line);
}

bool executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::optional<std::filesystem::path> which_korvo() {
  Child child;
  if (!start(child, "which", "korvo", true)) {
    return std::nullopt;
  }
  std::string output;
  bool read_ok = drain(child.out.read, &output) && drain(child.err.read, nullptr);
  int status = 0;
  if (!reap(child.pid, &status) || !read_ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  auto line = first_line(output);
  if (!line) {
    return std::nullopt;
  }
  return std::filesystem::path(*line);
}

}  // namespace

std::optional<std::string> probe_version(const std::filesystem::path& tool) {
  Child child;
  if (!start(child, tool.native(), "--version", false)) {
    return std::nullopt;
  }
  // The pipes are read only once the child has ended: a tool that fills a pipe before it
  // exits stalls, and the time limit ends it.
  auto started = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    pid_t r = waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) {
      break;
    }
    if (r < 0) {
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() - started >= 2s) {
      kill(child.pid, SIGKILL);
      reap(child.pid, &status);
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);
  }
  std::string output;
  if (!drain(child.out.read, &output) || !drain(child.err.read, nullptr)) {
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return first_line(output);
}

std::optional<InstalledCli> find_installed_cli() {
  std::vector<std::filesystem::path> candidates;
  if (const char* home = std::getenv("HOME")) {
    candidates.push_back(std::filesystem::path(home) / ".local" / "bin" / "korvo");
    candidates.push_back(std::filesystem::path(home) / ".cargo" / "bin" / "korvo");
  }
  candidates.emplace_back("/usr/local/bin/korvo");
  candidates.emplace_back("/home/linuxbrew/.linuxbrew/bin/korvo");
  for (const auto& candidate : candidates) {
    if (executable_file(candidate)) {
      return InstalledCli{candidate, probe_version(candidate)};
    }
  }
  auto found = which_korvo();
  if (!found) {
    return std::nullopt;
  }
  return InstalledCli{*found, probe_version(*found)};
}

}  // namespace korvo::korvo_cli
