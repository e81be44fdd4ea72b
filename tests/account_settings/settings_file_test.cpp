// The settings file: its exact bytes, forgiving reads, atomic writes and the writers' lock.
#include "fixture.hpp"

#include "account_settings/settings_read.hpp"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <thread>

namespace korvo::account_settings::test {
namespace {

// The bytes of empty settings: two-space indent, members in the order modes, notices, dismissed,
// and no newline at the end.
constexpr std::string_view default_bytes =
    "{\n"
    "  \"chat_approval_modes\": {},\n"
    "  \"notices\": {\n"
    "    \"legacy_folders\": [],\n"
    "    \"pod_member_projects\": []\n"
    "  },\n"
    "  \"dismissed\": []\n"
    "}";

// A store on a new account makes the folder with mode 0700 and the file with 0600, and leaves no
// lock file beside it.
TEST_F(SettingsTest, FirstStoreWritesTheDefaultBytesPrivately) {
  auto loaded = load(paths.managed, "abc");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, AccountSettings{});
  EXPECT_FALSE(fs::exists(paths.managed)) << "a load creates nothing";

  ASSERT_TRUE(store(paths.managed, "abc", AccountSettings{}));
  EXPECT_EQ(read_text(file()), default_bytes);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(account_folder()), 0700u);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsTest, FullRecordBytesAndRoundTrip) {
  AccountSettings s;
  s.chat_approval_modes = {{"a1", "ask"}, {"Z1", "full_access"}};
  s.notices.legacy_folders = {{"ws", "pr\"j", "/h\u00e9/\\x"}};
  s.notices.pod_member_projects = {{"r-1", "ws", "p\n"}};
  s.dismissed = {"folder:/a", "k\x01"};
  ASSERT_TRUE(store(paths.managed, "abc", s));
  EXPECT_EQ(read_text(file()),
            "{\n"
            "  \"chat_approval_modes\": {\n"
            "    \"Z1\": \"full_access\",\n"
            "    \"a1\": \"ask\"\n"
            "  },\n"
            "  \"notices\": {\n"
            "    \"legacy_folders\": [\n"
            "      {\n"
            "        \"workspace\": \"ws\",\n"
            "        \"project\": \"pr\\\"j\",\n"
            "        \"path\": \"/h\u00e9/\\\\x\"\n"
            "      }\n"
            "    ],\n"
            "    \"pod_member_projects\": [\n"
            "      {\n"
            "        \"runner_id\": \"r-1\",\n"
            "        \"workspace\": \"ws\",\n"
            "        \"project\": \"p\\n\"\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"dismissed\": [\n"
            "    \"folder:/a\",\n"
            "    \"k\\u0001\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(*load(paths.managed, "abc"), s);
}

TEST_F(SettingsTest, UnusableFilesReadAsTheDefault) {
  // One flaw anywhere discards the whole file rather than just the bad part: trailing text, a
  // repeated top-level member, a null, a missing or repeated field, a wrong type, bytes that are
  // not UTF-8, or a positional form that does not fit.
  const char* cases[] = {
      "",
      " \t\r\n",
      "null",
      "5",
      "{\"chat_approval_modes\": {",
      "{}",
      "[]",
      "{} x",
      "{\"chat_approval_modes\": {}, \"chat_approval_modes\": {}}",
      "{\"notices\": {}, \"notices\": {}}",
      "{\"dismissed\": [], \"dismissed\": []}",
      "{\"notices\": null}",
      "{\"notices\": {\"legacy_folders\": null}}",
      "{\"notices\": {\"legacy_folders\": [{\"workspace\": \"w\", \"project\": \"p\"}]}}",
      "{\"notices\": {\"pod_member_projects\": [{\"runner_id\": \"r\", \"runner_id\": \"r\", \"workspace\": \"w\", "
      "\"project\": \"p\"}]}}",
      "{\"chat_approval_modes\": {\"r\": 1}}",
      "{\"dismissed\": [\"a\", null]}",
      "{\"dismissed\": [\"\xff\"]}",
      "[{}, {}, [], 1]",
  };
  for (const char* text : cases) {
    write_text(file(), text);
    auto loaded = load(paths.managed, "abc");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, AccountSettings{}) << text;
    // Reading never rewrites or removes the file, however broken it is.
    EXPECT_EQ(read_text(file()), text) << "a load writes nothing";
  }
}

TEST_F(SettingsTest, ForgivingReadsKeepWhatTheyCan) {
  // Surrounding white space and unknown members are passed over, and a mode repeated inside
  // chat_approval_modes takes its last value, whereas a repeated top-level member spoils the file.
  write_text(file(),
             "\n {\"extra\": [1, {\"x\": null}], \"chat_approval_modes\": {\"r1\": \"ask\", \"r1\": \"full_access\"},"
             " \"dismissed\": [\"k\"]}\t\n");
  AccountSettings expected;
  expected.chat_approval_modes = {{"r1", "full_access"}};
  expected.dismissed = {"k"};
  EXPECT_EQ(*load(paths.managed, "abc"), expected);

  // The positional forms, with missing trailing members defaulted.
  write_text(file(), "[{\"r\": \"workspace\"}, [[[\"w\", \"p\", \"/x\"]]]]");
  AccountSettings positional;
  positional.chat_approval_modes = {{"r", "workspace"}};
  positional.notices.legacy_folders = {{"w", "p", "/x"}};
  EXPECT_EQ(*load(paths.managed, "abc"), positional);

  // The next store writes only the three keys.
  ASSERT_TRUE(store(paths.managed, "abc", expected));
  EXPECT_EQ(read_text(file()).find("extra"), std::string::npos);
}

TEST_F(SettingsTest, BlankAccountIsRefused) {
  for (std::string_view blank : {"", " ", "\t"}) {
    EXPECT_EQ(load(paths.managed, blank).error(), "a signed-in account is required");
    EXPECT_EQ(store(paths.managed, blank, {}).error(), "a signed-in account is required");
    EXPECT_EQ(update(paths.managed, blank, [](AccountSettings&) { return std::expected<void, std::string>(); }).error(),
              "a signed-in account is required");
  }
  // No refusal creates anything, not even the managed folder.
  EXPECT_FALSE(fs::exists(paths.managed));
}

TEST_F(SettingsTest, ReadOnlyFolderFailsOnTheTemporaryFileAndKeepsTheFile) {
  // Only the owner's permissions decide the outcome here, and a privileged user would bypass them.
  SKIP_IF_PRIVILEGED();
  ASSERT_TRUE(store(paths.managed, "abc", {}));
  fs::permissions(account_folder(), fs::perms::owner_read | fs::perms::owner_exec);
  AccountSettings changed;
  changed.dismissed = {"k"};
  // A failure reads as the step, the path, the system's message and its error number in
  // parentheses.
  const std::string failure =
      "creating " + (account_folder() / "settings.tmp").string() + ": Permission denied (os error 13)";
  auto r = store(paths.managed, "abc", changed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), failure);
  // A writer that cannot make its lock file there says the same.
  auto saved = save_approval_modes(paths, "abc", {{"r", "ask"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), failure);
  // The stored file keeps its bytes after both failures.
  EXPECT_EQ(read_text(file()), default_bytes);
  // Write permission is restored so the folder can be removed afterwards.
  fs::permissions(account_folder(), fs::perms::owner_all);
}

TEST_F(SettingsTest, ARefusedSaveMakesNothingAndAFolderInTheFilesPlaceFailsTheRename) {
  // A new account: neither its folder nor a lock file appears for a change that is refused.
  EXPECT_EQ(save_approval_modes(paths, "new", {{"bad id", "ask"}}).error(), "invalid runner id bad id");
  // An invalid id is refused before the account folder is made.
  EXPECT_FALSE(fs::exists(account_folder("new")));

  // A folder at the file's name makes the final rename fail with EISDIR; that folder and its
  // contents are left in place.
  fs::create_directories(file() / "inside");
  auto r = save_approval_modes(paths, "abc", {{"r", "ask"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "renaming into " + file().string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(file() / "inside"));
}

TEST_F(SettingsTest, PlainFileInTheAccountFolderPlace) {
  write_text(account_folder(), "x");
  auto r = store(paths.managed, "abc", {});
  ASSERT_FALSE(r);
  // Making the account folder fails with EEXIST when a plain file already has its name.
  EXPECT_EQ(r.error(), "creating " + account_folder().string() + ": File exists (os error 17)");
}

TEST_F(SettingsTest, WhatStandsAtTheTemporaryNameIsNeverWrittenThrough) {
  const fs::path temp = account_folder() / "settings.tmp";
  const fs::path outside = root / "outside";
  struct Case {
    std::string_view what;
    std::function<void()> arrange;
  };
  // Whatever occupies the temporary name, the store still lands a regular 0600 file of the default
  // bytes, leaves no other entry in the folder, and never touches the file a link points to.
  const Case cases[] = {
      {"a link to another file", [&] { fs::create_symlink(outside, temp); }},
      {"a FIFO, which would block an open", [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0666), 0); }},
      {"a leftover readable by all", [&] { write_text(temp, "old and longer ...........", fs::perms::all); }},
      {"the leftover of a writer that was killed, marked as its writer does",
       [&] {
         // The leftover's name is the temporary name followed by the number of a process that has
         // ended and a count.
         const fs::path left = temp.native() + "." + std::to_string(korvo::testing::ended_pid()) + "-1";
         write_text(left, "half");
         ASSERT_TRUE(korvo::testing::mark_as_temporary(left));
       }},
  };
  for (const auto& c : cases) {
    // The outside file is rewritten and the folder made again each round, since the previous store
    // left only settings.json.
    write_text(outside, "not the settings");
    fs::create_directories(account_folder());
    c.arrange();
    ASSERT_TRUE(store(paths.managed, "abc", {})) << c.what;
    EXPECT_EQ(read_text(file()), default_bytes) << c.what;
    EXPECT_EQ(fs::symlink_status(file()).type(), fs::file_type::regular) << c.what;
    EXPECT_EQ(mode_of(file()), 0600u) << c.what;
    EXPECT_EQ(folder_names(), std::vector<std::string>{"settings.json"}) << c.what;
    EXPECT_EQ(read_text(outside), "not the settings") << c.what;
  }
}

TEST_F(SettingsTest, WhatIsNoSettingsFileIsNeverReadAndNothingIsLost) {
  AccountSettings changed;
  changed.dismissed = {"k"};
  auto add_key = [](AccountSettings& s) {
    s.dismissed.push_back("k");
    return std::expected<void, std::string>();
  };
  // A FIFO would block the read, and a device that never ends (a link to /dev/zero) would
  // be read until memory runs out; both read as no file, and a write replaces them.
  for (auto arrange : std::initializer_list<std::function<void()>>{
           [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); },
           [&] { fs::create_symlink("/dev/zero", file()); },
       }) {
    fs::create_directories(account_folder());
    arrange();
    EXPECT_EQ(load(paths.managed, "abc"), AccountSettings{});
    ASSERT_TRUE(update(paths.managed, "abc", add_key));
    // The write puts a regular file in place of the FIFO or link, and the lock file stays beside
    // it.
    EXPECT_EQ(fs::symlink_status(file()).type(), fs::file_type::regular);
    EXPECT_EQ(load(paths.managed, "abc"), changed);
    EXPECT_EQ(folder_names(), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
    // Removing the file lets the next case start from an empty place.
    fs::remove(file());
  }

  // A file larger than any that we write is not read, and the writer keeps it aside.
  write_text(file(), "");
  // Resizing fills the file with zero bytes up to one past the size limit.
  fs::resize_file(file(), max_file_bytes + 1);
  EXPECT_EQ(load(paths.managed, "abc"), AccountSettings{});
  ASSERT_TRUE(update(paths.managed, "abc", add_key));
  EXPECT_EQ(load(paths.managed, "abc"), changed);
  auto names = folder_names();
  ASSERT_EQ(names.size(), 3u);
  // With the names in this order, the second entry is the copy kept aside, at its full size.
  EXPECT_TRUE(names[1].starts_with("settings.json.bad-")) << names[1];
  EXPECT_EQ(fs::file_size(account_folder() / names[1]), max_file_bytes + 1);
}

TEST_F(SettingsTest, UnparsableFileIsKeptAsideByTheWriter) {
  // The update starts from the defaults, so the mode for r in the broken file is not carried into
  // the new one; the broken bytes survive under a settings.json.bad- name.
  write_text(file(), "{\"chat_approval_modes\": {\"r\": \"ask\"");
  auto changed = update(paths.managed, "abc", [](AccountSettings& s) {
    s.dismissed.push_back("k");
    return std::expected<void, std::string>();
  });
  ASSERT_TRUE(changed);
  auto names = folder_names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "settings.json");
  EXPECT_TRUE(names[1].starts_with("settings.json.bad-")) << names[1];
  EXPECT_EQ(names[2], "settings.json.lock");
  EXPECT_EQ(read_text(account_folder() / names[1]), "{\"chat_approval_modes\": {\"r\": \"ask\"");
  AccountSettings expected;
  expected.dismissed = {"k"};
  EXPECT_EQ(*load(paths.managed, "abc"), expected);

  // A second bad file within the same second gets a name of its own.
  write_text(file(), "{");
  ASSERT_TRUE(update(paths.managed, "abc", [](AccountSettings&) { return std::expected<void, std::string>(); }));
  // Now there are two kept-aside copies besides the settings and the lock file.
  EXPECT_EQ(folder_names().size(), 4u);
}

TEST_F(SettingsTest, RefusedChangeLeavesAnUnparsableFileWhereItIs) {
  write_text(file(), "{");
  // A change that returns an error passes that error back, and neither moves the unparsable file
  // aside nor leaves a lock file.
  auto r = update(paths.managed, "abc",
                  [](AccountSettings&) -> std::expected<void, std::string> { return std::unexpected("no"); });
  EXPECT_EQ(r.error(), "no");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_text(file()), "{");
}

TEST_F(SettingsTest, ConcurrentWritersLoseNoChange) {
  // Fifty writers at once, half saving modes, half recording notices, while a reader
  // keeps reading: every change is in the final file and no read sees half a file.
  ASSERT_TRUE(store(paths.managed, "abc", {}));
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      // Each read parses the whole file; a failure would mean a reader saw a half-written file.
      if (!parse_file_text(read_text(file()))) {
        ++torn;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < 50; ++i) {
    // Even writers save r0, r2 and so on up to r18 through i % 20, so their 25 saves make 10
    // distinct runners; odd writers each record a distinct path, 25 in all.
    writers.emplace_back([&, i] {
      if (i % 2 == 0) {
        EXPECT_TRUE(save_approval_modes(paths, "abc", {{"r" + std::to_string(i % 20), "ask"}}));
      } else {
        Notices n;
        n.legacy_folders.push_back({"w", "p", "/p" + std::to_string(i)});
        EXPECT_TRUE(record_notices(paths, "abc", n));
      }
    });
  }
  for (auto& t : writers) {
    t.join();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  auto text = read_text(file());
  auto parsed = parse_file_text(text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_EQ(parsed->chat_approval_modes.size(), 10u);
  EXPECT_EQ(parsed->notices.legacy_folders.size(), 25u);
  // No temporary or kept-aside file outlives the writers.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

TEST_F(SettingsTest, LockStaysUsableAfterAFailure) {
  EXPECT_FALSE(save_approval_modes(paths, "", {}));
  EXPECT_FALSE(save_approval_modes(paths, "abc", {{"bad id", "ask"}}));
  // Neither failure leaves the lock held: try_lock on the settings lock succeeds afterwards.
  EXPECT_TRUE(settings_lock(file())->try_lock());
}

}  // namespace
}  // namespace korvo::account_settings::test
