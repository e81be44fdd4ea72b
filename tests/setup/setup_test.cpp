// The set-up's blocking bodies: the login-shell PATH and the tool's update in place.
#include "korvo_cli/install_log.hpp"

#include "setup/setup.hpp"
#include "support/files.hpp"
#include "support/peak_memory.hpp"

#include <unistd.h>

#include <thread>

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;

// A login shell that prints what `body` prints (given "-lc" and the probe command).
fs::path fake_shell(const fs::path& dir, const std::string& name, const std::string& body) {
  write_script(dir / name, body);
  return dir / name;
}

const std::string markers = "printf '__KORVO_PATH_BEGIN__%s__KORVO_PATH_END__' ";

TEST(LoginShellPath, TheUserShellsPathWithTheToolFolderInFront) {
  TempHome home;
  auto dir = home.root();
  auto zsh = fake_shell(dir, "zsh", "echo 'Welcome back'; " + markers + "' /opt/x:/usr/bin:/bin '; echo; echo bye");
  home.set("SHELL", zsh.string());
  struct Case {
    std::optional<fs::path> folder;
    std::string path;
  };
  std::vector<Case> cases{
      {std::nullopt, "/opt/x:/usr/bin:/bin"},
      {fs::path("/home/u/.local/bin"), "/home/u/.local/bin:/opt/x:/usr/bin:/bin"},
      {fs::path("/usr/bin"), "/opt/x:/usr/bin:/bin"},
      {fs::path("/usr/bin/"), "/usr/bin/:/opt/x:/usr/bin:/bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setup::login_shell_path("/app", c.folder), (setup::ServicePath{c.path, std::nullopt})) << c.path;
  }

  // Its exit status does not matter once it printed the markers.
  fake_shell(dir, "zsh", markers + "/z; exit 1");
  EXPECT_EQ(setup::login_shell_path("/app", std::nullopt), (setup::ServicePath{"/z", std::nullopt}));
}

TEST(LoginShellPath, AnotherShellAnswersWithAWarning) {
  TempHome home;
  auto dir = home.root();
  // Blank between the markers counts as no answer, and so does a shell that is missing.
  for (const auto& shell : {fake_shell(dir, "blank", markers + "' \n '"), dir / "missing"}) {
    home.set("SHELL", shell.string());
    auto got = setup::login_shell_path("/app", std::nullopt);
    EXPECT_FALSE(got.path.empty());
    EXPECT_EQ(got.warning,
              "Could not read PATH from your login shell (" + shell.string() + "); used /bin/bash instead.");
  }
  for (auto unset : {std::optional<std::string>(""), std::optional<std::string>()}) {
    home.set("SHELL", unset);
    EXPECT_EQ(setup::login_shell_path("/app", std::nullopt).warning,
              "Could not read PATH from your login shell ($SHELL is not set); used /bin/bash instead.");
  }
  // /bin/bash named another way (here one that cannot start) is not asked again.
  home.set("SHELL", "/bin//bash/");
  EXPECT_EQ(setup::login_shell_path("/app", std::nullopt).warning,
            "Could not read PATH from your login shell (/bin//bash/); used /bin/sh instead.");
}

TEST(LoginShellPath, AShellThatPrintsTooMuchCountsAsNoAnswer) {
  TempHome home;
  auto dir = home.root();
  // A long greeting, in one line or in many, does not hide the PATH after it, and what
  // goes to standard error is not read at all.
  for (std::string greeting : {"head -c 20000 /dev/zero | tr '\\0' '*'; echo", "yes 'Welcome back' | head -c 20000"}) {
    SCOPED_TRACE(greeting);
    home.set("SHELL",
             fake_shell(dir, "chatty", greeting + "; head -c 100000 /dev/zero >&2; " + markers + "/z").string());
    EXPECT_EQ(setup::login_shell_path("/app", std::nullopt), (setup::ServicePath{"/z", std::nullopt}));
  }

  // One that prints without end, in lines or in one line, is given up at once, and what
  // it printed is not kept.
  for (auto body : {"yes 'Welcome to this machine'", "cat /dev/zero"}) {
    SCOPED_TRACE(body);
    auto endless = fake_shell(dir, "endless", std::string(body) + "; " + markers + "/never");
    home.set("SHELL", endless.string());
    setup::ServicePath got;
    double growth = peak_growth_mib([&] { got = setup::login_shell_path("/app", std::nullopt); });
    EXPECT_EQ(got.warning,
              "Could not read PATH from your login shell (" + endless.string() + "); used /bin/bash instead.");
    EXPECT_NE(got.path, "/never");
    if (memory_is_measurable) {
      EXPECT_LT(growth, 16);
    }
  }
}

TEST(LoginShellPath, AShellThatHangsIsKilledWithWhatItStarted) {
  TempHome home;
  auto dir = home.root();
  // The shell leaves a process behind that holds its output open, then hangs itself.
  auto hanging = fake_shell(dir, "hang", "sleep 60 & echo $! > \"" + (dir / "child").string() + "\"; sleep 60");
  home.set("SHELL", hanging.string());
  auto got = setup::login_shell_path("/app", std::nullopt);
  EXPECT_EQ(got.warning,
            "Could not read PATH from your login shell (" + hanging.string() + "); used /bin/bash instead.");
  // Killed with the shell's process group (it may linger as a zombie until it is reaped).
  auto child = "/proc/" + std::to_string(std::stoi(read_text(dir / "child"))) + "/stat";
  auto running = [&] {
    std::string stat = read_text(child);
    auto close = stat.rfind(')');
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
  };
  for (int i = 0; i < 100 && running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(running());
}

// The installed stand-in tool in a HOME, a carried copy that differs from it, and the
// stand-in's plan and log.
struct Installed {
  TempHome home;
  fs::path bin = home.home() / ".local" / "bin";
  fs::path resources = home.root() / "resources";
  fs::path plan = home.root() / "plan.json";
  fs::path runs = home.root() / "runs.log";
  Installed() {
    fs::create_directories(bin);
    fs::copy_file(fake_korvo(), bin / "korvo");
    write_text(resources / "bin" / "korvo", read_text(fake_korvo()) + "# the carried copy\n");
    home.set("PATH", "/usr/bin:/bin");
    home.set("KORVO_FAKE_PLAN", plan.string());
    home.set("KORVO_FAKE_LOG", runs.string());
  }
  void set_plan(const std::string& json) { write_text(plan, json); }
  // The argument lists the stand-in ran with, but the version probes.
  std::vector<std::string> ran() const {
    std::vector<std::string> out;
    std::istringstream lines(read_text(runs));
    for (std::string line; std::getline(lines, line);) {
      auto argv = nlohmann::json::parse(line).at("argv");
      std::string joined;
      for (const auto& a : argv) {
        joined += (joined.empty() ? "" : " ") + a.get<std::string>();
      }
      if (joined != "--version") {
        out.push_back(joined);
      }
    }
    return out;
  }
};

TEST(UpdateCli, ReplacesTheToolThenRestartsItAndChecksTheEngine) {
  Installed t;
  t.set_plan(R"({"restart": {"out": ["restarted"]}, "engine path": {"out": ["/e"], "exit": 1},
                 "engine install": {"err": ["engine ready"]}})");
  LoggedApp a(t.resources);
  EXPECT_EQ(a.h.call("daemon_update_cli"), ok("null"));
  std::vector<std::string> expected{"Updating " + (t.bin / "korvo").string(), "$ korvo restart", "restarted",
                                    "$ korvo engine install", "engine ready"};
  EXPECT_EQ(a.log.texts(), expected);
  EXPECT_EQ(read_text(t.bin / "korvo"), read_text(t.resources / "bin" / "korvo"));
  EXPECT_EQ(t.ran(), (std::vector<std::string>{"restart", "engine path", "engine install"}));
}

TEST(UpdateCli, StopsAtTheFirstFailure) {
  Installed t;
  t.set_plan(R"({"restart": {"err": ["no"], "exit": 1}})");
  LoggedApp a(t.resources);
  EXPECT_EQ(a.h.call("daemon_update_cli"), err("korvo exited with status 1 \u2014 see the log for details"));
  // The new copy stays; the engine is not looked at.
  EXPECT_EQ(read_text(t.bin / "korvo"), read_text(t.resources / "bin" / "korvo"));
  EXPECT_EQ(t.ran(), std::vector<std::string>{"restart"});

  // Without a carried copy nothing is touched or sent.
  LoggedApp bare;
  fs::copy_file(fake_korvo(), t.bin / "korvo", fs::copy_options::overwrite_existing);
  EXPECT_EQ(bare.h.call("daemon_update_cli"),
            err("This build of the app carries no Korvo CLI. Run `korvo update` in a terminal."));
  EXPECT_TRUE(bare.log.lines().empty());
  EXPECT_EQ(read_text(t.bin / "korvo"), read_text(fake_korvo()));

  fs::remove(t.bin / "korvo");
  EXPECT_EQ(a.h.call("daemon_update_cli"), err("The korvo CLI is not installed yet."));
}

TEST(UpdateCli, AFolderThisProgramMayNotWriteGetsTheHint) {
  SKIP_IF_PRIVILEGED();
  Installed t;
  fs::permissions(t.bin, fs::perms::owner_read | fs::perms::owner_exec);
  LoggedApp a(t.resources);
  EXPECT_EQ(a.h.call("daemon_update_cli"),
            err("Korvo is installed in " + t.bin.string() +
                ", which this app cannot update. Update it the way it was installed (for example `korvo update`, or "
                "a new installer)."));
  EXPECT_TRUE(a.log.lines().empty());
}

}  // namespace
}  // namespace korvo::testing
