// The auth-sync record through its page commands and file operations, on the headless
// application in a private HOME.
#include "dispatch/headless_app.hpp"
#include "handoff/handoff.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <regex>
#include <thread>

namespace korvo::handoff {
namespace {

using testing::err;
using testing::ok;

// Each test gets its own private HOME and headless app. home is declared before h, so it is
// constructed first and outlives the app.
class AuthSync : public ::testing::Test {
protected:
  // Writes go through auth-sync.json.tmp and leave auth-sync.json.lock beside the record in this
  // folder.
  std::filesystem::path folder() const { return home.data() / "com.velmora.korvo" / "managed" / "sync"; }
  std::filesystem::path file() const { return folder() / "auth-sync.json"; }

  // put creates missing folders on its way; the unparsable-file case relies on this after it
  // removes the whole folder.
  void put(std::string_view text) { korvo::testing::write_text(file(), text); }
  std::string content() const { return korvo::testing::read_text(file()); }

  korvo::testing::TempHome home;
  korvo::testing::HeadlessApp h;
};

const std::regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");

TEST_F(AuthSync, GetReadsWhatTheFileHolds) {
  // With no file at all the answer is null, the same as for a file of only whitespace, including
  // U+3000.
  EXPECT_EQ(h.call("auth_sync_get"), ok("null"));
  struct Case {
    std::string_view file;
    testing::Answer answer;
  };
  // 18446744073709551615 is the largest u64. The answer repeats this text byte for byte, so the
  // members come out in the order own_event, last_seen_seq, fresh_sign_in_at.
  const std::string full =
      R"({"own_event":{"kind":"signed_in","account":{"user_id":"u1","email":null,"cloud_url":"https://c"},"at":"x"},"last_seen_seq":18446744073709551615,"fresh_sign_in_at":"2026-03-01T09:15:02.417Z"})";
  // A record is read either as an object or as an array of its three members in order. Unknown
  // members are dropped, a missing account becomes null, and fresh_sign_in_at is left out when
  // absent. Errors carry a line and column, and bytes that are not UTF-8 fail while reading.
  for (
      const auto& c : std::initializer_list<Case>{
          {" \n\t\u3000", ok("null")},
          {"{}", ok(R"({"own_event":null,"last_seen_seq":null})")},
          {full, ok(full)},
          {R"({"last_seen_seq":3,"extra":[1,{"a":2}]})", ok(R"({"own_event":null,"last_seen_seq":3})")},
          {R"([null,7])", ok(R"({"own_event":null,"last_seen_seq":7})")},
          {R"({"own_event":["k",null,"at"],"last_seen_seq":null,"fresh_sign_in_at":"any text"})",
           ok(R"({"own_event":{"kind":"k","account":null,"at":"at"},"last_seen_seq":null,"fresh_sign_in_at":"any text"})")},
          {"null",
           err("parsing the sync record: invalid type: null, expected struct AuthSyncRecord at line 1 column 4")},
          {"[1]",
           err("parsing the sync record: invalid type: integer `1`, expected struct SyncEvent at line 1 column 2")},
          {"[null]", err("parsing the sync record: invalid length 1, expected struct AuthSyncRecord with 3 elements at "
                         "line 1 column 6")},
          {R"({"last_seen_seq":1)", err("parsing the sync record: EOF while parsing an object at line 1 column 18")},
          {R"({"last_seen_seq":1,"last_seen_seq":2})",
           err("parsing the sync record: duplicate field `last_seen_seq` at line 1 column 34")},
          {R"({"own_event":{"kind":"k"}})", err("parsing the sync record: missing field `at` at line 1 column 25")},
          {"\xff", err("reading the sync record: stream did not contain valid UTF-8")},
      }) {
    // Each case replaces the file, so no case sees the record of an earlier one.
    put(c.file);
    EXPECT_EQ(h.call("auth_sync_get"), c.answer) << c.file;
  }
}

// Set never reads the old file: the first case replaces content that does not parse. Refused
// arguments leave the file as the previous case stored it. These are a negative or fractional
// sequence number, a missing at, or an array of four.
TEST_F(AuthSync, SetStoresTheRecordExactlyAndRefusesBadOnes) {
  struct Case {
    std::string_view args;
    testing::Answer answer;
    std::string_view stored;  // empty: the earlier content stays
  };
  put("not json");
  for (
      const auto& c : std::initializer_list<Case>{
          {R"({"record":{}})", ok("null"), R"({"own_event":null,"last_seen_seq":null})"},
          {R"({"record":{"last_seen_seq":18446744073709551615,"fresh_sign_in_at":"whatever"}})", ok("null"),
           R"({"own_event":null,"last_seen_seq":18446744073709551615,"fresh_sign_in_at":"whatever"})"},
          {R"({"record":{"own_event":{"kind":"k","account":null,"at":"\"q\"\n"}}})", ok("null"),
           R"({"own_event":{"kind":"k","account":null,"at":"\"q\"\n"},"last_seen_seq":null})"},
          {"{}",
           err("invalid args `record` for command `auth_sync_set`: command auth_sync_set missing required key record"),
           ""},
          {R"({"record":null})",
           err("invalid args `record` for command `auth_sync_set`: invalid type: null, expected struct AuthSyncRecord"),
           ""},
          {R"({"record":{"last_seen_seq":-1}})",
           err("invalid args `record` for command `auth_sync_set`: invalid value: integer `-1`, expected u64"), ""},
          {R"({"record":{"last_seen_seq":1.5}})",
           err("invalid args `record` for command `auth_sync_set`: invalid type: floating point `1.5`, expected u64"),
           ""},
          {R"({"record":{"own_event":{"kind":"k"}}})",
           err("invalid args `record` for command `auth_sync_set`: missing field `at`"), ""},
          {R"({"record":[null,null,null,1]})",
           err("invalid args `record` for command `auth_sync_set`: invalid length 4, expected fewer elements in array"),
           ""},
      }) {
    // This is taken anew each round, so a refused case is checked against what the case before it
    // stored.
    const std::string before = content();
    EXPECT_EQ(h.call("auth_sync_set", c.args), c.answer) << c.args;
    EXPECT_EQ(content(), c.stored.empty() ? before : std::string(c.stored)) << c.args;
  }
  // No temporary file stays.
  EXPECT_FALSE(std::filesystem::exists(folder() / "auth-sync.json.tmp"));
}

// A new folder and file take 0777 and 0666 less the umask; for example, umask 022 gives 0755 and
// 0644. Removing the folder first makes both of them new, and only the two calls run under the
// test mask.
TEST_F(AuthSync, TheRecordAndItsFolderGetTheDefaultModes) {
  struct Case {
    mode_t umask;
    unsigned folder;
    unsigned file;
  };
  for (const auto& c : {Case{022, 0755, 0644}, Case{077, 0700, 0600}, Case{0, 0777, 0666}}) {
    std::filesystem::remove_all(folder());
    const mode_t old_umask = ::umask(c.umask);
    auto set = h.call("auth_sync_set", R"({"record":{}})");
    auto mark = h.call("auth_sync_mark_sign_in");
    ::umask(old_umask);
    EXPECT_EQ(set, ok("null"));
    EXPECT_EQ(mark, ok("null"));
    EXPECT_EQ(korvo::testing::mode_of(folder()), c.folder) << c.umask;
    EXPECT_EQ(korvo::testing::mode_of(file()), c.file) << c.umask;
  }
}

TEST_F(AuthSync, MarkStampsTheTimeAndKeepsTheRest) {
  EXPECT_EQ(h.call("auth_sync_mark_sign_in"), ok("null"));
  std::smatch m;
  std::string first = content();
  EXPECT_TRUE(std::regex_match(
      first, m, std::regex(R"re(\{"own_event":null,"last_seen_seq":null,"fresh_sign_in_at":"(.*)"\})re")))
      << first;
  EXPECT_TRUE(std::regex_match(m[1].str(), stamp)) << first;

  // Mark keeps the event and the sequence number, fills the missing account with null, drops the
  // unknown member and replaces the old stamp.
  put(R"({"own_event":{"kind":"k","at":"a"},"last_seen_seq":5,"unknown":1,"fresh_sign_in_at":"old"})");
  EXPECT_EQ(h.call("auth_sync_mark_sign_in"), ok("null"));
  EXPECT_TRUE(std::regex_match(
      content(),
      std::regex(
          R"(\{"own_event":\{"kind":"k","account":null,"at":"a"\},"last_seen_seq":5,"fresh_sign_in_at":"\d{4}-.*Z"\})")))
      << content();

  // A file that does not parse stays as it is, and nothing is made beside it.
  std::filesystem::remove_all(folder());
  // The folder is removed first, so any lock or temporary file the mark made would show in
  // names_in.
  put("[1,2");
  EXPECT_EQ(h.call("auth_sync_mark_sign_in").kind, shell::Reply::Kind::error);
  EXPECT_EQ(content(), "[1,2");
  EXPECT_EQ(korvo::testing::names_in(folder()), std::vector<std::string>{"auth-sync.json"});
}

TEST_F(AuthSync, AReadOnlyFolderFailsOnTheTemporaryFile) {
  // Privileged users pass permission checks, so the read-only folder would not make them fail.
  SKIP_IF_PRIVILEGED();
  put(R"({"last_seen_seq":1})");
  // Read and search only: the record can still be read, but no new file can be made in the folder,
  // so set and mark both fail on the temporary file.
  std::filesystem::permissions(folder(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const auto failure =
      err("writing " + (folder() / "auth-sync.json.tmp").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(h.call("auth_sync_set", R"({"record":{}})"), failure);
  EXPECT_EQ(h.call("auth_sync_mark_sign_in"), failure);
  EXPECT_EQ(content(), R"({"last_seen_seq":1})");
  // The checks above are EXPECTs, which do not end the test early, so this line always gives the
  // permissions back.
  std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
}

TEST_F(AuthSync, WriteFailuresNameTheirPlaceAndLeaveNoTemporaryFile) {
  // A folder in the record's place: the rename fails.
  std::filesystem::create_directories(file() / "inside");
  // Renaming a file over a directory fails with EISDIR, and the message names the record rather
  // than the temporary file.
  auto r = h.call("auth_sync_set", R"({"record":{}})");
  EXPECT_EQ(r, err("writing " + file().string() + ": Is a directory (os error 21)"));
  EXPECT_EQ(korvo::testing::names_in(folder()), (std::vector<std::string>{"auth-sync.json", "auth-sync.json.lock"}));

  // The temporary file cannot be written whole; the record stays as it was.
  std::filesystem::remove_all(file());
  put(R"({"last_seen_seq":1})");
  {
    // The limit holds only inside this block. The marked record is longer than 8 bytes, so writing
    // the temporary file fails with EFBIG.
    korvo::testing::FileSizeLimit limit(8);
    r = h.call("auth_sync_mark_sign_in");
  }
  EXPECT_EQ(r, err("writing " + (folder() / "auth-sync.json.tmp").string() + ": File too large (os error 27)"));
  EXPECT_EQ(content(), R"({"last_seen_seq":1})");
  EXPECT_EQ(korvo::testing::names_in(folder()), (std::vector<std::string>{"auth-sync.json", "auth-sync.json.lock"}));

  // A record larger than a reader takes is not stored.
  std::string huge = R"({"record":{"fresh_sign_in_at":")" + std::string(16 * 1024 * 1024, 'x') + R"("}})";
  // Sixteen MiB of text plus its wrapping goes over the limit, so the set is refused with the
  // record's path and the earlier record stays.
  EXPECT_EQ(h.call("auth_sync_set", huge), err("writing " + file().string() + ": larger than 16 MiB"));
  EXPECT_EQ(content(), R"({"last_seen_seq":1})");
}

TEST_F(AuthSync, WhatIsNoRecordFileIsNeverReadOrWrittenThrough) {
  // A FIFO in the record's place would block the read; a device would never end it; a
  // file larger than a record could be is not read either.
  std::filesystem::create_directories(folder());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(h.call("auth_sync_get"), err("reading the sync record: not a regular file"));
  // Mark reads the record before it writes, so it fails on the FIFO with the same read error.
  EXPECT_EQ(h.call("auth_sync_mark_sign_in"), err("reading the sync record: not a regular file"));
  std::filesystem::remove(file());
  // The link is followed, and /dev/zero is a character device, so it counts as not being a regular
  // file.
  std::filesystem::create_symlink("/dev/zero", file());
  EXPECT_EQ(h.call("auth_sync_get"), err("reading the sync record: not a regular file"));
  std::filesystem::remove(file());
  put("");
  // This is one byte over 16 MiB and is made without writing data; its size alone gets it refused.
  std::filesystem::resize_file(file(), 16 * 1024 * 1024 + 1);
  EXPECT_EQ(h.call("auth_sync_get"), err("reading the sync record: larger than 16 MiB"));

  // The fixed temporary name leads elsewhere: what it points to stays as it is.
  std::filesystem::remove(file());
  auto outside = home.root() / "outside";
  korvo::testing::write_text(outside, "not the record");
  std::filesystem::create_symlink(outside, folder() / "auth-sync.json.tmp");
  // Set succeeds without writing through the link: outside keeps its text, and the link is gone
  // from the folder afterwards.
  EXPECT_EQ(h.call("auth_sync_set", R"({"record":{"last_seen_seq":2}})"), ok("null"));
  EXPECT_EQ(content(), R"({"own_event":null,"last_seen_seq":2})");
  EXPECT_EQ(korvo::testing::read_text(outside), "not the record");
  EXPECT_EQ(korvo::testing::names_in(folder()), (std::vector<std::string>{"auth-sync.json", "auth-sync.json.lock"}));
}

TEST(FreshSignInTime, CutsToMilliseconds) {
  using namespace std::chrono;
  auto at = sys_days{year{2026} / 3 / 1} + hours{9} + minutes{15} + seconds{2} + microseconds{417999};
  // 417999 microseconds give .417, not .418, because the time is cut rather than rounded.
  EXPECT_EQ(fresh_sign_in_time(at), "2026-03-01T09:15:02.417Z");
  EXPECT_EQ(fresh_sign_in_time(sys_days{year{1970} / 1 / 1}), "1970-01-01T00:00:00.000Z");
}

// Sets and marks at once, from many threads: every call succeeds, the file is always one
// whole record, and the last call to finish decides it (a mark keeps what it read).
TEST_F(AuthSync, ConcurrentWritesLoseNoUpdate) {
  constexpr int calls = 50;
  std::mutex log_mutex;
  std::vector<int> finished;
  std::vector<std::string> failures;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      std::expected<void, std::string> r;
      base::HoldWait wait;
      // Even threads set a record whose sequence number and event time are their own index; odd
      // threads mark.
      if (i % 2 == 0) {
        r = write_auth_sync(*h.app,
                            AuthSyncRecord{SyncEvent{"k", std::nullopt, std::to_string(i)},
                                           static_cast<std::uint64_t>(i), std::nullopt},
                            wait);
      } else {
        r = mark_fresh_sign_in(*h.app, wait);
      }
      // finished holds the order in which the calls logged their end, kept under log_mutex.
      std::lock_guard lock(log_mutex);
      finished.push_back(i);
      if (!r) {
        failures.push_back(r.error());
      }
    });
  }
  go = true;
  for (auto& t : threads) {
    t.join();
  }
  // The message after << is built only when the check fails, so front() is never taken on an empty
  // vector.
  EXPECT_TRUE(failures.empty()) << failures.front();
  auto record = parse_auth_sync(content());
  ASSERT_TRUE(record) << content();
  // The last set to finish gave the members that every later mark kept.
  int last_set = -1;
  for (int i : finished) {
    if (i % 2 == 0) {
      last_set = i;
    }
  }
  ASSERT_GE(last_set, 0);
  // For example, if finished ends with 48 then 37, the last set is 48. The record then holds
  // sequence 48 and at "48", and since 37 is a mark it also holds a stamp.
  EXPECT_EQ(record->last_seen_seq, static_cast<std::uint64_t>(last_set)) << content();
  ASSERT_TRUE(record->own_event);
  EXPECT_EQ(record->own_event->at, std::to_string(last_set));
  // A set writes no stamp and a mark adds one, so the stamp is present exactly when the last call
  // to finish was a mark.
  EXPECT_EQ(record->fresh_sign_in_at.has_value(), finished.back() % 2 == 1) << content();
}

}  // namespace
}  // namespace korvo::handoff
