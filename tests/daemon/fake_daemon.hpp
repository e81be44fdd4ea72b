// The fake daemon of tests/fakes, run as a child process on a socket in a private
// runtime folder that the fixture removes again.
#pragma once

#include "support/environment.hpp"
#include "support/fake_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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
    fake_.emplace(fake_daemon_script(), std::vector<std::string>{"--socket", socket_.native(), "--script",
                                                                 script_.native(), "--log", log_.native()});
    EXPECT_EQ(fake_->ready_line(), "ready");
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // Every request line received so far, byte for byte.
  std::string requests() const { return read_file(log_); }

private:
  std::filesystem::path socket_;
  std::filesystem::path script_;
  std::filesystem::path log_;
  std::optional<FakeProcess> fake_;
};

// A socket file that nobody listens on.
inline void make_stale_socket(const std::filesystem::path& path) {
  std::string script = fake_daemon_script().native();
  std::string command = "python3 '" + script + "' --stale '" + path.native() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace korvo::testing
