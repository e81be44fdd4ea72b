/*
 * Refreshes run under the shared refresh record's async mutex, whose generation counts finished
 * refreshes. A request reads that count before sending and, on a 401, hands it to refresh_session.
 * If the count has moved, the stored last result is returned. Otherwise the held guard moves into
 * a spawned task that sends the refresh POST and records its outcome. The caller then waits on a
 * shared join for the result.
 */
#include "desktop_http/refresh.hpp"

#include <atomic>

namespace korvo::desktop_http {
namespace {

using RefreshGuard = runtime::AsyncMutex<RefreshState>::Guard;

// How the refresh task's starter learns its end. The task fires `done` on every way
// out, so a task that ends early (the run-time going down) reads as failed.
struct RefreshJoin {
  runtime::Signal done;
  // Starts as failed, so a task torn down before it reaches its end leaves this value for the
  // caller to read.
  std::atomic<std::uint8_t> result{failed};
};

// The destructor fires when refresh_task's frame is destroyed, which comes after `result` has been
// stored on a normal end.
struct FireOnExit {
  std::shared_ptr<RefreshJoin> join;
  ~FireOnExit() { join->done.fire(); }
};

// Holds the record guard for the whole send, so other lock takers wait until generation and
// last_result are set. Example: 204 gives refreshed, 403 gives refused, and a 500 or a failed send
// gives failed.
runtime::Task<std::uint8_t> run_refresh(Webview webview, std::uint64_t session, PreparedRequest refresh_request,
                                        std::chrono::steady_clock::time_point deadline, RefreshGuard record,
                                        DesktopHttp& http) {
  auto sending = send_with_redirects(std::move(refresh_request), deadline, webview, http, session);
  auto answer = co_await std::move(sending);
  std::uint8_t result = failed;
  if (answer) {
    auto status = answer->head().status;
    if (status >= 200 && status <= 299) {
      result = refreshed;
    } else if (status == 401 || status == 403) {
      result = refused;
    }
  }
  // Still holding the record: requests waiting for it see this refresh as finished.
  record->generation += 1;
  record->last_result = result;
  co_return result;
}

runtime::Task<void> refresh_task(Webview webview, std::uint64_t session, PreparedRequest refresh_request,
                                 std::chrono::steady_clock::time_point deadline, RefreshGuard record, DesktopHttp& http,
                                 std::shared_ptr<RefreshJoin> join) {
  // Declared first so it is destroyed last, after the join's result has been written.
  FireOnExit fire{join};
  auto running =
      run_refresh(std::move(webview), session, std::move(refresh_request), deadline, std::move(record), http);
  std::uint8_t result = co_await std::move(running);
  join->result = result;
}

}  // namespace

// An unheld record answers at once through try_lock; only a held lock is raced against the
// deadline, and with no deadline the wait has no limit.
runtime::Task<std::expected<std::uint64_t, std::string>> refresh_generation(DesktopHttp& http, Deadline deadline) {
  auto record = http.refresh;
  auto guard = record->try_lock();
  if (!guard) {
    if (deadline) {
      auto raced = runtime::with_deadline(record->lock(), *deadline);
      auto taken = co_await std::move(raced);
      if (!taken) {
        co_return std::unexpected(std::string("API request timed out"));
      }
      guard = *std::move(taken);
    } else {
      auto locking = record->lock();
      guard = co_await std::move(locking);
    }
  }
  // Reached empty only when a lock wait ended without the lock, which is reported as a cancel.
  if (!guard) {
    co_return std::unexpected(std::string("API request canceled"));
  }
  co_return guard->generation;
}

runtime::Task<std::uint8_t> refresh_session(Webview webview, PreparedRequest refresh_request, DesktopHttp& http,
                                            std::uint64_t session, std::uint64_t refreshes) {
  auto record = http.refresh;
  auto locking = record->lock();
  auto guard = co_await std::move(locking);
  if (!guard) {
    co_return failed;
  }
  // Example: the request read 3 and another refresh ended meanwhile, so generation is 4; that
  // refresh's result is returned without a second POST.
  if (guard->generation != refreshes) {
    co_return guard->last_result;
  }
  // The refresh's own deadline, separate from the request's, so the spawned task is bounded even
  // after its caller stops waiting.
  auto deadline = std::chrono::steady_clock::now() + http.refresh_timeout;
  auto join = std::make_shared<RefreshJoin>();
  auto& runtime = webview.app->runtime();
  // The guard moves into the task, so the lock stays held until the refresh ends rather than until
  // this call returns.
  runtime.spawn(
      refresh_task(std::move(webview), session, std::move(refresh_request), deadline, std::move(guard), http, join));
  auto waiting = join->done.wait();
  co_await std::move(waiting);
  // When the task ends without finishing, done has still fired, and this reads the initial failed.
  co_return join->result.load();
}

}  // namespace korvo::desktop_http
