// The program's update tasks in a headless application against the fake update server:
// the install-type rule of the check, the start-up prompt, the install command and the
// daily re-check.
#include "updates/recheck.hpp"
#include "updates/updater.hpp"
#include "updates/updates.hpp"

#include "base/files.hpp"
#include "dispatch/headless_app.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/stderr_capture.hpp"
#include "updates/fake_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/file.h>

namespace korvo::testing {
namespace {

using updates::CheckOutcome;

// A std::string copy of the server's manifest address, used as the route key throughout; it names
// version 0.3.5, which the expected messages give as the current version.
const std::string manifest_path(FakeUpdateServer::manifest_path);

// Each test gets a new temporary folder holding the AppImage and a new signing key, while the fake
// server is shared by all tests; the callbacks of make_app may run on other threads than the
// test's reads, so events and dialogs are guarded by mutex.
class UpdateTasks : public ::testing::Test {
protected:
  // The server is shared, so its routes are cleared here; otherwise a test would start with the
  // previous test's routes still answered.
  void SetUp() override {
    std::ofstream(appimage()) << "old program";
    server.set_routes(nlohmann::json::object());
  }

  std::filesystem::path appimage() const { return folder.path() / "Korvo.AppImage"; }

  // A headless application of a build with `bundle_type` whose updater asks the fake.
  std::unique_ptr<HeadlessApp> make_app(std::string bundle_type = "appimage") {
    // Each call overwrites these copies, so in a loop that makes several applications only the
    // last application's values remain.
    bundle_type_ = std::move(bundle_type);
    endpoint_ = server.endpoint();
    pubkey_ = key.public_key();
    auto settings = default_settings();
    settings.updater_endpoint = endpoint_;
    settings.updater_pubkey = pubkey_;
    settings.bundle_type = bundle_type_;
    shell::headless::Options options;
    options.on_event = [this](std::string_view event, std::string_view payload) {
      if (event == "updater://available") {
        std::lock_guard lock(mutex);
        events.emplace_back(payload);
      }
    };
    // The first dialog gets first_answer (nullopt acts as a dismissed dialog) and every later one
    // gets "OK": with first_answer "Install", the prompt is answered Install and the failure
    // dialog that follows gets OK.
    options.answer_dialog = [this](const shell::MessageDialog& d) {
      std::lock_guard lock(mutex);
      dialogs.push_back(d);
      return dialogs.size() == 1 ? first_answer : std::optional<std::string>("OK");
    };
    return std::make_unique<HeadlessApp>(std::move(options), settings);
  }

  // Runs a task to its end while the test's thread serves as the main thread.
  void run(HeadlessApp& h, runtime::Task<void> task) {
    // Shared so that the coroutine owns its own reference to the flag; it is atomic because a
    // worker sets it while the test's thread polls it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    h.app->runtime().spawn(
        [](runtime::Task<void> t, std::shared_ptr<std::atomic<bool>> d, shell::App* app) -> runtime::Task<void> {
          co_await std::move(t);
          *d = true;
          app->run_on_main([] {});  // wakes the pump
        }(std::move(task), done, h.app.get()));
    // pump_until lets the test's thread run work queued for the main thread, such as dialogs,
    // while waiting; a task still running after 30 s fails the test here.
    ASSERT_TRUE(
        h.app->pump_until([&] { return done->load(); }, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    // Work the task left for the main thread (the failure dialog) runs too: it was queued
    // before the task ended.
    h.run_queued();
  }

  // The manifest is signed over "new program", the same bytes the file route serves; the default
  // status 404 makes any download fail, so the AppImage keeps "old program".
  void offer(std::string_view version, int file_status = 404, std::string notes = "  Faster.\n") {
    auto manifest = server.manifest(version, key.sign("new program"));
    manifest["notes"] = notes;
    server.set_routes({{manifest_path, FakeUpdateServer::body(manifest.dump())},
                       {"/files/update", FakeUpdateServer::body("new program", file_status)}});
  }

  // Returns a copy taken under the lock, so the caller reads it without racing the event callback.
  std::vector<std::string> seen_events() {
    std::lock_guard lock(mutex);
    return events;
  }

  TempFolder folder;
  // Every test refers to the one shared process; only the routes differ between tests.
  FakeUpdateServer& server = FakeUpdateServer::shared();
  // The signatures in offer and the public key in make_app both come from this key, so a manifest
  // signed here verifies in the application.
  TestKey key = TestKey::make();
  // Members are initialized in declaration order, so folder has to stay above this line for
  // appimage() to have a path to give.
  ScopedEnv env{"APPIMAGE", appimage().string()};
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<shell::MessageDialog> dialogs;
  std::optional<std::string> first_answer = "Later";

private:
  std::string bundle_type_, endpoint_, pubkey_;
};

// The cases show the rule: an appimage build keeps an offer whose only entry is the generic
// "linux-x86_64", while a deb build drops it; an empty platforms object drops an appimage offer
// but keeps rpm and empty bundle types; no platforms member, or a non-object one, keeps the offer.
TEST_F(UpdateTasks, TheInstallTypeDecidesWhetherAnOfferStays) {
  const nlohmann::json only_generic = {{"linux-x86_64", {{"url", "u"}, {"signature", "s"}}}};
  struct Case {
    std::string bundle;
    std::optional<nlohmann::json> platforms;  // none: no "platforms" member
    bool stays;
    std::string line;  // on standard error
  };
  const Case cases[] = {
      {"appimage", only_generic, true, ""},
      {"deb", only_generic, false,
       "updater: skipping update for Some(Deb) install; the manifest has no entry of its own type\n"},
      {"appimage", nlohmann::json::object(), false,
       "updater: skipping update for Some(AppImage) install; the manifest has no entry of its own type\n"},
      {"deb", std::nullopt, true, ""},
      {"deb", nlohmann::json("not an object"), true, ""},
      {"rpm", nlohmann::json::object(), true, ""},
      {"", nlohmann::json::object(), true, ""},
  };
  // A new application is made per case so that each check sees its own bundle type.
  for (const auto& c : cases) {
    nlohmann::json manifest = {{"version", "0.3.6"}};
    if (c.platforms) {
      manifest["platforms"] = *c.platforms;
    }
    server.set_routes({{manifest_path, FakeUpdateServer::body(manifest.dump())}});
    auto h = make_app(c.bundle);
    // Made after make_app, so the capture holds only what the check writes.
    StderrCapture captured;
    auto outcome = run_task(h->app->runtime(), updates::check_for_update(*h->app));
    // "Stays" means the check reports found; a dropped offer is reported as none, not as failed.
    EXPECT_EQ(outcome.kind, c.stays ? CheckOutcome::Kind::found : CheckOutcome::Kind::none) << c.bundle;
    EXPECT_EQ(captured.text(), c.line) << c.bundle;
  }
}

// A 503 answer turns the check into failed and writes exactly one line with the status.
TEST_F(UpdateTasks, AFailedCheckIsOneLineOnStandardError) {
  server.set_routes({{manifest_path, {{"status", 503}}}});
  auto h = make_app();
  StderrCapture captured;
  auto outcome = run_task(h->app->runtime(), updates::check_for_update(*h->app));
  EXPECT_EQ(outcome.kind, CheckOutcome::Kind::failed);
  EXPECT_EQ(captured.text(),
            "updater: check failed: the update endpoint answered with status: 503 Service Unavailable\n");
}

// The connection count is read after make_app, so the expected 1 means three checks of one
// application opened one connection between them.
TEST_F(UpdateTasks, ChecksOfOneApplicationShareOneConnection) {
  server.set_routes({{manifest_path, FakeUpdateServer::body(nlohmann::json{{"version", "0.3.6"}}.dump())}});
  auto h = make_app();
  const auto before = server.connections();
  for (int i = 0; i < 3; ++i) {
    auto outcome = run_task(h->app->runtime(), updates::check_for_update(*h->app));
    EXPECT_EQ(outcome.kind, CheckOutcome::Kind::found);
  }
  EXPECT_EQ(server.connections() - before, 1u);
}

// The notes "  Faster.\n" are trimmed to "Faster." in both the dialog and the event, and
// desktop_pending_update returns the same JSON as the event.
TEST_F(UpdateTasks, LaterKeepsTheUpdatePendingAndAnnouncesIt) {
  offer("0.3.6");
  auto h = make_app();
  run(*h, updates::startup_check(*h->app));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].title, "Update available");
  EXPECT_EQ(dialogs[0].message,
            "Korvo 0.3.6 is available (you have 0.3.5).\n\nFaster.\n\n"
            "Install now? The app will restart automatically.");
  EXPECT_EQ(dialogs[0].kind, "info");
  EXPECT_EQ(dialogs[0].buttons, (std::vector<std::string>{"Install", "Later"}));
  const std::string offered = R"({"version":"0.3.6","currentVersion":"0.3.5","notes":"Faster.","installing":false})";
  EXPECT_EQ(seen_events(), std::vector<std::string>{offered});
  EXPECT_EQ(h->call("desktop_pending_update").text, seen_events()[0]);

  // The page then installs the same update; the download fails with its status.
  StderrCapture captured;
  // A failed install from the page adds exactly one event, identical to the first (installing
  // false), and leaves the AppImage untouched.
  EXPECT_EQ(h->call("desktop_install_update"), err("Download request failed with status: 404 Not Found"));
  EXPECT_EQ(captured.text(), "updater: download/install failed: Download request failed with status: 404 Not Found\n");
  auto seen = seen_events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(server.requested().back(), "/files/update");
  EXPECT_EQ(h->call("desktop_pending_update").text, seen[0]);
  EXPECT_EQ(read_text(appimage()), "old program");
}

// With whitespace-only notes the message loses its notes paragraph and the event has no "notes"
// key; a dismissed dialog is treated like Later.
TEST_F(UpdateTasks, ADismissedDialogOrBlankNotesStillKeepTheUpdate) {
  first_answer = std::nullopt;
  offer("0.3.6", 404, " \n\t ");
  auto h = make_app();
  run(*h, updates::startup_check(*h->app));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].message,
            "Korvo 0.3.6 is available (you have 0.3.5).\n\nInstall now? The app will restart automatically.");
  EXPECT_EQ(seen_events(),
            std::vector<std::string>{R"({"version":"0.3.6","currentVersion":"0.3.5","installing":false})"});
}

TEST_F(UpdateTasks, NoOfferAtStartShowsNothing) {
  // A 204 answer means no offer: no dialog, no event, and the pending update reads as null.
  server.set_routes({{manifest_path, {{"status", 204}}}});
  auto h = make_app();
  run(*h, updates::startup_check(*h->app));
  EXPECT_TRUE(dialogs.empty());
  EXPECT_TRUE(seen_events().empty());
  EXPECT_EQ(h->call("desktop_pending_update"), ok("null"));
}

// Answering Install sends an installing:true event before the download and an installing:false
// event after it fails, and the failure dialog comes second.
TEST_F(UpdateTasks, AFailedStartUpInstallShowsTheFailureAndKeepsTheUpdate) {
  first_answer = "Install";
  offer("0.3.6");
  auto h = make_app();
  StderrCapture captured;
  run(*h, updates::startup_check(*h->app));
  EXPECT_EQ(captured.text(), "updater: download/install failed: Download request failed with status: 404 Not Found\n");
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].title, "Korvo update failed");
  EXPECT_EQ(dialogs[1].kind, "error");
  EXPECT_EQ(dialogs[1].message,
            "The update couldn't be installed.\n\nDownload request failed with status: 404 Not "
            "Found\n\nYou can try again from the update button in the sidebar.");
  EXPECT_EQ(seen_events(),
            (std::vector<std::string>{
                R"({"version":"0.3.6","currentVersion":"0.3.5","notes":"Faster.","installing":true})",
                R"({"version":"0.3.6","currentVersion":"0.3.5","notes":"Faster.","installing":false})"}));
  EXPECT_FALSE(h->app->state<updates::UpdateState>().installing);
  EXPECT_EQ(read_text(appimage()), "old program");
}

// The checks come in this order: no pending update is refused first; with a pending update, a
// running install is refused, installing stays true, and no request reaches the server.
TEST_F(UpdateTasks, TheInstallCommandRefusesWithoutAPendingUpdateOrDuringAnInstall) {
  auto h = make_app();
  const auto asked = server.requested().size();
  EXPECT_EQ(h->call("desktop_install_update"), err("no update is pending"));
  auto& state = h->app->state<updates::UpdateState>();
  state.pending = updates::PendingUpdate{"0.3.6", "0.3.5", std::nullopt};
  state.installing = true;
  EXPECT_EQ(h->call("desktop_install_update"), err("an update is already installing"));
  EXPECT_TRUE(state.installing);
  EXPECT_EQ(server.requested().size(), asked);
}

// The plugin's check returns the notes as the manifest has them ("  Faster.\n", untrimmed), unlike
// the dialog, together with a resource id that the install call must quote.
TEST_F(UpdateTasks, ThePageChecksAndInstallsThroughTheUpdaterPlugin) {
  offer("0.3.6", 200);
  auto h = make_app();
  auto checked = h->call("plugin:updater|check");
  ASSERT_EQ(checked.kind, shell::Reply::Kind::json) << checked.text;
  auto answer = nlohmann::json::parse(checked.text);
  EXPECT_EQ(answer["version"], "0.3.6");
  EXPECT_EQ(answer["currentVersion"], "0.3.5");
  EXPECT_EQ(answer["body"], "  Faster.\n");
  EXPECT_EQ(answer["date"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(answer["rawJson"]["version"], "0.3.6");
  const std::string rid = answer["rid"].dump();

  // An unknown id is refused before any download; the valid one installs, since the file route
  // answers 200 here.
  EXPECT_EQ(h->call("plugin:updater|download_and_install", R"({"rid": 999, "onEvent": "__CHANNEL__:7"})"),
            err("no checked update has the resource id 999"));
  EXPECT_EQ(h->call("plugin:updater|download_and_install", R"({"rid": )" + rid + R"(, "onEvent": "__CHANNEL__:7"})"),
            ok("null"));
  EXPECT_EQ(read_text(appimage()), "new program");
  EXPECT_FALSE(h->app->state<updates::UpdateState>().installing);
  // Not asserted: if the three scripts never arrive within 5 s, the comparison below reports what
  // did arrive.
  h->app->pump_until([&] { return h->main->scripts().size() == 3; },
                     std::chrono::steady_clock::now() + std::chrono::seconds(5));
  const std::string channel = "window.__TESSEL_INTERNALS__ && window.__TESSEL_INTERNALS__.channel(7,";
  // "new program" is 11 bytes, hence contentLength 11 in Started and a single Progress of 11,
  // numbered 0, 1, 2 on channel 7.
  EXPECT_EQ(h->main->scripts(),
            (std::vector<std::string>{channel + R"(0,{"data":{"contentLength":11},"event":"Started"}))",
                                      channel + R"(1,{"data":{"chunkLength":11},"event":"Progress"}))",
                                      channel + R"(2,{"event":"Finished"}))"}));

  // Once the server offers nothing, the plugin's check answers null.
  server.set_routes({{manifest_path, {{"status", 204}}}});
  EXPECT_EQ(h->call("plugin:updater|check"), ok("null"));
}

TEST_F(UpdateTasks, AStalledDownloadFailsAndThePageCanInstallAgain) {
  // The limits are process-wide; the destructor of Restore puts the defaults back even when an
  // assertion ends the test early.
  updates::set_limits_for_tests(updates::UpdateLimits{.stall = std::chrono::milliseconds(300)});
  struct Restore {
    ~Restore() { updates::set_limits_for_tests(std::nullopt); }
  } restore;
  auto manifest = server.manifest("0.3.6", key.sign("new program"));
  server.set_routes({{manifest_path, FakeUpdateServer::body(manifest.dump())},
                     {"/files/update", FakeUpdateServer::stream({"new", 1, 0, true, 11})}});
  auto h = make_app();
  run(*h, updates::startup_check(*h->app));  // answered "Later": the update is pending

  StderrCapture captured;
  EXPECT_EQ(h->call("desktop_install_update"), err("Download failed: the server sent nothing for 300 ms"));
  EXPECT_EQ(captured.text(), "updater: download/install failed: Download failed: the server sent nothing for 300 ms\n");
  EXPECT_FALSE(h->app->state<updates::UpdateState>().installing);
  EXPECT_EQ(seen_events().back(),
            R"({"version":"0.3.6","currentVersion":"0.3.5","notes":"Faster.","installing":false})");

  // The next attempt is an install of its own, not "an update is already installing".
  server.set_routes({{manifest_path, FakeUpdateServer::body(manifest.dump())},
                     {"/files/update", FakeUpdateServer::body("gone", 404)}});
  EXPECT_EQ(h->call("desktop_install_update"), err("Download request failed with status: 404 Not Found"));
  EXPECT_EQ(read_text(appimage()), "old program");
  // The folder holds only the AppImage, so the partial download of the stalled attempt was
  // removed.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"Korvo.AppImage"});
}

// Only the first case is removed: it is marked, unlocked, and named as a dot, the AppImage's name,
// ".update-" and six characters; a locked file, an unmarked one, another AppImage's, a
// seven-character suffix and a name without the leading dot are all kept.
TEST_F(UpdateTasks, TheStartRemovesOnlyWhatEndedInstallsLeftBehind) {
  const auto tmp = folder.path() / "tmp";
  ScopedEnv tmpdir{"TMPDIR", tmp.string()};
  // Files of installs are marked; one that still runs (in another session) holds its file
  // locked. Everything else under names like theirs is the user's.
  struct Case {
    std::string name;
    bool marked;
    bool removed;
  };
  const Case cases[] = {
      {".Korvo.AppImage.update-Ab12Cd", true, true},   {".Korvo.AppImage.update-Held01", true, false},
      {".Korvo.AppImage.update-mynote", false, false}, {".Other.AppImage.update-Ab12Cd", true, false},
      {".Korvo.AppImage.update-Ab12Cd7", true, false}, {"Korvo.AppImage.update-Ab12Cd", true, false},
  };
  for (const auto& c : cases) {
    write_text(folder.path() / c.name, "part of a download");
    if (c.marked && !mark_as_temporary(folder.path() / c.name)) {
      GTEST_SKIP() << "the test folder's file system keeps no user attributes";
    }
  }
  // The lock is taken before the start-up check and held through it, standing in for an install
  // still running in another session.
  base::Fd held(::open((folder.path() / ".Korvo.AppImage.update-Held01").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  // TMPDIR points into the folder, so this user file under the temporary directory must survive
  // the start-up clean-up.
  write_text(tmp / "korvo-update-backup" / "notes.txt", "the user's");

  server.set_routes({{manifest_path, {{"status", 204}}}});
  auto h = make_app();
  run(*h, updates::startup_check(*h->app));
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(folder.path() / c.name), !c.removed) << c.name;
  }
  EXPECT_EQ(read_text(tmp / "korvo-update-backup" / "notes.txt"), "the user's");
}

// The fake pkexec found first on PATH copies the package it is handed, exits with 126 and prints
// the given error, which the command returns after "exit status 126: ".
TEST_F(UpdateTasks, AFailedPackageInstallIsAnsweredAndTheUpdateStays) {
  const auto log = folder.path() / "pkexec.log";
  ScopedEnv env{{"PATH", (test_path("KORVO_SOURCE_DIR") / "tests/fakes/polkit").string() + ":" + std::getenv("PATH")},
                {"KORVO_FAKE_PKEXEC_LOG", log.string()},
                {"KORVO_FAKE_PKEXEC_COPY", (folder.path() / "handed").string()},
                {"KORVO_FAKE_PKEXEC_STATUS", "126"},
                {"KORVO_FAKE_PKEXEC_ERROR", "Error executing command as another user: Request dismissed"},
                {"TMPDIR", folder.path().string()}};
  // The manifest carries a "linux-x86_64-deb" entry, so the deb build keeps the offer.
  auto manifest = server.manifest("0.3.6", key.sign("new package"), "linux-x86_64-deb");
  server.set_routes({{manifest_path, FakeUpdateServer::body(manifest.dump())},
                     {"/files/update", FakeUpdateServer::body("new package")}});
  auto h = make_app("deb");
  run(*h, updates::startup_check(*h->app));
  StderrCapture captured;
  const std::string error =
      "the package installer failed with exit status 126: Error executing command as another user: Request dismissed";
  EXPECT_EQ(h->call("desktop_install_update"), err(error));
  EXPECT_EQ(captured.text(), "updater: download/install failed: " + error + "\n");
  EXPECT_EQ(read_text(folder.path() / "handed"), "new package");
  EXPECT_FALSE(h->app->state<updates::UpdateState>().installing);
  EXPECT_EQ(h->call("desktop_pending_update").text, seen_events().back());
}

// Worked values: 30 s before a midnight gives that midnight; exactly at a midnight gives the next
// one; 10 s past one with offset 899 gives the next midnight plus 899; 5 s before time zero is
// expected to give day_seconds + 7; and 50 random offsets all fall in [0, 900).
TEST(DailyRecheck, TheNextDueTimeIsTheNextUtcMidnightPlusTheOffset) {
  const std::int64_t day = 20435 * updates::day_seconds;  // a UTC midnight
  EXPECT_EQ(updates::next_due(day - 30, 0), day);
  EXPECT_EQ(updates::next_due(day, 0), day + updates::day_seconds);
  EXPECT_EQ(updates::next_due(day + 10, 899), day + updates::day_seconds + 899);
  EXPECT_EQ(updates::next_due(-5, 7), updates::day_seconds + 7);
  for (int i = 0; i < 50; ++i) {
    auto offset = updates::random_offset();
    EXPECT_TRUE(offset >= 0 && offset < 900) << offset;
  }
}

// A clock that moves only when the task sleeps, and ends the task at `stop`.
struct FakeClock {
  std::int64_t now = 0;
  std::int64_t stop = 0;
  std::vector<std::int64_t> sleeps;

  updates::RecheckClock clock() {
    return {[this] { return now; },
            [this](std::chrono::seconds d) -> runtime::Task<bool> {
              if (now >= stop) {
                co_return false;
              }
              sleeps.push_back(d.count());
              now += d.count();
              co_return true;
            }};
  }
};

// Case two: from 10 s past midnight the due time is 86 390 s away, covered by 143 sleeps of 600 s
// (85 800 s) and a last one of 590 s, 144 in all.
TEST_F(UpdateTasks, TheDailyCheckComesAtMidnightInSleepsOfAtMostTenMinutes) {
  const std::int64_t midnight = 20435 * updates::day_seconds;
  server.set_routes({{manifest_path, {{"status", 204}}}});
  auto h = make_app();
  struct Case {
    std::int64_t start, offset, first_check;
    std::size_t sleeps;
    std::int64_t last_sleep;
  };
  const Case cases[] = {
      {midnight - 30, 0, midnight, 1, 30},
      {midnight + 10, 0, midnight + updates::day_seconds, 144, 590},
      {midnight - 30, 45, midnight + 45, 1, 75},
  };
  for (const auto& c : cases) {
    // stop equals the first check's time, so the first sleep after that check returns false and
    // the task ends after exactly one request.
    FakeClock fake{c.start, c.first_check, {}};
    auto before = server.requested().size();
    run_task(h->app->runtime(), updates::daily_recheck(*h->app, fake.clock(), c.offset));
    EXPECT_EQ(fake.now, c.first_check);
    EXPECT_EQ(fake.sleeps.size(), c.sleeps);
    EXPECT_EQ(fake.sleeps.back(), c.last_sleep);
    EXPECT_TRUE(std::all_of(fake.sleeps.begin(), fake.sleeps.end(), [](auto s) { return s <= 600; }));
    EXPECT_EQ(server.requested().size(), before + 1);  // checked once, at the due time
  }
}

TEST_F(UpdateTasks, TheDailyCheckAnnouncesWithdrawsOrKeepsByItsOutcome) {
  const std::int64_t midnight = 20435 * updates::day_seconds;
  auto h = make_app();
  auto& state = h->app->state<updates::UpdateState>();
  // Each run starts 1 s before midnight and stops at it, so it makes at most one check; the
  // capture keeps the check's error lines off the test's output.
  auto one_day = [&] {
    FakeClock fake{midnight - 1, midnight, {}};
    StderrCapture quiet;
    run_task(h->app->runtime(), updates::daily_recheck(*h->app, fake.clock(), 0));
  };
  const std::string offered = R"({"version":"0.3.7","currentVersion":"0.3.5","notes":"Faster.","installing":false})";

  offer("0.3.7");
  one_day();
  EXPECT_EQ(seen_events(), std::vector<std::string>{offered});
  ASSERT_TRUE(state.pending);

  // A failed check keeps the pending update and sends nothing.
  server.set_routes({{manifest_path, {{"status", 500}}}});
  one_day();
  EXPECT_EQ(seen_events().size(), 1u);
  EXPECT_TRUE(state.pending);

  // While an install runs, the day's check is skipped.
  server.set_routes({{manifest_path, {{"status", 204}}}});
  // With installing set, the day's check makes no request at all.
  state.installing = true;
  auto asked = server.requested().size();
  one_day();
  EXPECT_EQ(server.requested().size(), asked);
  EXPECT_EQ(seen_events().size(), 1u);
  state.installing = false;

  // Nothing offered any more: the update is withdrawn.
  one_day();
  EXPECT_EQ(seen_events(), (std::vector<std::string>{offered, "null"}));
  EXPECT_FALSE(state.pending);
}

}  // namespace
}  // namespace korvo::testing
