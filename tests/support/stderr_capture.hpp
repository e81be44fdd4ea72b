// Captures what the code under test writes on standard error.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace korvo::testing {

class StderrCapture {
public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrCapture() { restore(); }

  std::string text() {
    restore();
    return written();
  }

  // Waits until another thread has written `line` (a whole line) while the capture runs.
  bool wait_for_line(std::string_view line, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const std::string whole = std::string(line) + '\n';
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (written().find(whole) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

private:
  // What reached the file so far; reads at offsets, so the capture may go on.
  std::string written() {
    std::fflush(stderr);
    std::string out;
    char buf[4096];
    off_t at = 0;
    while (true) {
      ssize_t n = pread(fileno(file_), buf, sizeof buf, at);
      if (n <= 0) {
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

  void restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace korvo::testing
