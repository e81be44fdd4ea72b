// The configuration readers, the folder tests, the update rule, the socket path and the
// tool detection.
#include "fake_daemon.hpp"
#include "support/files.hpp"
#include "support/peak_memory.hpp"

#include "daemon/daemon.hpp"
#include "daemon/legacy_runner.hpp"
#include "korvo_cli/korvo_cli.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace korvo::testing {
namespace {

using daemon::ConfiguredRunner;
using daemon::LegacyEngineRunner;
namespace fs = std::filesystem;

// The same UUID in lowercase hyphenated form; the configs below also spell it braced in uppercase
// and with a urn:uuid prefix, and every accepted spelling must compare equal to `uuid`.
const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// Dereferenced without a check, so `id` has to parse; every expected record below is compared
// against this value.
const ipc::Uuid uuid = *ipc::Uuid::parse(id);

using Env = ScopedEnv;

// Parses the JSON text and drains its "runner" array through next_configured_runner, which takes
// entries off the front of the span and returns the next usable one. A missing "runner" key or a
// non-array value gives an empty list without calling the reader.
std::vector<ConfiguredRunner> runners_of(std::string_view config) {
  auto value = ipc::parse(config);
  EXPECT_TRUE(value) << config;
  const ipc::Value* runner = value->find("runner");
  std::vector<ConfiguredRunner> out;
  if (!runner || !runner->is_array()) {
    return out;
  }
  // `rest` is a view over the array that next_configured_runner advances in place; the loop stops
  // on its first empty return.
  std::span<const ipc::Value> rest(runner->as_array());
  while (auto r = daemon::next_configured_runner(rest)) {
    out.push_back(*r);
  }
  // Proves that an empty return means the whole array was consumed, including skipped entries, and
  // not that the reader stopped at the first unusable one.
  EXPECT_TRUE(rest.empty());
  return out;
}

TEST(ConfiguredRunners, UsableEntriesInOrderOthersSkipped) {
  auto runners = runners_of(R"({"runner": [
      {"name": "a", "runner_id": ")" +
                            id + R"(", "workspace": {"working_dir": "/w/a"},
       "workspace_slug": "ws", "project_slug": "p", "agent": {"kind": "other"}, "extra": 1},
      5, "text", null,
      {"name": "no-id", "workspace": {"working_dir": "/w"}},
      {"name": "bad-id", "runner_id": "not-a-uuid", "workspace": {"working_dir": "/w"}},
      {"name": 7, "runner_id": ")" +
                            id + R"(", "workspace": {"working_dir": "/w"}},
      {"name": "no-dir", "runner_id": ")" +
                            id + R"(", "workspace": {"dir": "/w"}},
      {"name": "dir-not-text", "runner_id": ")" +
                            id + R"(", "workspace": {"working_dir": 1}},
      {"name": "b", "runner_id": "{67E55044-10B1-426F-9247-BB680E5FE0C8}", "workspace": {"working_dir": ""},
       "workspace_slug": 5, "project_slug": null, "agent": {"kind": 3}},
      {"name": "b", "runner_id": "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8", "workspace": {"working_dir": "/w/b"},
       "agent": "plain"}
    ]})");
  // Of the eleven entries only "a" and the two "b" records survive. Non-objects, a missing or
  // unparsable runner_id, a non-text name, a workspace without working_dir and a non-text
  // working_dir each drop their entry.
  ASSERT_EQ(runners.size(), 3u);
  // The unknown key "extra" is ignored, and agent.kind is carried over as given.
  EXPECT_EQ(runners[0], (ConfiguredRunner{"a", uuid, "ws", "p", "/w/a", "other"}));
  // Slugs that are not text become absent rather than dropping the entry. The empty working_dir is
  // kept. An agent kind that is not text falls back to "zirir".
  EXPECT_EQ(runners[1], (ConfiguredRunner{"b", uuid, std::nullopt, std::nullopt, "", "zirir"}));
  // An agent given as a plain string instead of an object also gives "zirir". Both entries named
  // "b" are kept, so duplicate names are not merged here.
  EXPECT_EQ(runners[2], (ConfiguredRunner{"b", uuid, std::nullopt, std::nullopt, "/w/b", "zirir"}));
  // The written form puts working_dir at the top level instead of under workspace, and writes
  // absent slugs as explicit nulls in this field order.
  EXPECT_EQ(*ipc::encode<ipc::codec::Record<ConfiguredRunner>>(runners[1]),
            R"({"name":"b","runner_id":")" + id +
                R"(","workspace_slug":null,"project_slug":null,"working_dir":"","agent":"zirir"})");
  // A single object under "runner" is not the array form, so runners_of returns early.
  EXPECT_TRUE(runners_of(R"({"runner": {"name": "a"}})").empty());
  EXPECT_TRUE(runners_of(R"({"runner": []})").empty());
}

// The TOML counterpart of runners_of. It reads only a [[runner]] array of tables and drains it
// with a begin/end cursor that next_legacy_runner advances; unlike the JSON helper, it does not
// check that the cursor reached the end.
std::vector<LegacyEngineRunner> legacy_runners_of(std::string_view text) {
  auto table = toml::parse(text);
  std::vector<LegacyEngineRunner> out;
  // as_array gives null both when "runner" is missing and when it is a single table, as in the
  // last check below.
  const toml::array* array = table["runner"].as_array();
  if (array == nullptr) {
    return out;
  }
  daemon::LegacyRunnerCursor cursor{array->begin(), array->end()};
  while (auto r = daemon::next_legacy_runner(cursor)) {
    out.push_back(*r);
  }
  return out;
}

TEST(LegacyRunners, TomlStringsOnlyAndAnIdThatIsNoUuidIsDropped) {
  auto runners = legacy_runners_of(R"(
[[runner]]
name = "a"
runner_id = ")" + id + R"("
project_slug = "p"
workspace = { working_dir = "/w/a" }

[[runner]]
name = "b"
runner_id = "not-a-uuid"
project_slug = "q"
[runner.workspace]
working_dir = "/w/b"

[[runner]]
name = "c"
runner_id = 5
project_slug = "r"
workspace = { working_dir = "/w/c" }

[[runner]]
name = "no-project"
workspace = { working_dir = "/w" }

[[runner]]
name = "no-dir"
project_slug = "p"
workspace = { other = "/w" }

[[runner]]
name = 7
project_slug = "p"
workspace = { working_dir = "/w" }

[[runner]]
name = "dir-not-text"
project_slug = "p"
workspace = { working_dir = 1979-05-27 }
)");
  // Three of the seven tables are kept. Tables lacking project_slug or working_dir, or with a
  // non-string name or a TOML date as working_dir, are dropped. A runner_id that is not a UUID
  // string, or not a string at all, only clears the id.
  ASSERT_EQ(runners.size(), 3u);
  EXPECT_EQ(runners[0], (LegacyEngineRunner{"a", uuid, "p", "/w/a"}));
  EXPECT_EQ(runners[1], (LegacyEngineRunner{"b", std::nullopt, "q", "/w/b"}));
  EXPECT_EQ(runners[2], (LegacyEngineRunner{"c", std::nullopt, "r", "/w/c"}));
  // The legacy written form names the slug "project" and writes the cleared id as null.
  EXPECT_EQ(*ipc::encode<ipc::codec::Record<LegacyEngineRunner>>(runners[1]),
            R"({"name":"b","runner_id":null,"project":"q","working_dir":"/w/b"})");
  // A single [runner] table is not the array form.
  EXPECT_TRUE(legacy_runners_of("[runner]\nname = \"a\"\nproject_slug = \"p\"\nworkspace = { working_dir = \"/w\" }\n")
                  .empty());
}

// same_path compares component by component without touching the disk. Trailing and repeated
// slashes and an interior "." do not matter. A leading "./" still differs from the bare name, ".."
// is not resolved, and absolute and relative forms never match.
TEST(Paths, ComparedByComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // "/tasks" against "/tasks-old" shows that whole components are compared, not string prefixes.
  for (const auto& c : std::vector<Case>{{"/a/b", "/a/b/", true},
                                         {"/a//b", "/a/b", true},
                                         {"/a/./b", "/a/b", true},
                                         {"./a", "a", false},
                                         {"/a/../b", "/b", false},
                                         {"/a/b", "a/b", false},
                                         {"/tasks", "/tasks-old", false},
                                         {"/", "//", true}}) {
    EXPECT_EQ(daemon::same_path(c.a, c.b), c.same) << c.a << " " << c.b;
  }
  // A folder counts as under itself, with or without a trailing slash.
  EXPECT_TRUE(daemon::path_is_under("/t", "/t/"));
  EXPECT_TRUE(daemon::path_is_under("/t/x/y", "/t"));
  EXPECT_FALSE(daemon::path_is_under("/tasks-old/x", "/tasks"));
  // The argument order matters: a parent is not under its own child.
  EXPECT_FALSE(daemon::path_is_under("/t", "/t/x"));
}

// folder_in_use is true when the path matches a listed folder by components, or names an existing
// folder with at least one entry. Empty folders, missing paths and regular files are not in use.
TEST(FolderInUse, ListedFoldersAndFoldersWithEntries) {
  TempFolder dir;
  fs::path empty = dir.path() / "empty";
  fs::path hidden = dir.path() / "hidden";
  fs::path file = dir.path() / "file";
  fs::create_directories(empty);
  fs::create_directories(hidden);
  // A hidden entry is enough to make the folder count as in use.
  std::ofstream(hidden / ".keep") << "x";
  std::ofstream(file) << "x";
  // "listed" is never created on disk, so the first check can only pass through the list, and the
  // trailing slash there still matches.
  std::vector<fs::path> listed{"/somewhere/else", dir.path() / "listed"};
  EXPECT_TRUE(daemon::folder_in_use(listed, dir.path().native() + "/listed/"));
  EXPECT_FALSE(daemon::folder_in_use(listed, empty));
  EXPECT_FALSE(daemon::folder_in_use(listed, dir.path() / "missing"));
  EXPECT_FALSE(daemon::folder_in_use(listed, file));
  EXPECT_TRUE(daemon::folder_in_use(listed, hidden));
}

// cli_update_hint looks at the CLI's parent folder. It allows an update only when that folder can
// be written. Otherwise the hint names the folder as given, keeping its case and spaces.
TEST(CliUpdateHint, ManagedFoldersAndWritableOnes) {
  auto hint = [](const std::string& folder) {
    return "Korvo is installed in " + folder +
           ", which this app cannot update. Update it the way it was installed (for example `korvo update`, or a new "
           "installer).";
  };
  // With no known path there is nothing to decide: not updatable and no hint.
  EXPECT_EQ(daemon::cli_update_hint(std::nullopt), (daemon::CliUpdateRule{false, std::nullopt}));
  EXPECT_EQ(daemon::cli_update_hint("/usr/local/bin/korvo"), (daemon::CliUpdateRule{false, hint("/usr/local/bin")}));
  EXPECT_EQ(daemon::cli_update_hint("/USR/BIN/korvo"), (daemon::CliUpdateRule{false, hint("/USR/BIN")}));
  EXPECT_EQ(daemon::cli_update_hint("/binaries/korvo"), (daemon::CliUpdateRule{false, hint("/binaries")}));
  EXPECT_EQ(daemon::cli_update_hint("/mnt/Program Files/korvo"),
            (daemon::CliUpdateRule{false, hint("/mnt/Program Files")}));
  // A bare name has an empty parent, so the hint names an empty folder rather than failing.
  EXPECT_EQ(daemon::cli_update_hint("korvo"), (daemon::CliUpdateRule{false, hint("")}));
  TempFolder dir;
  // An existing folder the test can write to is updatable, with no hint.
  EXPECT_EQ(daemon::cli_update_hint(dir.path() / "korvo"), (daemon::CliUpdateRule{true, std::nullopt}));
  // A missing parent is refused even inside a writable folder.
  EXPECT_EQ(daemon::cli_update_hint(dir.path() / "missing" / "korvo"),
            (daemon::CliUpdateRule{false, hint(dir.path().native() + "/missing")}));
  // The byte that is not UTF-8 is shown as a replacement character in the hint's folder name.
  EXPECT_EQ(daemon::cli_update_hint(dir.path() / "m\xff" / "korvo"),
            (daemon::CliUpdateRule{false, hint(dir.path().native() + "/m\xEF\xBF\xBD")}));
}

// The owner keeps read and execute but loses write. Skipped for privileged users, who may write
// regardless of mode bits.
TEST(CliUpdateHint, AFolderTheUserMayNotWriteTo) {
  SKIP_IF_PRIVILEGED();
  TempFolder dir;
  fs::path locked = dir.path() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(daemon::cli_update_hint(locked / "korvo").updatable);
}

// The socket goes under XDG_RUNTIME_DIR when that value is an absolute path. A relative value is
// rejected, and the path falls back to .local/share/korvo/runtime under HOME.
TEST(SocketPath, RuntimeFolderElseDataFolder) {
  Env home("HOME", "/home/someone");
  Env data("XDG_DATA_HOME", nullptr);
  {
    Env runtime("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(daemon::socket_path(), fs::path("/run/user/1000/korvo/korvo.sock"));
  }
  {
    Env runtime("XDG_RUNTIME_DIR", "relative");
    EXPECT_EQ(daemon::socket_path(), fs::path("/home/someone/.local/share/korvo/runtime/korvo.sock"));
  }
}

// Writes `body` as a shell script, creating parent folders first. Opening truncates an existing
// file. The mode is set to owner read, write and execute on every call, so rewriting also restores
// the execute bit.
void write_tool(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

// find_installed_cli probes home candidates, .local/bin before .cargo/bin, and falls back to a
// PATH lookup. The result pairs the path with the trimmed first line of the tool's output, or no
// version.
TEST(FindInstalledCli, FirstExecutableCandidateThenWhich) {
  TempFolder dir;
  Env home("HOME", dir.path().c_str());
  // No tool in the home folder and none on this PATH.
  fs::path bin = dir.path() / "path-bin";
  fs::create_directories(bin);
  Env path("PATH", (bin.native() + ":/usr/bin:/bin").c_str());
  // A tool in any of these fixed places would change every expectation below, so the test is
  // skipped instead.
  if (fs::exists("/usr/local/bin/korvo") || fs::exists("/home/linuxbrew/.linuxbrew/bin/korvo") ||
      fs::exists("/usr/bin/korvo") || fs::exists("/bin/korvo")) {
    GTEST_SKIP() << "a korvo tool is installed on this machine";
  }
  // The home folder is empty and only path-bin plus system folders are on PATH, so nothing is
  // found.
  EXPECT_EQ(korvo_cli::find_installed_cli(), std::nullopt);

  // Found through which, its first line trimmed.
  write_tool(bin / "korvo", "echo '  korvo 1.2.3  '; echo second");
  // Leading and trailing spaces are trimmed, and only the first line becomes the version.
  EXPECT_EQ(korvo_cli::find_installed_cli(), (korvo_cli::InstalledCli{bin / "korvo", "korvo 1.2.3"}));

  // A home candidate without an execute bit is skipped; the next one is probed, and a
  // failing probe still finds the tool.
  fs::path local = dir.path() / ".local" / "bin" / "korvo";
  write_tool(local, "echo local");
  // With no execute bit, this candidate is passed over.
  fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write);
  fs::path cargo = dir.path() / ".cargo" / "bin" / "korvo";
  write_tool(cargo, "echo cargo; exit 1");
  // The .cargo tool exits with status 1 yet is still reported, only without a version.
  EXPECT_EQ(korvo_cli::find_installed_cli(), (korvo_cli::InstalledCli{cargo, std::nullopt}));

  fs::permissions(local, fs::perms::owner_all);
  // Once executable again, .local/bin wins over .cargo/bin.
  EXPECT_EQ(korvo_cli::find_installed_cli(), (korvo_cli::InstalledCli{local, "local"}));
  write_tool(local, "echo; echo later");
  // An empty first line gives no version; the later line is not used in its place.
  EXPECT_EQ(korvo_cli::find_installed_cli(), (korvo_cli::InstalledCli{local, std::nullopt}));
}

TEST(ProbeVersion, AToolThatHangsIsKilled) {
  TempFolder dir;
  // exec replaces the shell with sleep, so the process the probe must stop is the sleeper itself.
  write_tool(dir.path() / "korvo", "exec sleep 30");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(korvo_cli::probe_version(dir.path() / "korvo"), std::nullopt);
  // The 10-second bound only shows the probe gave up well before the 30-second sleep ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ProbeVersion, AFirstLineWithoutEndIsNoVersionAndIsNotKept) {
  TempFolder dir;
  // Far more than a pipe holds, in one line, and a clean exit: no version, and what it
  // printed is not gathered.
  write_tool(dir.path() / "korvo", "head -c 300000000 /dev/zero; echo");
  // Starts as a value so the check can only pass if probe_version returned nothing. On failure the
  // message prints how many bytes came back.
  std::optional<std::string> version = "unset";
  double growth = peak_growth_mib([&] { version = korvo_cli::probe_version(dir.path() / "korvo"); });
  EXPECT_FALSE(version) << version->size() << " bytes";
  // Where peak memory cannot be measured, only the result is checked. The 16 MiB bound is far
  // below the roughly 286 MiB printed, so the output must have been dropped as it came rather than
  // gathered.
  if (memory_is_measurable) {
    EXPECT_LT(growth, 16);
  }
}

}  // namespace
}  // namespace korvo::testing
