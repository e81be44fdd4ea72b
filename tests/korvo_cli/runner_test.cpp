// The runner of the tool and its installer: the install log's lines, their numbering, the
// child's environment and standard input, and the texts a failed run gives.
#include "korvo_cli/install_log.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;

std::expected<void, std::string> run_sh(LoggedApp& a, const std::string& script,
                                        std::optional<std::string> input = std::nullopt,
                                        std::optional<std::string> path = std::nullopt) {
  return korvo_cli::run_streamed(a.app(), "/bin/sh", {"-c", script}, std::move(input), std::move(path));
}

TEST(RunStreamed, NumbersTheLinesOfBothStreamsFromZeroWithoutGaps) {
  LoggedApp a;
  ASSERT_TRUE(run_sh(a, "i=0; while [ $i -lt 200 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done"));
  auto lines = a.log.lines();
  ASSERT_EQ(lines.size(), 400u);
  std::set<std::uint64_t> seqs;
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::string>>> by_stream;
  for (const auto& l : lines) {
    ASSERT_TRUE(l.seq);
    seqs.insert(*l.seq);
    by_stream[l.stream].emplace_back(*l.seq, l.line);
  }
  EXPECT_EQ(seqs.size(), 400u);
  EXPECT_EQ(*seqs.rbegin(), 399u);
  // Each stream keeps its order, in the events and in the numbers.
  for (const auto& [stream, got] : by_stream) {
    ASSERT_EQ(got.size(), 200u) << stream;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].second, (stream == "stdout" ? "out" : "err") + std::to_string(i));
      if (i > 0) {
        EXPECT_LT(got[i - 1].first, got[i].first);
      }
    }
  }
  // The payload's keys in their order.
  auto first = std::find_if(lines.begin(), lines.end(), [](const LogLine& l) { return l.line == "out0"; });
  EXPECT_EQ(first->raw, R"({"stream":"stdout","line":"out0","seq":)" + std::to_string(*first->seq) + "}");

  // A new run counts from 0 again.
  a.log.clear();
  ASSERT_TRUE(run_sh(a, "echo again"));
  ASSERT_EQ(a.log.lines().size(), 1u);
  EXPECT_EQ(a.log.lines()[0].seq, 0u);
}

TEST(RunStreamed, LineEndings) {
  LoggedApp a;
  ASSERT_TRUE(run_sh(a, R"(printf 'a\r\nb\rc\n\n\n"q"\\\nx')"));
  std::vector<std::string> expected{"a", "b\rc", "", "", "\"q\"\\", "x"};
  EXPECT_EQ(a.log.texts(), expected);
  for (std::size_t i = 0; i < a.log.lines().size(); ++i) {
    EXPECT_EQ(a.log.lines()[i].seq, i);
  }
  EXPECT_EQ(a.log.lines()[4].raw, R"({"stream":"stdout","line":"\"q\"\\","seq":4})");
}

TEST(RunStreamed, ALineWithoutEndComesInPiecesThatKeepItsCharacters) {
  TempFolder dir;
  // A little over 3 MiB in one line: "a" up to one byte short of a piece, so that the
  // first two-byte character straddles the piece's end, then the characters, then "\r\n".
  write_text(dir.path() / "long.py", R"(import sys
w = sys.stdout.buffer.write
w(b"a" * (2**20 - 1))
w("\u00e9".encode() * 2**20)
w(b"z" * 1000 + b"\r\nnext\n")
)");
  LoggedApp a;
  ASSERT_TRUE(run_sh(a, "python3 " + (dir.path() / "long.py").string()));
  std::string half;
  for (int i = 0; i < (1 << 19); ++i) {
    half += "\u00e9";
  }
  std::vector<std::string> expected{std::string((1 << 20) - 1, 'a'), half, half, std::string(1000, 'z'), "next"};
  auto lines = a.log.lines();
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].line.size(), std::size_t{1} << 20);
    EXPECT_TRUE(lines[i].line == expected[i]) << i << ": " << lines[i].line.size() << " bytes";
    EXPECT_EQ(lines[i].seq, i);
  }
}

TEST(RunStreamed, OnlyTheExitStatusDecides) {
  struct Case {
    std::string script;
    std::expected<void, std::string> result;
  };
  std::vector<Case> cases{
      {"echo only an error >&2", {}},
      {"echo x; exit 3", std::unexpected("sh exited with status 3 \u2014 see the log for details")},
      {"kill -9 $$", std::unexpected("sh exited with status <signal> \u2014 see the log for details")},
  };
  for (const auto& c : cases) {
    LoggedApp a;
    EXPECT_EQ(run_sh(a, c.script), c.result) << c.script;
  }
  LoggedApp a;
  ASSERT_TRUE(run_sh(a, "echo only an error >&2"));
  EXPECT_EQ(a.log.lines()[0].stream, "stderr");

  EXPECT_EQ(korvo_cli::run_streamed(a.app(), "/nonexistent/korvo", {"x"}),
            std::unexpected(std::string("failed to spawn /nonexistent/korvo: No such file or directory (os error 2)")));
}

TEST(RunStreamed, AStreamThatIsNotUtf8IsNoLongerRead) {
  LoggedApp a;
  // The child goes on writing to the stream that was closed, and the broken pipe ends it.
  auto result = run_sh(a,
                       "printf 'good\\n\\377bad\\nlost\\n'; echo still >&2; "
                       "while true; do echo more; done");
  EXPECT_EQ(result, std::unexpected(std::string("sh exited with status <signal> \u2014 see the log for details")));
  std::vector<std::string> out, err;
  for (const auto& l : a.log.lines()) {
    (l.stream == "stdout" ? out : err).push_back(l.line);
  }
  EXPECT_EQ(out, std::vector<std::string>{"good"});
  EXPECT_EQ(err, std::vector<std::string>{"still"});
}

TEST(RunStreamed, InputAndEnvironment) {
  TempHome home;
  home.set("KORVO_CONFIG_DIR", "/c");
  home.set("KORVO_DATA_DIR", "/d");
  home.set("KORVO_OTHER", "kept");
  LoggedApp a;
  const std::string report =
      R"(echo "[${KORVO_CONFIG_DIR-unset}] [${KORVO_DATA_DIR-unset}] [$KORVO_OTHER] [$PATH]"; )"
      R"(if [ -p /dev/stdin ]; then echo pipe; elif [ -c /dev/stdin ]; then echo null; fi; cat; echo)";
  ASSERT_TRUE(run_sh(a, report, "s3cret code", "/usr/bin:/bin"));
  std::vector<std::string> expected{"[unset] [unset] [kept] [/usr/bin:/bin]", "pipe", "s3cret code"};
  EXPECT_EQ(a.log.texts(), expected);

  // Without input the child reads the null device; PATH stays the program's own.
  a.log.clear();
  ASSERT_TRUE(run_sh(a, report));
  expected = {"[unset] [unset] [kept] [" + std::string(std::getenv("PATH")) + "]", "null", ""};
  EXPECT_EQ(a.log.texts(), expected);

  // Input for a child that never reads it.
  EXPECT_TRUE(run_sh(a, "exit 0", std::string(4000, 'x')));
}

TEST(RunSubcommand, SendsTheCommandLineFirst) {
  TempFolder dir;
  write_script(dir.path() / "tool", "echo \"ran $*\"");
  LoggedApp a;
  ASSERT_TRUE(korvo_cli::run_subcommand(a.app(), dir.path() / "tool", {"auth", "logout"}, "code"));
  std::vector<std::string> expected{"$ korvo auth logout", "ran auth logout"};
  EXPECT_EQ(a.log.texts(), expected);
  EXPECT_EQ(a.log.lines()[0].raw, R"({"line":"$ korvo auth logout"})");
  EXPECT_EQ(a.log.lines()[1].seq, 0u);

  a.log.clear();
  EXPECT_EQ(korvo_cli::run_subcommand(a.app(), dir.path() / "missing", {}),
            std::unexpected("failed to spawn " + (dir.path() / "missing").string() +
                            ": No such file or directory (os error 2)"));
  EXPECT_EQ(a.log.texts(), std::vector<std::string>{"$ korvo "});
}

}  // namespace
}  // namespace korvo::testing
