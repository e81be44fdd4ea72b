// The check with the install-type rule, the start-up prompt, the daily re-check and the
// install command.
#include "runtime/frame_warning.hpp"

#include "updates/manifest.hpp"
#include "updates/recheck.hpp"
#include "updates/temp_download.hpp"
#include "updates/updater.hpp"
#include "updates/updates.hpp"

#include "base/diagnostic.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "shell/app.hpp"

#include <asio/steady_timer.hpp>

#include <algorithm>

namespace korvo::updates {
namespace {

// rpm and none never reach this text, because manifest_allows passes them, so they fall to the
// default.
std::string_view skip_name(InstallType type) {
  switch (type) {
  case InstallType::deb: return "Some(Deb)";
  case InstallType::appimage: return "Some(AppImage)";
  case InstallType::msi: return "Some(Msi)";
  case InstallType::nsis: return "Some(Nsis)";
  default: return "None";
  }
}

// Whether the manifest lets an update through for this install type: only a "platforms"
// object that lacks every key of the type drops it.
bool manifest_allows(InstallType type, const std::string& manifest_text) {
  // These types are never dropped here, whatever the manifest holds.
  if (type == InstallType::rpm || type == InstallType::none) {
    return true;
  }
  auto manifest = Manifest::read(manifest_text);
  // An unreadable manifest, or one without a platforms object, lets the update through;
  // download_and_install reads the manifest again and fails there if it has no entry.
  if (!manifest || !manifest->platforms) {
    return true;
  }
  // Passes only when entry finds one of the type's keys, tried in platform_keys order; for
  // appimage that is "linux-x86_64-appimage", then "linux-x86_64".
  return manifest->entry(platform_keys(type)) != nullptr;
}

// Replaces any earlier pending update; the lock keeps pending_payload and desktop_install_update
// from reading a half-written record.
void store_pending(UpdateState& state, PendingUpdate update) {
  std::lock_guard lock(state.mutex);
  state.pending = std::move(update);
}

std::string trimmed_notes(const PendingUpdate& update) {
  return update.notes ? std::string(base::trim_unicode_space(*update.notes)) : std::string();
}

// With version "2.1.0", current "2.0.3" and notes "  Fixes  ", this gives "Korvo 2.1.0 is
// available (you have 2.0.3).\n\nFixes\n\nInstall now? ...". Notes that trim to nothing add no
// paragraph.
std::string prompt_text(const PendingUpdate& update) {
  auto notes = trimmed_notes(update);
  std::string text = "Korvo " + update.version + " is available (you have " + update.current_version + ").\n\n";
  if (!notes.empty()) {
    text += notes + "\n\n";
  }
  return text + "Install now? The app will restart automatically.";
}

// Builds an updater with its own client rather than the shared one; errors from building it and
// from the download come back as text.
runtime::Task<std::expected<Installed, std::string>> install(shell::App& app, PendingUpdate update) {
  auto updater = app_updater(app, UpdaterClient::own);
  if (!updater) {
    co_return std::unexpected(updater.error());
  }
  auto installing = updater->download_and_install(std::move(update));
  auto installed = co_await std::move(installing);
  co_return installed;
}

// Starts the installed program in place of this one; returns only when that failed.
runtime::Task<void> restart_into(shell::App& app, const Installed& installed) {
  // restart runs on the main thread; on success execv replaces the process, so the awaited value
  // is only ever an error text.
  auto restarting = app.on_main([program = installed.program] { return restart(program); });
  auto failed = co_await std::move(restarting);
  base::diagnostic("updater: restart failed: " + failed);
}

}  // namespace

// Nothing is emitted while no update is pending. The payload carries the current installing flag,
// so the page can see an install in progress.
void announce(shell::App& app) {
  auto payload = pending_payload(app.state<UpdateState>());
  if (!payload) {
    return;
  }
  app.emit("updater://available", payload->serialize());
}

runtime::Task<CheckOutcome> check_for_update(shell::App& app) {
  // The shared client lets repeated checks reuse one HTTP client.
  auto updater = app_updater(app, UpdaterClient::shared);
  if (!updater) {
    base::diagnostic("updater: construction failed: " + updater.error());
    co_return CheckOutcome{CheckOutcome::Kind::failed, std::nullopt};
  }
  auto checking = updater->check();
  auto offered = co_await std::move(checking);
  if (!offered) {
    base::diagnostic("updater: check failed: " + offered.error());
    co_return CheckOutcome{CheckOutcome::Kind::failed, std::nullopt};
  }
  auto& found = *offered;
  // The check succeeded but offered nothing newer: a 204 answer, or a version not above the
  // running one.
  if (!found) {
    co_return CheckOutcome{};
  }
  const auto type = updater->install_type();
  // An update whose manifest has no download for this install type is treated as no update, so it
  // is neither stored nor announced.
  if (!manifest_allows(type, found->manifest)) {
    base::diagnostic("updater: skipping update for " + std::string(skip_name(type)) +
                     " install; the manifest has no entry of its own type");
    co_return CheckOutcome{};
  }
  co_return CheckOutcome{CheckOutcome::Kind::found, std::move(found)};
}

runtime::Task<void> startup_check(shell::App& app) {
  // What an install left behind when the program ended during it goes before anything else.
  if (auto settings = updater_settings(app.context())) {
    // Stale downloads are looked for only for AppImage installs; the nullopt makes
    // remove_stale_downloads return at once for other types.
    remove_stale_downloads(settings->install_type == InstallType::appimage ? settings->appimage : std::nullopt);
  }
  auto checking = check_for_update(app);
  auto outcome = co_await std::move(checking);
  if (!outcome.update) {
    co_return;  // none, or the check failed
  }
  auto& state = app.state<UpdateState>();
  PendingUpdate update = *std::move(outcome.update);

  shell::MessageDialog dialog{"Update available", prompt_text(update), "info", {"Install", "Later"}};
  auto asking = app.on_main_callback<std::optional<std::string>>(
      [&app, dialog](auto done) mutable { app.show_message(std::move(dialog), std::move(done)); });
  auto answer = co_await std::move(asking);
  // A dismissed dialog (no answer) or "Later" keeps the update pending and tells the page, so it
  // can be installed from there.
  if (!answer || *answer != "Install") {
    store_pending(state, std::move(update));
    announce(app);
    co_return;
  }

  // exchange sets the flag and returns its old value in one step, so only one of this prompt and
  // desktop_install_update goes on.
  if (state.installing.exchange(true)) {
    co_return;  // the page's install runs; this attempt gives way
  }
  // A copy is stored because update is moved into install next; the announce then shows installing
  // as true.
  store_pending(state, update);
  announce(app);
  auto installing = install(app, std::move(update));
  auto installed = co_await std::move(installing);
  if (installed) {
    auto restarting = restart_into(app, *installed);
    co_await std::move(restarting);
    // Reached only when the restart failed; the flag is cleared so that a later attempt can run.
    state.installing = false;
    co_return;
  }
  base::diagnostic("updater: download/install failed: " + installed.error());
  // Cleared before the announce so that the page sees installing as false and may offer the
  // install again.
  state.installing = false;
  shell::MessageDialog failure{"Korvo update failed",
                               "The update couldn't be installed.\n\n" + installed.error() +
                                   "\n\nYou can try again from the update button in the sidebar.",
                               "error",
                               {"OK"}};
  // The failure dialog is shown without waiting, and its answer is ignored.
  app.run_on_main([&app, failure = std::move(failure)]() mutable {
    app.show_message(std::move(failure), [](const std::optional<std::string>&) {});
  });
  announce(app);
}

std::int64_t next_due(std::int64_t now, std::int64_t offset) {
  // With now = 1000 and offset = 300: 1000 - 1000 + 86400 + 300 = 86700. Exactly at midnight (now
  // = 86400), the result is the following midnight, 172800 + 300.
  now = std::max<std::int64_t>(now, 0);
  return now - now % day_seconds + day_seconds + offset;
}

std::int64_t random_offset() {
  // Without the random source every re-check falls at the start of its day.
  auto bytes = base::random_uuid_bytes();
  if (!bytes) {
    return 0;
  }
  // The 128-bit big-endian value modulo 900, a byte at a time.
  std::int64_t rest = 0;
  for (std::uint8_t b : *bytes) {
    // rest stays below 900, so rest * 256 + 255 never exceeds 230655 and cannot overflow. Reducing
    // at each step gives the same remainder as reducing the whole 128-bit value.
    rest = (rest * 256 + b) % 900;
  }
  return rest;
}

RecheckClock wall_clock() {
  return RecheckClock{[] {
                        auto since = std::chrono::system_clock::now().time_since_epoch();
                        return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count(),
                                                      0);
                      },
                      [](std::chrono::seconds duration) -> runtime::Task<bool> {
                        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
                        auto waiting = timer.async_wait(asio::use_awaitable);
                        co_await std::move(waiting);
                        co_return true;
                      }};
}

runtime::Task<void> daily_recheck(shell::App& app, RecheckClock clock, std::int64_t offset) {
  auto& state = app.state<UpdateState>();
  // The first check is due at the next midnight plus offset; startup_check covers the start
  // itself.
  std::int64_t due = next_due(clock.now(), offset);
  while (true) {
    const std::int64_t now = clock.now();
    if (now < due) {
      // Sleeps at most 600 s at a time and reads the clock again afterwards, so a clock change or
      // a suspend moves the check by at most ten minutes. A due time 3600 s away takes six sleeps.
      auto sleeping = clock.sleep(std::chrono::seconds(std::min<std::int64_t>(due - now, 600)));
      if (!co_await std::move(sleeping)) {
        co_return;
      }
      continue;
    }
    // due moves on before the check, so a skipped or failed check waits for the next day rather
    // than retrying at once.
    due = next_due(now, offset);
    // While an install runs, this day's check is skipped, so the pending record being installed is
    // not replaced.
    if (state.installing.load()) {
      continue;
    }
    auto checking = check_for_update(app);
    auto outcome = co_await std::move(checking);
    if (outcome.update) {
      store_pending(state, *std::move(outcome.update));
      announce(app);
    } else if (outcome.kind == CheckOutcome::Kind::none) {
      {
        std::lock_guard lock(state.mutex);
        state.pending.reset();
      }
      app.emit("updater://available", "null");
    }
  }
}

// Uses the wall clock and a random offset per run, which spreads the checks over the first 15
// minutes after UTC midnight.
runtime::Task<void> daily_recheck(shell::App& app) {
  auto running = daily_recheck(app, wall_clock(), random_offset());
  co_await std::move(running);
}

runtime::Task<std::expected<void, std::string>> desktop_install_update(shell::App& app) {
  auto& state = app.state<UpdateState>();
  std::optional<PendingUpdate> update;
  {
    std::lock_guard lock(state.mutex);
    // The record is copied, not taken, so it stays pending for the announce after a failure.
    update = state.pending;
  }
  if (!update) {
    co_return std::unexpected("no update is pending");
  }
  // The same exchange as in startup_check, so only one install runs at a time.
  if (state.installing.exchange(true)) {
    co_return std::unexpected("an update is already installing");
  }
  auto installing = install(app, *std::move(update));
  auto installed = co_await std::move(installing);
  if (installed) {
    auto restarting = restart_into(app, *installed);
    co_await std::move(restarting);
    state.installing = false;
    // Success never returns here, because restart replaces the process; reaching this line means
    // the restart failed.
    co_return std::unexpected("the update was installed, but the program could not restart");
  }
  base::diagnostic("updater: download/install failed: " + installed.error());
  state.installing = false;
  // Re-sends the pending update with installing false, so the page can offer it again.
  announce(app);
  co_return std::unexpected(installed.error());
}

}  // namespace korvo::updates
