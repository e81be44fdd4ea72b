// Child processes: starting a program with its arguments, an edited environment, a working
// folder and its standard input, reading its two output streams line by line as they come,
// and ending it (with everything it started) at a time limit or on a cancel. Every call
// blocks the calling thread: tasks run them on the run-time's blocking pool.
#pragma once

#include "base/fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::base {

// What to start. The program is used as given (a relative path against the working
// folder) unless `search_path` asks to look it up on the program's own PATH; it is also the
// child's first argument.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  bool search_path = false;
  // The child's environment is the program's own, less `env_remove`, with `env_set`
  // added (a variable set here replaces the inherited one).
  std::vector<std::string> env_remove;
  std::vector<std::pair<std::string, std::string>> env_set;
  std::optional<std::filesystem::path> cwd;  // none: the program's own working folder
  // Bytes for standard input through a pipe (also when empty); none: the null device.
  std::optional<std::string> input;
  // Standard error to the null device instead of a pipe (`Child::err` stays empty).
  bool err_to_null = false;
  // For `run`: the most bytes taken from standard output and standard error together. A
  // child that prints more is ended as at its time limit, and the run answers
  // `too_much_output`; none: no limit.
  std::optional<std::size_t> output_limit;
};

// How a child ended. `code` is the exit code for `exited` and the signal number for
// `signaled`; a child that outlived its time limit, printed more than its output limit or
// was cancelled was killed with its process group.
struct Ending {
  enum class How { exited, signaled, timed_out, cancelled, too_much_output };
  How how{};
  int code = 0;
  bool success() const { return how == How::exited && code == 0; }
  bool operator==(const Ending&) const = default;
};

enum class Stream { out, err };

// A started child in a process group of its own, with the read ends of its standard
// output and standard error (close-on-exec, so no other child inherits them). A child that
// has not been waited for when this is dropped is killed with its group and reaped, so none
// is left behind.
class Child {
public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Waits for the child to end and reaps it: `exited` or `signaled`, or the system's error
  // text when waiting fails (the child then counts as gone and is never killed).
  std::expected<Ending, std::string> wait();

  // Kills the child and every process in its group with SIGKILL; nothing once it has been
  // waited for. Call it on the thread that waits, not during wait(): once the child is
  // reaped, its number may belong to another process.
  void kill_group();

  Fd out;  // the child's standard output; move it out to read it elsewhere
  Fd err;  // the child's standard error, unless it went to the null device

private:
  friend std::expected<Child, std::string> spawn(const Command& command);
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

// Starts the child and, when the command has input, writes all of it to the child's
// standard input from the calling thread and closes that pipe before returning; a write
// that fails (the child has gone, or closed its input) only ends the writing. The input
// is written before any output is read, so it must fit a pipe (64 KiB) unless the child
// reads it first. The child starts with the broken-pipe signal at its default action and
// an empty signal mask; the program itself ignores that signal from the first start on, so
// writing to a child that has gone fails the write instead of ending the program.
// The error is the system's error text (a missing program, a working folder that cannot
// be entered, ...).
std::expected<Child, std::string> spawn(const Command& command);

// The longest line a reader hands over whole. A longer one, which no real tool prints but
// a redrawing progress display or a broken one may, goes out in pieces of at most this
// many bytes as it comes, so that a line without end is never held.
inline constexpr std::size_t line_piece_limit = std::size_t{1} << 20;

// A line sink: gets each line without its line ending ("\n" or "\r\n"; any other "\r"
// stays) as raw bytes; returning false stops reading that stream and closes its pipe.
// A line longer than `line_piece_limit` comes as several calls, one per piece; a piece
// never ends inside a UTF-8 character, so a line of valid UTF-8 comes in valid pieces.
using LineSink = std::function<bool(std::string_view line)>;

// Reads `fd` to its end through an 8 KiB buffer, handing each line to `sink` as soon as it
// is complete (a long line is gathered over several reads, up to a piece; a last line
// without "\n" is handed over as it is). An interrupted read is retried; any other read
// error ends the reading like the end of the stream. Closes `fd` when done.
void read_lines(Fd fd, const LineSink& sink);

// Starts the command, reads both output streams as lines as they come (`sink` gets the
// stream and the line, a long one in pieces as `LineSink` says; false stops that stream),
// and waits for the child. The run ends when both streams have ended (a process the child
// leaves behind holding them keeps it going) and the child has ended. When `limit` passes
// or `cancel` is requested first, the child's process group is killed, the streams are
// dropped and the answer is `timed_out` or `cancelled`; the same when the output passes
// the command's `output_limit`, before the read that passes it reaches the sink
// (`too_much_output`). A cancel requested before the start starts nothing. The error is
// the system's error text when the child cannot be started or waited for.
std::expected<Ending, std::string> run(const Command& command,
                                       const std::function<bool(Stream stream, std::string_view line)>& sink,
                                       std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                       const std::stop_token& cancel = {});

}  // namespace korvo::base
