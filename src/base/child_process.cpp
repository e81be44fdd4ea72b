#include "base/child_process.hpp"

#include "base/files.hpp"
#include "base/line_cutter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

namespace korvo::base {
namespace {

constexpr std::size_t read_buffer_size = 8192;

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::expected<void, std::string> check_command(const Command& command) {
  if (has_nul(command.program) || (command.cwd && has_nul(*command.cwd))) {
    return std::unexpected(std::string(nul_in_path));
  }
  // The system would cut such a text at the NUL and run something else than was asked.
  bool nul = std::ranges::any_of(command.args, holds_nul) || std::ranges::any_of(command.env_remove, holds_nul) ||
             std::ranges::any_of(command.env_set,
                                 [](const auto& pair) { return holds_nul(pair.first) || holds_nul(pair.second); });
  if (nul) {
    return std::unexpected(std::string("nul byte found in provided data"));
  }
  return {};
}

// The program's environment with the command's edits: "NAME=value" texts that stay
// alive as long as the returned strings.
std::vector<std::string> child_environment(const Command& command) {
  auto edited = [&](std::string_view name) {
    return std::ranges::find(command.env_remove, name) != command.env_remove.end() ||
           std::ranges::any_of(command.env_set, [&](const auto& pair) { return pair.first == name; });
  };
  std::vector<std::string> entries;
  for (char** at = environ; at != nullptr && *at != nullptr; ++at) {
    std::string_view entry = *at;
    if (!edited(entry.substr(0, entry.find('=')))) {
      entries.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : command.env_set) {
    entries.emplace_back(name).append("=").append(value);
  }
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) {
    out.push_back(text.data());
  }
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  Fd read;
  Fd write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return std::unexpected(os_error(errno));
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The start-up settings of posix_spawn, released when dropped.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Ending ending_of(int status) {
  if (WIFSIGNALED(status)) {
    return {Ending::How::signaled, WTERMSIG(status)};
  }
  return {Ending::How::exited, WEXITSTATUS(status)};
}

// Whether the child has ended, without reaping it. A child that cannot be asked about
// counts as ended, so that waiting for it reports why.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid;
}

// Wakes the run's poll from the thread that requests the cancel.
struct WakeOnCancel {
  int fd;
  void operator()() const {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  }
};

}  // namespace

Child::Child(Child&& other) noexcept
    : out(std::move(other.out)), err(std::move(other.err)), pid_(std::exchange(other.pid_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Killed and reaped as if dropped.
    Child old(std::move(*this));
    out = std::move(other.out);
    err = std::move(other.err);
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) {
    kill_group();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::expected<Ending, std::string> Child::wait() {
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, 0) == pid_) {
      pid_ = -1;
      return ending_of(status);
    }
    if (errno != EINTR) {
      int error = errno;
      pid_ = -1;
      return std::unexpected(os_error(error));
    }
  }
}

void Child::kill_group() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
  }
}

std::expected<Child, std::string> spawn(const Command& command) {
  if (auto checked = check_command(command); !checked) {
    return std::unexpected(checked.error());
  }
  // Writing to a child that has gone must fail the write, not end the program. The child
  // gets the default action back below.
  [[maybe_unused]] static const bool broken_pipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

  auto out = make_pipe();
  if (!out) {
    return std::unexpected(out.error());
  }
  std::optional<Pipe> err;
  if (!command.err_to_null) {
    auto made = make_pipe();
    if (!made) {
      return std::unexpected(made.error());
    }
    err = std::move(*made);
  }
  std::optional<Pipe> in;
  if (command.input) {
    auto made = make_pipe();
    if (!made) {
      return std::unexpected(made.error());
    }
    in = std::move(*made);
  }

  SpawnSetup setup;
  if (in) {
    posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), 1);
  if (err) {
    posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (command.cwd) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());
  }
  // The child gets its three streams and nothing else: a library's descriptor that is not
  // close-on-exec (a connection, a wake-up pair) must not outlive this process in it.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // A group of its own, so that a time limit or a cancel ends whatever the child started.
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> arguments;
  arguments.reserve(command.args.size() + 1);
  arguments.push_back(command.program.native());
  arguments.insert(arguments.end(), command.args.begin(), command.args.end());
  auto argv = pointers(arguments);
  auto environment = child_environment(command);
  auto envp = pointers(environment);

  pid_t pid = -1;
  int rc =
      command.search_path
          ? ::posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data())
          : ::posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) {
    return std::unexpected(os_error(rc));
  }
  Child child(pid);
  child.out = std::move(out->read);
  if (err) {
    child.err = std::move(err->read);
  }
  if (in && command.input) {
    in->read.reset();
    // A failed write (the child has gone or closed its input) only ends the writing.
    [[maybe_unused]] auto written = write_all(in->write.get(), *command.input);
  }
  return child;
}

void read_lines(Fd fd, const LineSink& sink) {
  LineCutter lines(line_piece_limit);
  std::array<char, read_buffer_size> buffer;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      lines.finish(sink);
      return;
    }
    if (!lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), sink)) {
      return;
    }
  }
}

std::expected<Ending, std::string> run(const Command& command,
                                       const std::function<bool(Stream stream, std::string_view line)>& sink,
                                       std::optional<std::chrono::milliseconds> limit, const std::stop_token& cancel) {
  using Clock = std::chrono::steady_clock;
  if (cancel.stop_requested()) {
    return Ending{Ending::How::cancelled};
  }
  auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  Fd wake;
  std::optional<std::stop_callback<WakeOnCancel>> on_cancel;
  if (cancel.stop_possible()) {
    wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
      return std::unexpected(os_error(errno));
    }
    on_cancel.emplace(cancel, WakeOnCancel{wake.get()});
  }

  auto child = spawn(command);
  if (!child) {
    return std::unexpected(child.error());
  }
  // Tells when the child ends once its streams have; where the system has no process
  // handles, the poll below wakes every 50 ms to ask instead.
  // (The system call directly: this C library's header leaves out the C linkage.)
  Fd ended_fd(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));

  auto stop = [&](Ending::How how) -> std::expected<Ending, std::string> {
    child->kill_group();
    // A process that left the group may still hold the streams: they are not waited for.
    child->out.reset();
    child->err.reset();
    auto ended = child->wait();
    if (!ended) {
      return std::unexpected(ended.error());
    }
    return Ending{how};
  };

  struct Reading {
    Fd& fd;
    Stream stream;
    LineCutter lines;
  };
  std::array<Reading, 2> streams{Reading{child->out, Stream::out, LineCutter(line_piece_limit)},
                                 Reading{child->err, Stream::err, LineCutter(line_piece_limit)}};
  std::array<char, read_buffer_size> buffer;
  std::size_t taken = 0;
  bool ended = false;
  for (;;) {
    bool reading = child->out || child->err;
    if (!reading && (ended || (!deadline && !wake))) {
      break;
    }
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        return stop(Ending::How::timed_out);
      }
      timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
    }
    std::array<pollfd, 3> polled{};
    std::array<Reading*, 3> owner{};
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (stream.fd) {
        owner[count] = &stream;
        polled[count++] = {stream.fd.get(), POLLIN, 0};
      }
    }
    if (!reading) {
      if (ended_fd) {
        polled[count++] = {ended_fd.get(), POLLIN, 0};
      } else {
        timeout = timeout < 0 ? 50 : std::min(timeout, 50);
      }
    }
    if (wake) {
      polled[count++] = {wake.get(), POLLIN, 0};
    }
    if (::poll(polled.data(), count, timeout) < 0) {
      if (errno == EINTR) {
        continue;
      }
      int error = errno;
      return std::unexpected(os_error(error));
    }
    if (wake && polled[count - 1].revents != 0) {
      return stop(Ending::How::cancelled);
    }
    for (nfds_t i = 0; i < count; ++i) {
      Reading* stream = owner[i];
      if (stream == nullptr || polled[i].revents == 0) {
        continue;
      }
      auto line = [&](std::string_view text) { return sink(stream->stream, text); };
      ssize_t n = ::read(stream->fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n > 0 && command.output_limit) {
        taken += static_cast<std::size_t>(n);
        if (taken > *command.output_limit) {
          return stop(Ending::How::too_much_output);
        }
      }
      if (n <= 0) {
        stream->lines.finish(line);
        stream->fd.reset();
      } else if (!stream->lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), line)) {
        stream->fd.reset();
      }
    }
    if (!reading) {
      ended = has_ended(child->pid());
    }
  }
  return child->wait();
}

}  // namespace korvo::base
