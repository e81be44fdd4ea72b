// An owned file descriptor: the one type that the file helpers and the child processes
// hand around.
#pragma once

#include <utility>

namespace korvo::base {

// An owned file descriptor, closed when it is dropped.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();
  // Closes the descriptor; the system's error number, or 0. The descriptor is gone
  // either way.
  int close();

private:
  int fd_ = -1;
};

}  // namespace korvo::base
