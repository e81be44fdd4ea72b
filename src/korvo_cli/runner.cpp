// Running the tool and its installer with their output streamed to the page, line by
// line, while they run.
#include "korvo_cli/korvo_cli.hpp"

#include "base/diagnostic.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

#include <atomic>
#include <thread>

namespace korvo::korvo_cli {
namespace {

// Sends each line of one stream as it comes; a line longer than a reader's piece comes as
// several events, each piece with its own number. A line (or piece) that is not UTF-8
// cannot be shown as text: the stream is closed there, and a child that goes on writing to
// it meets a broken pipe.
void stream_lines(shell::App& app, base::Fd fd, std::string_view stream, std::atomic<std::uint64_t>& seq) {
  try {
    std::string replaced;
    base::read_lines(std::move(fd), [&](std::string_view line) {
      if (base::replace_invalid_utf8(line, replaced)) {
        return false;
      }
      emit_output_line(app, stream, line, seq.fetch_add(1));
      return true;
    });
  } catch (...) {
    // The run's result is the child's exit status alone; a reader that failed only says so.
    base::diagnostic("korvo install: " + std::string(stream) + " reader panicked: Any { .. }");
  }
}

std::string exit_text(const std::filesystem::path& program, const base::Ending& ending) {
  std::string status = ending.how == base::Ending::How::exited ? std::to_string(ending.code) : "<signal>";
  return base::path_text(program.filename()) + " exited with status " + status + " \u2014 see the log for details";
}

}  // namespace

base::Command cli_command(const std::filesystem::path& program, std::vector<std::string> args,
                          std::optional<std::string> input, std::optional<std::string> path) {
  base::Command command{.program = program, .args = std::move(args)};
  command.env_remove = {"KORVO_CONFIG_DIR", "KORVO_DATA_DIR"};
  if (path) {
    command.env_set.emplace_back("PATH", *std::move(path));
  }
  command.input = std::move(input);
  return command;
}

std::expected<base::Child, std::string> spawn_cli(const std::filesystem::path& program, std::vector<std::string> args,
                                                  std::optional<std::string> input, std::optional<std::string> path) {
  auto child = base::spawn(cli_command(program, std::move(args), std::move(input), std::move(path)));
  if (!child) {
    return std::unexpected("failed to spawn " + base::path_text(program) + ": " + child.error());
  }
  return child;
}

std::expected<void, std::string> run_streamed(shell::App& app, const std::filesystem::path& program,
                                              std::vector<std::string> args, std::optional<std::string> input,
                                              std::optional<std::string> path) {
  auto child = spawn_cli(program, std::move(args), std::move(input), std::move(path));
  if (!child) {
    return std::unexpected(child.error());
  }
  // One counter for both streams, so that the page can put the lines of a run in order.
  std::atomic<std::uint64_t> seq{0};
  // Should a reader fail to start, the run fails as a whole; the child is killed with its
  // group first, which ends the other reader's stream so that it can be joined.
  std::jthread out_reader(stream_lines, std::ref(app), std::move(child->out), "stdout", std::ref(seq));
  std::jthread err_reader;
  try {
    err_reader = std::jthread(stream_lines, std::ref(app), std::move(child->err), "stderr", std::ref(seq));
  } catch (...) {
    child->kill_group();
    throw;
  }
  auto ended = child->wait();
  // The readers hold the page's handle, so they are joined even after a failed wait: they
  // end once every process holding the streams has closed them.
  out_reader.join();
  err_reader.join();
  if (!ended) {
    return std::unexpected("installer wait failed: " + ended.error());
  }
  if (!ended->success()) {
    return std::unexpected(exit_text(program, *ended));
  }
  return {};
}

std::expected<void, std::string> run_subcommand(shell::App& app, const std::filesystem::path& tool,
                                                std::vector<std::string> args, std::optional<std::string> input,
                                                std::optional<std::string> path) {
  std::string line = "$ korvo ";
  for (std::size_t i = 0; i < args.size(); ++i) {
    line += (i == 0 ? "" : " ") + args[i];
  }
  emit_line(app, line);
  return run_streamed(app, tool, std::move(args), std::move(input), std::move(path));
}

}  // namespace korvo::korvo_cli
