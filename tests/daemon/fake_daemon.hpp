// The fake daemon of tests/fakes, run as a child process on a socket in a private
// runtime folder that the fixture removes again.
#pragma once

#include "support/environment.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

extern char** environ;

namespace korvo::testing {

inline std::filesystem::path fake_daemon_script() { return test_path("KORVO_FAKE_DAEMON"); }

inline std::string read_file(const std::filesystem::path& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return out;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// Runs the fake on `socket` with the script `script_json` until destroyed.
class FakeDaemon {
public:
  FakeDaemon(std::filesystem::path socket, const std::string& script_json)
      : socket_(std::move(socket)),
        script_(socket_.parent_path() / "script.json"),
        log_(socket_.parent_path() / "requests.log") {
    std::filesystem::create_directories(socket_.parent_path());
    std::filesystem::remove(log_);
    std::ofstream(script_) << script_json;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string script = fake_daemon_script().native();
    std::array<std::string, 8> args{"python3",  script,           "--socket", socket_.native(),
                                    "--script", script_.native(), "--log",    log_.native()};
    std::array<char*, 9> argv{};
    for (std::size_t i = 0; i < args.size(); ++i) {
      argv[i] = args[i].data();
    }
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start the fake daemon";
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // It says "ready" once it listens.
    char c;
    std::string line;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
      line += c;
    }
    close(fds[0]);
    EXPECT_EQ(line, "ready");
  }
  ~FakeDaemon() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // Every request line received so far, byte for byte.
  std::string requests() const { return read_file(log_); }

private:
  std::filesystem::path socket_;
  std::filesystem::path script_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// A socket file that nobody listens on.
inline void make_stale_socket(const std::filesystem::path& path) {
  std::string script = fake_daemon_script().native();
  std::string command = "python3 '" + script + "' --stale '" + path.native() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace korvo::testing
