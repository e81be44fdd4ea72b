// The legacy scan: which folders count, in which order, and what each one's file gives.
#include "fixture.hpp"

#include <sys/stat.h>

namespace korvo::migration::test {
namespace {

// A root config with a [cli] slug, daemon values and two runners. The expected JSON shows the
// braced uppercase machine id and the urn-prefixed runner id both coming out as bare lowercase
// UUIDs. A runner id that is not a UUID becomes null. The inline-table and sub-table workspace
// forms give working_dir alike.
constexpr std::string_view two_runners = R"(
[cli]
workspace_slug = "acme"

[daemon]
cloud_url = "https://cloud.korvo.example"
dev_machine_id = "{67E55044-10B1-426F-9247-BB680E5FE0C8}"

[[runner]]
name = "one"
runner_id = "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"
project_slug = "p1"
workspace = { working_dir = "/w/one" }

[[runner]]
name = "two"
runner_id = "not a uuid"
project_slug = "p2"
[runner.workspace]
working_dir = "rel/two"
)";

using Scan = MigrationTest;

// The root's workspace is its [cli] workspace_slug. Its dir is the legacy folder itself, spliced
// into the expected text in its string form.
TEST_F(Scan, RootRecordAsJson) {
  write_text(paths.korvo / "config.toml", two_runners);
  auto json = legacy_scan(paths);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->text, R"([{"workspace":"acme","dir":")" + paths.korvo.string() +
                            R"(","cloud_url":"https://cloud.korvo.example",)"
                            R"("dev_machine_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","engine_runners":[)"
                            R"({"name":"one","runner_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","project":"p1",)"
                            R"("working_dir":"/w/one"},{"name":"two","runner_id":null,"project":"p2",)"
                            R"("working_dir":"rel/two"}]}])");
}

// With no legacy folder the answer is an empty JSON list, and scanning must not create the managed
// folder along the way.
TEST_F(Scan, NoTreeAnswersAnEmptyList) {
  EXPECT_EQ(legacy_scan(paths)->text, "[]");
  EXPECT_FALSE(fs::exists(paths.managed));
}

// Only direct subfolders holding a regular config.toml count, and a subfolder's workspace is its
// own name. The expected order is by byte value: uppercase names come before lowercase ones, and
// "a" comes before "ab", which comes before "b".
TEST_F(Scan, WhichSubfoldersCountAndTheirOrder) {
  for (const char* name : {"b", "a", "B", "Data", "data", "ab"}) {
    write_text(paths.korvo / name / "config.toml", "");
  }
  // The [cli] slug "gamma" is not used for a subfolder, so this folder is still listed as "named".
  write_text(paths.korvo / "named" / "config.toml", "[cli]\nworkspace_slug = \"gamma\"\n");
  // A config that fails to parse, and one that is not UTF-8 text, drop their folder from the list
  // without failing the scan.
  write_text(paths.korvo / "broken" / "config.toml", "[cli\n");
  write_text(paths.korvo / "latin1" / "config.toml", "x = \"\xe9\"\n");
  // None of these count: a folder without the file, a plain file, a symlinked folder whose target
  // does hold a config, and a config.toml that is itself a folder.
  fs::create_directories(paths.korvo / "no-file");
  write_text(paths.korvo / "file-not-folder", "");
  write_text(root / "elsewhere" / "config.toml", "");
  fs::create_directory_symlink(root / "elsewhere", paths.korvo / "linked");
  fs::create_directories(paths.korvo / "folder-file" / "config.toml");
  // A FIFO would block the scan, a device might never end it; a file larger than any
  // configuration is not read either.
  fs::create_directories(paths.korvo / "fifo");
  ASSERT_EQ(::mkfifo((paths.korvo / "fifo" / "config.toml").c_str(), 0600), 0);
  fs::create_directories(paths.korvo / "device");
  fs::create_symlink("/dev/zero", paths.korvo / "device" / "config.toml");
  write_text(paths.korvo / "huge" / "config.toml", "");
  // 16 * 1024 * 1024 + 1 is 16777217 bytes, one over 16 MiB, so this file is skipped as too large.
  fs::resize_file(paths.korvo / "huge" / "config.toml", 16 * 1024 * 1024 + 1);

  std::vector<std::string> found;
  // Every listed folder read an empty or slug-only file, so none may carry a cloud URL, machine id
  // or runners.
  for (const auto& f : scan_legacy_tree(paths.korvo)) {
    EXPECT_EQ(f.dir, paths.korvo / f.workspace);
    EXPECT_FALSE(f.cloud_url);
    EXPECT_FALSE(f.dev_machine_id);
    EXPECT_TRUE(f.engine_runners.empty());
    found.push_back(f.workspace);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"B", "Data", "a", "ab", "b", "named"}));
}

// With no folder name, read_legacy_config picks the root's workspace. The [cli] slug comes first,
// else the first runner that has a slug, even one dropped for missing fields. A [runner] table
// rather than an array gives no config. Non-table runner entries are skipped. An empty slug still
// counts and is kept as is, and so is surrounding space. A file with no slug anywhere gives
// nothing.
TEST_F(Scan, WorkspaceChoiceOfTheRoot) {
  struct Case {
    std::string file;
    std::optional<std::string> workspace;
  };
  const Case cases[] = {
      // The first runner lacks a slug; the second has one, though it fails the runner rules.
      {"[[runner]]\nname = \"a\"\nproject_slug = \"p\"\nworkspace = { working_dir = \"/w\" }\n"
       "[[runner]]\nworkspace_slug = \"w2\"\n",
       "w2"},
      {"[runner]\nworkspace_slug = \"w\"\n", std::nullopt},
      {"cli = 5\nrunner = [1, { workspace_slug = \"\" }]\n", ""},
      {"[cli]\nworkspace_slug = \" x \"\n[[runner]]\nworkspace_slug = \"y\"\n", " x "},
      {"[daemon]\ncloud_url = 5\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text(paths.korvo / "config.toml", c.file);
    auto f = read_legacy_config(paths.korvo, std::nullopt);
    // Whether a config comes back must match the case; the file text is printed to tell which case
    // failed.
    ASSERT_EQ(f.has_value(), c.workspace.has_value()) << c.file;
    if (f) {
      EXPECT_EQ(f->workspace, *c.workspace);
    }
  }
}

// For a named subfolder the folder name wins over [cli]. A cloud_url that is not a string becomes
// absent. The unbraced uppercase machine id is lowercased. Runners lacking a name, a project_slug
// or a table workspace are dropped. A runner_id that is not a string becomes nullopt while its
// runner is kept.
TEST_F(Scan, RunnerEntriesAndDaemonValues) {
  write_text(paths.korvo / "x" / "config.toml", R"(
[daemon]
cloud_url = 7
dev_machine_id = "67E55044-10B1-426F-9247-BB680E5FE0C8"
[cli]
workspace_slug = "ignored for a subfolder"
[[runner]]
name = "no project"
workspace = { working_dir = "/a" }
[[runner]]
project_slug = "no name"
workspace = { working_dir = "/a" }
[[runner]]
name = "string workspace"
project_slug = "p"
workspace = "/a"
[[runner]]
name = "kept"
runner_id = 5
project_slug = "p"
workspace = { working_dir = "/kept" }
)");
  auto f = read_legacy_config(paths.korvo / "x", "x");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->workspace, "x");
  EXPECT_FALSE(f->cloud_url);
  EXPECT_EQ(f->dev_machine_id->to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // LegacyEngineRunner fields in order: name, runner id, project, working dir.
  EXPECT_EQ(f->engine_runners, (std::vector<daemon::LegacyEngineRunner>{{"kept", std::nullopt, "p", "/kept"}}));
}

// The raw scan still lists a folder whose name is not UTF-8, sorted after "ok" since its byte is
// above any ASCII letter. legacy_scan, however, refuses to write JSON for the whole tree.
TEST_F(Scan, FolderNameThatIsNotUtf8CannotBeAnswered) {
  write_text(paths.korvo / "ok" / "config.toml", "");
  write_text(paths.korvo / "\xff" / "config.toml", "");
  auto folders = scan_legacy_tree(paths.korvo);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1].workspace, "\xef\xbf\xbd") << "the name is decoded with U+FFFD";
  EXPECT_EQ(legacy_scan(paths).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace korvo::migration::test
