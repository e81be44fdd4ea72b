// Installing the tool: the carried copy with the PATH block in the shell profiles, the
// pinned installer script over HTTPS, and the guard that lets one install run at a time.
#include "korvo_cli/install_log.hpp"

#include "base/child_process.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests the install_korvo_cli command in a headless app. It copies a bundled tool into
// $HOME/.local/bin and appends a PATH block to shell profiles lacking it; it also covers
// install_binary's error texts and temporary files, and runs a downloaded installer script only
// when its SHA-256 matches the pinned digest. Each test builds a TempHome, calls the command, then
// checks the install log LoggedApp collects and the files left behind. The installer tests share
// one HTTPS host per suite. {} marks where the folder goes.
const std::string block_for_home_bin =  // with the folder in place of {}
    "\n"
    "# Added by Korvo Desktop \u2014 makes the bundled `korvo` CLI available.\n"
    "case \":$PATH:\" in\n"
    "  *\":{}:\"*) ;;\n"
    "  *) export PATH=\"{}:$PATH\" ;;\n"
    "esac\n";

// Gives the exact text expected at the end of a profile. For the folder /h/.local/bin, both {}
// become /h/.local/bin.
std::string block(const fs::path& folder) {
  std::string text = block_for_home_bin;
  for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}")) {
    text.replace(at, 2, folder.string());
  }
  return text;
}

// A resource folder that carries the stand-in tool, and a HOME without it on PATH.
struct Carried {
  TempHome home;
  fs::path resources = home.root() / "resources";
  fs::path bin = home.home() / ".local" / "bin";
  Carried() {
    fs::create_directories(resources / "bin");
    fs::copy_file(fake_korvo(), resources / "bin" / "korvo");
    // PATH holds only system folders, so the bin folder is off PATH and the profiles are examined,
    // which the second test shows is skipped otherwise.
    home.set("PATH", "/usr/bin:/bin");
  }
};

TEST(InstallBundled, AddsTheBlockOnceToTheProfilesThatLackIt) {
  Carried c;
  // .zshrc already holds the line "# Added by Korvo Desktop", so it counts as having the block.
  // Only .bashrc gains it, right after its last character, because the block begins with its own
  // newline. The missing .profile is not created.
  write_text(c.home.home() / ".zshrc", "# mine\n# Added by Korvo Desktop\n");
  write_text(c.home.home() / ".bashrc", "alias ll='ls -l'");
  LoggedApp a(c.resources);
  EXPECT_EQ(a.h.call("install_korvo_cli"), ok("null"));
  std::vector<std::string> expected{
      "Installing the bundled korvo CLI into " + c.bin.string(),
      "Installed " + (c.bin / "korvo").string(),
      "added " + c.bin.string() + " to PATH in " + (c.home.home() / ".bashrc").string(),
  };
  EXPECT_EQ(a.log.texts(), expected);
  // The bundled path writes plain progress lines, none numbered with seq.
  for (const auto& l : a.log.lines()) {
    EXPECT_FALSE(l.seq);
  }
  EXPECT_EQ(read_text(c.bin / "korvo"), read_text(fake_korvo()));
  // The copy is executable by everyone (0755), and the temporary copy beside it is gone.
  EXPECT_EQ(mode_of(c.bin / "korvo"), 0755u);
  EXPECT_FALSE(fs::exists(c.bin / ".korvo.korvo-install"));
  EXPECT_EQ(read_text(c.home.home() / ".bashrc"), "alias ll='ls -l'" + block(c.bin));
  EXPECT_EQ(read_text(c.home.home() / ".zshrc"), "# mine\n# Added by Korvo Desktop\n");
  EXPECT_FALSE(fs::exists(c.home.home() / ".profile"));

  // Again: every profile has the block now, so nothing is added and the user is told.
  a.log.clear();
  EXPECT_EQ(a.h.call("install_korvo_cli"), ok("null"));
  // Nothing is added and the folder is still off PATH, so the third line becomes the hint.
  expected[2] = c.bin.string() + " is not on PATH; add it to your shell profile to use `korvo` in a terminal";
  EXPECT_EQ(a.log.texts(), expected);
  EXPECT_EQ(read_text(c.home.home() / ".bashrc"), "alias ll='ls -l'" + block(c.bin));

  // The block itself puts the folder on PATH once, as a shell reads it.
  base::Command shell{.program = "/bin/sh",
                      .args = {"-c", ". \"$HOME/.bashrc\"; . \"$HOME/.bashrc\"; printf %s \"$PATH\""}};
  std::string path;
  // Sourcing .bashrc twice must put the folder on PATH once: the case on ":$PATH:" skips the
  // export when the folder is already there between colons.
  auto ran = base::run(shell, [&](base::Stream s, std::string_view line) {
    if (s == base::Stream::out) {
      path = line;
    }
    return true;
  });
  ASSERT_TRUE(ran && ran->success());
  EXPECT_EQ(path, c.bin.string() + ":/usr/bin:/bin");
}

TEST(InstallBundled, ProfileProblemsAreReportedAndTheFolderOnPathNeedsNoBlock) {
  Carried c;
  // .profile is not UTF-8. Its read error is logged, the file is left unchanged, and .bashrc still
  // gets the block, giving two progress lines, the error and the addition.
  write_text(c.home.home() / ".profile", "\xff\xfe not text\n");
  write_text(c.home.home() / ".bashrc", "");
  {
    LoggedApp a(c.resources);
    EXPECT_EQ(a.h.call("install_korvo_cli"), ok("null"));
    auto texts = a.log.texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2],
              "could not read " + (c.home.home() / ".profile").string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(texts[3], "added " + c.bin.string() + " to PATH in " + (c.home.home() / ".bashrc").string());
    EXPECT_EQ(read_text(c.home.home() / ".profile"), "\xff\xfe not text\n");
  }
  // With the folder on PATH, no profile is even read.
  write_text(c.home.home() / ".zshrc", "");
  // With the folder already on PATH, only the two progress lines are logged and the empty .zshrc
  // stays empty.
  c.home.set("PATH", "/usr/bin:" + c.bin.string() + ":/bin");
  LoggedApp a(c.resources);
  EXPECT_EQ(a.h.call("install_korvo_cli"), ok("null"));
  EXPECT_EQ(a.log.texts().size(), 2u);
  EXPECT_EQ(read_text(c.home.home() / ".zshrc"), "");
}

TEST(InstallBinary, ErrorTexts) {
  TempFolder dir;
  fs::path source = dir.path() / "korvo";
  write_text(source, "new");
  write_text(dir.path() / "file", "");
  fs::create_directories(dir.path() / "busy" / "korvo" / "inside");
  struct Case {
    fs::path source;
    fs::path folder;
    std::string error;
  };
  // Each row pairs a source and folder with the exact error: a folder under a regular file, a
  // source with no file name, a missing source, a directory in the target's place, a FIFO, a
  // symlink to /dev/zero and a file one byte over 1 GiB. The copy is made as .<name>.korvo-install
  // in the folder, then renamed.
  std::vector<Case> cases{
      {source, dir.path() / "file" / "bin",
       "creating " + (dir.path() / "file" / "bin").string() + ": Not a directory (os error 20)"},
      {dir.path() / "", dir.path() / "out", "bundled CLI has no file name"},
      {dir.path() / "missing", dir.path() / "out",
       "copying " + (dir.path() / "missing").string() + " \u2192 " +
           (dir.path() / "out" / ".missing.korvo-install").string() + ": No such file or directory (os error 2)"},
      {source, dir.path() / "busy",
       "installing " + (dir.path() / "busy" / "korvo").string() + ": Is a directory (os error 21)"},
      // A FIFO would block the copy and a device would never end it: neither is opened.
      {dir.path() / "fifo", dir.path() / "out",
       "copying " + (dir.path() / "fifo").string() + " \u2192 " +
           (dir.path() / "out" / ".fifo.korvo-install").string() + ": not a regular file"},
      {dir.path() / "zero", dir.path() / "out",
       "copying " + (dir.path() / "zero").string() + " \u2192 " +
           (dir.path() / "out" / ".zero.korvo-install").string() + ": not a regular file"},
      {dir.path() / "huge", dir.path() / "out",
       "copying " + (dir.path() / "huge").string() + " \u2192 " +
           (dir.path() / "out" / ".huge.korvo-install").string() + ": larger than 1 GiB"},
  };
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0700), 0);
  fs::create_symlink("/dev/zero", dir.path() / "zero");
  write_text(dir.path() / "huge", "");
  // The file reaches 1 GiB plus one byte without any data being written, so the size check fails
  // before any copying.
  fs::resize_file(dir.path() / "huge", 1024ull * 1024 * 1024 + 1);
  for (const auto& c : cases) {
    EXPECT_EQ(korvo_cli::install_binary(c.source, c.folder), std::unexpected(c.error)) << c.error;
  }
  // A failed rename leaves no temporary file behind.
  EXPECT_EQ(names_in(dir.path() / "busy"), std::vector<std::string>{"korvo"});
  EXPECT_TRUE(names_in(dir.path() / "out").empty());

  // Nor does a copy that fails half-way, and one planted under the fixed temporary name
  // is not written through.
  write_text(dir.path() / "outside", "not the tool");
  fs::create_directories(dir.path() / "out");
  // A symlink sits at the temporary name the copy uses. The copy must not write through it into
  // outside.
  fs::create_symlink(dir.path() / "outside", dir.path() / "out" / ".korvo.korvo-install");
  {
    // With the limit at 2, copying the three bytes of "new" fails part way with File too large.
    FileSizeLimit limit(2);
    EXPECT_EQ(
        korvo_cli::install_binary(source, dir.path() / "out"),
        std::unexpected("copying " + source.string() + " \u2192 " +
                        (dir.path() / "out" / ".korvo.korvo-install").string() + ": File too large (os error 27)"));
  }
  EXPECT_TRUE(names_in(dir.path() / "out").empty());
  EXPECT_EQ(read_text(dir.path() / "outside"), "not the tool");

  // An empty tool is still a file.
  write_text(dir.path() / "empty", "");
  // An empty source installs, and its result is the installed path.
  EXPECT_EQ(korvo_cli::install_binary(dir.path() / "empty", dir.path() / "out"), dir.path() / "out" / "empty");
  EXPECT_EQ(mode_of(dir.path() / "out" / "empty"), 0755u);

  // An installed file is replaced in one step, with the execute bits set.
  write_text(dir.path() / "out" / "korvo", "old");
  // An existing korvo is replaced by the new contents with mode 0755.
  EXPECT_EQ(korvo_cli::install_binary(source, dir.path() / "out"), dir.path() / "out" / "korvo");
  EXPECT_EQ(read_text(dir.path() / "out" / "korvo"), "new");
  EXPECT_EQ(mode_of(dir.path() / "out" / "korvo"), 0755u);
}

// The HTTPS host of the installer script, with a certificate made for this run.
class InstallerHost {
public:
  // Starts the Python host on the folder and reads only its first output line, "ready <url>
  // <sha256> <cert>", into the public fields; read_lines stops there because the callback returns
  // false. If the spawn fails, the test fails and the fields stay empty.
  InstallerHost(const fs::path& folder, std::string_view body) {
    write_text(folder / "installer.sh", body);
    auto started = base::spawn({.program = "python3",
                                .args = {test_path("KORVO_FAKE_INSTALLER").string(), "--dir", folder.string(), "--body",
                                         (folder / "installer.sh").string()},
                                .search_path = true});
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    server_.emplace(*std::move(started));
    std::string ready;
    base::read_lines(std::move(server_->out), [&](std::string_view line) {
      ready = line;
      return false;
    });
    std::istringstream words(ready);
    std::string word;
    words >> word >> url >> sha256 >> cert;
    EXPECT_EQ(word, "ready") << ready;
    log = folder / "requests.log";
  }

  std::string url, sha256, cert;
  fs::path log;

private:
  // Holds the running host child for as long as the host object lives.
  std::optional<base::Child> server_;
};

// The program's settings with the host's address and a digest.
struct Pinned {
  std::string url, sha256;
  main::BuildSettings settings = default_settings();
  // Puts the URL and digest into a copy of the default settings the app is built with.
  Pinned(std::string u, std::string d) : url(std::move(u)), sha256(std::move(d)) {
    settings.installer_url = url;
    settings.installer_sha256 = sha256;
  }
};

// The host stands for the whole suite: starting it costs a Python and a certificate.
class InstallerScript : public ::testing::Test {
protected:
  // Created once with new and freed in TearDownTestSuite; each test copies host_ into host.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    host_ = new InstallerHost(folder_->path(), installer_body);
  }
  static void TearDownTestSuite() {
    delete host_;
    delete folder_;
  }

  // curl trusts this run's certificate, the loopback host bypasses proxies, and TMPDIR is a fresh
  // folder so tmp_empty can show the download was removed.
  void SetUp() override {
    home.set("CURL_CA_BUNDLE", host->cert);
    home.set("no_proxy", "127.0.0.1");
    home.set("NO_PROXY", "127.0.0.1");
    fs::create_directories(tmp);
    home.set("TMPDIR", tmp.string());
  }
  bool tmp_empty() const { return fs::is_empty(tmp); }
  // One request log line per download; tests compare the count before and after a call.
  std::size_t downloads() const {
    auto text = read_text(host->log);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // It holds on when $HOME/hold exists, until $HOME/go does.
  static constexpr std::string_view installer_body =
      "if [ -e \"$HOME/hold\" ]; then echo waiting; while [ ! -e \"$HOME/go\" ]; do sleep 0.05; done; "
      "rm \"$HOME/hold\"; exit 0; fi\n"
      "echo installing\n"
      "echo 'a warning' >&2\n"
      "i=0; while [ $i -lt 20 ]; do echo \"step $i\"; echo \"note $i\" >&2; i=$((i+1)); done\n"
      "touch \"$HOME/installer-ran\"\n";

  TempHome home;
  fs::path tmp = home.root() / "tmp";
  InstallerHost* host = host_;

private:
  static inline TempFolder* folder_ = nullptr;
  static inline InstallerHost* host_ = nullptr;
};

TEST_F(InstallerScript, RunsTheCheckedScriptWithItsOutputOnThePage) {
  Pinned pin(host->url, host->sha256);
  LoggedApp a({}, pin.settings);
  auto before = downloads();
  EXPECT_EQ(a.h.call("install_korvo_cli"), ok("null"));
  EXPECT_TRUE(fs::exists(home.home() / "installer-ran"));
  // Only the script's own lines, numbered from 0 across both streams.
  auto lines = a.log.lines();
  // The script prints one line and 20 steps on stdout and one warning and 20 notes on stderr, 42
  // in all. Every seq must fall in 0..41 and appear once, whatever the order between the streams.
  ASSERT_EQ(lines.size(), 42u);
  std::vector<bool> seen(lines.size());
  for (const auto& l : lines) {
    ASSERT_TRUE(l.seq);
    ASSERT_LT(*l.seq, seen.size());
    EXPECT_FALSE(seen[*l.seq]);
    seen[*l.seq] = true;
  }
  EXPECT_EQ(downloads(), before + 1);
  EXPECT_TRUE(tmp_empty());
}

TEST_F(InstallerScript, AWrongDigestRunsNothing) {
  const std::string pinned(64, 'a');
  Pinned pin(host->url, pinned);
  LoggedApp a({}, pin.settings);
  // Sixty-four 'a' digits cannot match, so the script never runs. The mismatch is the single
  // stderr line, and the command's error names sh's exit status 1.
  EXPECT_EQ(a.h.call("install_korvo_cli"), err("sh exited with status 1 \u2014 see the log for details"));
  EXPECT_FALSE(fs::exists(home.home() / "installer-ran"));
  auto lines = a.log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].stream, "stderr");
  EXPECT_EQ(lines[0].line, "installer checksum mismatch: expected " + pinned + ", got " + host->sha256);
  // The downloaded file is gone.
  EXPECT_TRUE(tmp_empty());
}

TEST_F(InstallerScript, AFailedBundledInstallFallsBackToTheDownload) {
  Pinned pin(host->url, host->sha256);
  fs::path resources = home.root() / "resources";
  fs::create_directories(resources / "bin");
  fs::copy_file(fake_korvo(), resources / "bin" / "korvo");
  // A file at .local makes creating .local/bin fail, so the bundled install gives up and the
  // download runs. That gives two progress lines plus the script's 42, 44 in all.
  write_text(home.home() / ".local", "in the way");
  LoggedApp a(resources, pin.settings);
  EXPECT_EQ(a.h.call("install_korvo_cli"), ok("null"));
  auto texts = a.log.texts();
  ASSERT_EQ(texts.size(), 44u);
  fs::path bin = home.home() / ".local" / "bin";
  EXPECT_EQ(texts[0], "Installing the bundled korvo CLI into " + bin.string());
  EXPECT_EQ(texts[1], "bundled install failed (creating " + bin.string() +
                          ": Not a directory (os error 20)); downloading instead");
  EXPECT_TRUE(fs::exists(home.home() / "installer-ran"));
}

TEST_F(InstallerScript, ASecondInstallWhileOneRunsIsRefused) {
  Pinned pin(host->url, host->sha256);
  LoggedApp a({}, pin.settings);
  // The hold file makes the script wait. Once it prints "waiting" (polled up to 3000 times every
  // 10 ms), a second call is refused with install_running. Writing go releases the first call, and
  // the script removes hold, so the next install runs in full.
  write_text(home.home() / "hold", "");
  std::optional<Answer> first;
  a.h.start("install_korvo_cli", HeadlessApp::body("{}"), first);
  // The first install is running once its script speaks.
  for (int i = 0; i < 3000 && a.log.lines().empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(a.log.texts(), std::vector<std::string>{"waiting"});
  EXPECT_EQ(a.h.call("install_korvo_cli"), err(std::string(korvo_cli::install_running)));
  write_text(home.home() / "go", "");
  EXPECT_EQ(a.h.wait(first), ok("null"));
  // Once it has finished, the next one is taken.
  EXPECT_EQ(a.h.call("install_korvo_cli"), ok("null"));
  EXPECT_TRUE(fs::exists(home.home() / "installer-ran"));
}

}  // namespace
}  // namespace korvo::testing
