#include "base/child_process.hpp"

#include "base/files.hpp"
#include "base/line_cutter.hpp"
#include "base/random.hpp"

#include "support/environment.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;
using base::Ending;
using How = base::Ending::How;
using namespace std::chrono_literals;

base::Command sh(std::string script) { return {.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

struct Ran {
  std::expected<Ending, std::string> ending;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

Ran run(const base::Command& command, std::optional<std::chrono::milliseconds> limit = std::nullopt,
        std::stop_token cancel = {}) {
  Ran ran;
  ran.ending = base::run(
      command,
      [&](base::Stream stream, std::string_view line) {
        (stream == base::Stream::out ? ran.out : ran.err).emplace_back(line);
        return true;
      },
      limit, std::move(cancel));
  return ran;
}

// Whether the process is gone or only waits to be reaped by whoever adopted it.
bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) {
    return true;
  }
  auto close = text.rfind(')');
  return close != std::string::npos && text.substr(close + 2, 1) == "Z";
}

// The name of the variable that marks every process of one run (see `run_mark`).
constexpr const char* mark_name = "KORVO_TEST_RUN_MARK";

// A value of `mark_name` that no other run on this machine carries: this process's number,
// a count within it and random bytes.
std::string run_mark() {
  static std::atomic<int> count = 0;
  std::array<std::uint8_t, 8> bytes{};
  EXPECT_TRUE(base::random_bytes(bytes));
  std::string mark = std::to_string(::getpid()) + "-" + std::to_string(count++) + "-";
  for (auto byte : bytes) {
    mark += "0123456789abcdef"[byte >> 4];
    mark += "0123456789abcdef"[byte & 15];
  }
  return mark;
}

// The live processes whose environment sets `mark_name` to `mark`. A process that went
// while being looked at is not one of ours, and neither is one whose environment cannot be
// read any more: a process that a kill has reached lets go of its memory, and so of its
// environment, on its way out.
std::vector<pid_t> carrying(const std::string& mark) {
  const std::string entry = std::string(mark_name) + "=" + mark;
  std::vector<pid_t> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().native();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    std::ifstream environ(it->path() / "environ", std::ios::binary);
    for (std::string variable; std::getline(environ, variable, '\0');) {
      if (variable == entry) {
        pid_t pid = std::stoi(name);
        if (!dead(pid)) {
          found.push_back(pid);
        }
        break;
      }
    }
  }
  return found;
}

// Waits until `done()` holds; false if it still does not after a bound far beyond what a
// kill takes on a busy machine.
bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(ChildProcess, Endings) {
  struct Case {
    std::string script;
    std::optional<std::chrono::milliseconds> limit;
    Ending expected;
  };
  const Case cases[] = {
      {"exit 0", std::nullopt, {How::exited, 0}},
      {"exit 3", std::nullopt, {How::exited, 3}},
      {"exit 0", 10s, {How::exited, 0}},  // a limit not reached changes nothing
      {"kill -TERM $$", std::nullopt, {How::signaled, SIGTERM}},
      {"exec sleep 30", 200ms, {How::timed_out}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto ran = run(sh(c.script), c.limit);
    ASSERT_TRUE(ran.ending.has_value()) << ran.ending.error();
    EXPECT_EQ(*ran.ending, c.expected);
    EXPECT_EQ(ran.ending->success(), (c.expected == Ending{How::exited, 0}));
  }
}

TEST(ChildProcess, TheChildGetsNoOtherDescriptor) {
  // An inheritable descriptor, as some libraries open theirs, far from the three streams.
  const int fd = ::fcntl(STDERR_FILENO, F_DUPFD, 200);
  ASSERT_GE(fd, 200);
  auto ran = run(sh("[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo inherited || echo closed"));
  ::close(fd);
  ASSERT_TRUE(ran.ending.has_value()) << ran.ending.error();
  EXPECT_EQ(ran.out, std::vector<std::string>{"closed"});
}

TEST(ChildProcess, OutputPastItsLimitEndsTheChild) {
  struct Case {
    std::string script;
    std::size_t limit;
    Ending expected;
    bool err_to_null = false;
  };
  const Case cases[] = {
      {"printf 'a\\nb\\n'", 4, {How::exited, 0}},  // up to the limit, not past it
      {"printf 'a\\nb\\nc'", 4, {How::too_much_output}},
      {"exec cat /dev/zero", 64 << 10, {How::too_much_output}},  // one endless line
      {"exec yes >&2", 64 << 10, {How::too_much_output}},        // both streams count
      // ... unless standard error goes to the null device, unread.
      {"head -c 100000 /dev/zero >&2; echo o", 4, {How::exited, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto command = sh(c.script);
    command.output_limit = c.limit;
    command.err_to_null = c.err_to_null;
    auto ran = run(command);
    ASSERT_TRUE(ran.ending.has_value()) << ran.ending.error();
    EXPECT_EQ(*ran.ending, c.expected);
    std::size_t seen = 0;
    for (const auto& line : ran.out) {
      seen += line.size() + 1;
    }
    EXPECT_LE(seen, c.limit);
    EXPECT_TRUE(ran.err.empty() || !c.err_to_null);
  }
}

TEST(ChildProcess, LinesFromBothStreams) {
  auto ran = run(sh("printf 'a\\r\\nb\\rc\\n\\n\\nlast'; printf 'e1\\ne2\\n' >&2"));
  ASSERT_TRUE(ran.ending && ran.ending->success());
  // One "\r" before "\n" belongs to the line ending; any other stays in the line.
  EXPECT_EQ(ran.out, (std::vector<std::string>{"a", "b\rc", "", "", "last"}));
  EXPECT_EQ(ran.err, (std::vector<std::string>{"e1", "e2"}));

  // Raw bytes pass untouched.
  ran = run(sh("printf '\\377\\000x\\n' >&2"));
  EXPECT_EQ(ran.err, (std::vector<std::string>{std::string("\xff\0x", 3)}));
  EXPECT_TRUE(ran.out.empty());
}

TEST(ChildProcess, LongLinesAreGatheredOverSeveralReads) {
  auto ran = run(sh("head -c 20000 /dev/zero | tr '\\0' x; echo; printf y"));
  ASSERT_EQ(ran.out.size(), 2u);
  EXPECT_EQ(ran.out[0], std::string(20000, 'x'));
  EXPECT_EQ(ran.out[1], "y");
}

TEST(ChildProcess, ReadLinesAcrossBufferEdges) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  base::Fd read_end(fds[0]);
  base::Fd write_end(fds[1]);
  // The reader takes 8 KiB at a time: the first "\r\n" is cut by the first read, the
  // second "\n" starts the third read, and a last line keeps its lone "\r".
  std::string bytes = std::string(8191, 'x') + "\r\n" + std::string(8192, 'y') + "\ntail\r";
  ASSERT_TRUE(base::write_all(write_end.get(), bytes));
  write_end.reset();
  std::vector<std::string> lines;
  base::read_lines(std::move(read_end), [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{std::string(8191, 'x'), std::string(8192, 'y'), "tail\r"}));

  // A sink that stops ends the reading and closes the pipe.
  ASSERT_EQ(::pipe(fds), 0);
  read_end = base::Fd(fds[0]);
  write_end = base::Fd(fds[1]);
  ASSERT_TRUE(base::write_all(write_end.get(), "one\ntwo\nthree\n"));
  lines.clear();
  base::read_lines(std::move(read_end), [&](std::string_view line) {
    lines.emplace_back(line);
    return line != "two";
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(::write(write_end.get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST(LineCutter, LongLinesComeInPiecesBetweenCharacters) {
  // Pieces of at most 4 bytes here; the readers use 1 MiB.
  struct Case {
    std::vector<std::string> chunks;  // as the reads bring them; the stream then ends
    std::vector<std::string> lines;
  };
  std::vector<Case> cases{
      {{"abcdefghij\n", "\n"}, {"abcd", "efgh", "ij", ""}},
      {{"ab", "cdef", "gh\n"}, {"abcd", "efgh"}},
      // The line ending goes, also when the "\r" ends a read that fills a piece.
      {{"abcd\r\n"}, {"abcd"}},
      {{"abcd\r", "\n"}, {"abcd"}},
      {{"abcdefgh\r", "\n", "x"}, {"abcd", "efgh", "x"}},
      // Any other "\r" stays, and a last line without "\n" keeps its "\r".
      {{"ab\rcd\ref"}, {"ab\rc", "d\ref"}},
      {{"abcd\r"}, {"abcd", "\r"}},
      // A character is never split: two, three and four bytes, and text that is not UTF-8.
      {{"abc\u00e9d\n"}, {"abc", "\u00e9d"}},
      {{"ab\u20acx\n"}, {"ab", "\u20acx"}},
      {{"a\U0001F600\U0001F600\n"}, {"a", "\U0001F600", "\U0001F600"}},
      {{"\x80\x80\x80\x80\x80\n"}, {"\x80\x80\x80\x80", "\x80"}},
  };
  for (const auto& c : cases) {
    base::LineCutter cutter(4);
    std::vector<std::string> lines;
    auto sink = [&](std::string_view line) {
      lines.emplace_back(line);
      return true;
    };
    for (const auto& chunk : c.chunks) {
      cutter.feed(chunk, sink);
    }
    cutter.finish(sink);
    EXPECT_EQ(lines, c.lines) << ::testing::PrintToString(c.chunks);
  }
}

TEST(ChildProcess, StandardInput) {
  auto command = sh("cat; echo; readlink /proc/self/fd/0");
  command.input = "a\nb";
  auto ran = run(command);
  ASSERT_EQ(ran.out.size(), 3u);
  EXPECT_EQ(ran.out[0], "a");
  EXPECT_EQ(ran.out[1], "b");
  EXPECT_TRUE(ran.out[2].starts_with("pipe:")) << ran.out[2];

  // Empty input is still a pipe, closed at once.
  command.input = "";
  ran = run(command);
  ASSERT_EQ(ran.out.size(), 2u);
  EXPECT_TRUE(ran.out[1].starts_with("pipe:")) << ran.out[1];

  // Without input the child reads the null device, never this program's input.
  command.input.reset();
  ran = run(command);
  EXPECT_EQ(ran.out, (std::vector<std::string>{"", "/dev/null"}));

  // Input that the child never reads: the write meets a closed pipe, which ends the writing
  // and leaves this program running.
  command = sh("exit 4");
  command.input = std::string(1 << 20, 'i');
  ran = run(command);
  ASSERT_TRUE(ran.ending.has_value());
  EXPECT_EQ(*ran.ending, (Ending{How::exited, 4}));
}

TEST(ChildProcess, EnvironmentAndWorkingFolder) {
  ::setenv("KORVO_TEST_GONE", "1", 1);
  ::setenv("KORVO_TEST_SET", "old", 1);
  ::setenv("KORVO_TEST_KEPT", "kept", 1);
  TempFolder dir;
  auto command =
      sh("echo \"${KORVO_TEST_GONE-unset}\"; env | grep -c '^KORVO_TEST_SET='; echo \"$KORVO_TEST_SET\";"
         "echo \"$KORVO_TEST_NEW\"; echo \"$KORVO_TEST_KEPT\"; pwd -P");
  command.env_remove = {"KORVO_TEST_GONE"};
  command.env_set = {{"KORVO_TEST_SET", "new"}, {"KORVO_TEST_NEW", "a=b c"}};
  command.cwd = dir.path();
  auto ran = run(command);
  EXPECT_EQ(ran.out, (std::vector<std::string>{"unset", "1", "new", "a=b c", "kept", fs::canonical(dir.path())}));
  ::unsetenv("KORVO_TEST_GONE");
  ::unsetenv("KORVO_TEST_SET");
  ::unsetenv("KORVO_TEST_KEPT");
}

TEST(ChildProcess, StoppingOneStream) {
  // One write on standard output, so closing it early cannot hurt the child.
  bool first = true;
  std::vector<std::string> out, err;
  auto ending = base::run(sh("printf 'a\\nb\\n'; sleep 0.05; echo e1 >&2; echo e2 >&2"),
                          [&](base::Stream stream, std::string_view line) {
                            if (stream == base::Stream::err) {
                              err.emplace_back(line);
                              return true;
                            }
                            out.emplace_back(line);
                            return !std::exchange(first, false);
                          });
  ASSERT_TRUE(ending && ending->success());
  EXPECT_EQ(out, (std::vector<std::string>{"a"}));
  EXPECT_EQ(err, (std::vector<std::string>{"e1", "e2"}));
}

TEST(ChildProcess, ChildStartsWithTheBrokenPipeSignalAtItsDefault) {
  // This program ignores the signal; a child that inherited that would see a write error
  // and exit 1 instead of being ended by the signal once its output is closed.
  ::signal(SIGPIPE, SIG_IGN);
  auto ending =
      base::run({.program = "yes", .search_path = true}, [](base::Stream, std::string_view) { return false; });
  ASSERT_TRUE(ending.has_value()) << ending.error();
  EXPECT_EQ(*ending, (Ending{How::signaled, SIGPIPE}));
}

TEST(ChildProcess, TimeLimitKillsTheWholeGroup) {
  // The child ends at once, but what it left behind holds both streams open and would live
  // far longer than this test. Every process of the run carries a mark of its own in its
  // environment, so that the test finds them all after the kill, however far the shell had
  // come by then.
  const std::string mark = run_mark();
  auto command = sh("sleep 600 & echo $!");
  command.env_set = {{mark_name, mark}};
  auto start = std::chrono::steady_clock::now();
  auto ran = run(command, 200ms);
  // Not held up by what was left behind.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  ASSERT_TRUE(ran.ending.has_value()) << ran.ending.error();
  EXPECT_EQ(*ran.ending, (Ending{How::timed_out}));
  // Every process of the run dies, the one the shell left behind included.
  if (!eventually([&] { return carrying(mark).empty(); })) {
    auto left = carrying(mark);
    ADD_FAILURE() << "still running: " << ::testing::PrintToString(left);
    for (pid_t pid : left) {
      ::kill(pid, SIGKILL);
    }
  }
  // The shell printed the number of what it left behind only if it got that far in time.
  ASSERT_LE(ran.out.size(), 1u);
  if (!ran.out.empty()) {
    const pid_t left = std::stoi(ran.out[0]);
    EXPECT_TRUE(eventually([&] { return dead(left); }));
  }
}

TEST(ChildProcess, CancelFromAnotherThread) {
  std::stop_source source;
  std::atomic<bool> started = false;
  std::thread canceller([&] {
    while (!started) {
      std::this_thread::sleep_for(1ms);
    }
    source.request_stop();
  });
  std::vector<std::string> out;
  auto ending = base::run(
      sh("echo started; exec sleep 30"),
      [&](base::Stream, std::string_view line) {
        out.emplace_back(line);
        started = true;
        return true;
      },
      std::nullopt, source.get_token());
  canceller.join();
  ASSERT_TRUE(ending.has_value()) << ending.error();
  EXPECT_EQ(*ending, (Ending{How::cancelled}));
  EXPECT_EQ(out, (std::vector<std::string>{"started"}));

  // Cancelled before the start: nothing runs.
  TempFolder dir;
  auto ran = run(sh("touch " + (dir.path() / "ran").native()), std::nullopt, source.get_token());
  ASSERT_TRUE(ran.ending.has_value());
  EXPECT_EQ(*ran.ending, (Ending{How::cancelled}));
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

TEST(ChildProcess, SpawnFailures) {
  TempFolder dir;
  std::ofstream(dir.path() / "plain") << "#!/bin/sh\n";
  struct Case {
    base::Command command;
    std::string error;
  };
  const Case cases[] = {
      {{.program = dir.path() / "missing"}, base::os_error(ENOENT)},
      {{.program = dir.path() / "plain"}, base::os_error(EACCES)},
      // Used as given: a bare name is not looked up unless asked.
      {{.program = "sh", .cwd = dir.path()}, base::os_error(ENOENT)},
      {{.program = "korvo-test-no-such-program", .search_path = true}, base::os_error(ENOENT)},
      {{.program = "/bin/sh", .cwd = dir.path() / "missing"}, base::os_error(ENOENT)},
      {{.program = "/bin/sh", .args = {std::string("-c\0x", 4)}}, "nul byte found in provided data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.program.native());
    auto child = base::spawn(c.command);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), c.error);
    auto ending = base::run(c.command, [](base::Stream, std::string_view) { return true; });
    ASSERT_FALSE(ending.has_value());
    EXPECT_EQ(ending.error(), c.error);
  }
  // The same bare name found on PATH when asked.
  auto found = run({.program = "sh", .args = {"-c", "exit 5"}, .search_path = true});
  ASSERT_TRUE(found.ending.has_value());
  EXPECT_EQ(*found.ending, (Ending{How::exited, 5}));
}

TEST(ChildProcess, SpawnWithReaderThreads) {
  auto child = base::spawn(sh("echo o1; echo e1 >&2; echo o2; exit 7"));
  ASSERT_TRUE(child.has_value()) << child.error();
  std::mutex lock;
  std::vector<std::string> lines;
  auto reader = [&](base::Fd fd, std::string name) {
    return std::thread([&lines, &lock, fd = std::move(fd), name]() mutable {
      base::read_lines(std::move(fd), [&](std::string_view line) {
        std::scoped_lock hold(lock);
        lines.push_back(name + ":" + std::string(line));
        return true;
      });
    });
  };
  auto out = reader(std::move(child->out), "out");
  auto err = reader(std::move(child->err), "err");
  auto ending = child->wait();
  out.join();
  err.join();
  ASSERT_TRUE(ending.has_value()) << ending.error();
  EXPECT_EQ(*ending, (Ending{How::exited, 7}));
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"err:e1", "out:o1", "out:o2"}));
}

TEST(ChildProcess, PipesStayWithTheirChildAndTheGroupCanBeKilled) {
  auto first = base::spawn(sh("sleep 30 & exec sleep 30"));
  ASSERT_TRUE(first.has_value()) << first.error();
  // Another child does not inherit the first one's pipes.
  auto listed = run(sh("ls /proc/$$/fd"));
  ASSERT_TRUE(listed.ending && listed.ending->success());
  for (int fd : {first->out.get(), first->err.get()}) {
    EXPECT_EQ(std::ranges::count(listed.out, std::to_string(fd)), 0) << fd;
  }
  first->kill_group();
  auto ending = first->wait();
  ASSERT_TRUE(ending.has_value()) << ending.error();
  EXPECT_EQ(*ending, (Ending{How::signaled, SIGKILL}));
  // The group is gone, so the pipes end.
  std::vector<std::string> lines;
  base::read_lines(std::move(first->out), [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  EXPECT_TRUE(lines.empty());

  // A child dropped without waiting is killed and reaped.
  pid_t pid = 0;
  {
    auto dropped = base::spawn(sh("exec sleep 30"));
    ASSERT_TRUE(dropped.has_value());
    pid = dropped->pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace korvo::testing
