/*
 * Keeps the id-to-handle maps that let the page cancel API requests. register_request files a
 * running request's handle, and cancel_request fires that handle or leaves a fired early mark for
 * a request not yet registered. InFlightGuard removes the entry when the request ends. Both maps
 * have their own mutex, and where both are held, early_cancels_mutex is taken first. The overloads
 * that take now let a given clock reading drive the 10 s expiry.
 */
#include "desktop_http/desktop_http.hpp"

namespace korvo::desktop_http {
namespace {

using Clock = std::chrono::steady_clock;

// Drops the early cancels that are 10 s old or older; the caller holds their lock.
void purge_stale(DesktopHttp& http, Clock::time_point now) {
  std::erase_if(http.early_cancels, [now](const auto& entry) {
    // For example, a mark made at 0 s survives a purge at 9.9 s, since duration_cast truncates to
    // 9, and is dropped at 10 s.
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second.at).count() >= 10;
  });
}

}  // namespace

InFlightGuard::~InFlightGuard() {
  if (!http_) {
    return;
  }
  std::lock_guard lock(http_->in_flight_mutex);
  auto it = http_->in_flight.find(id_);
  // same() compares the shared signal, so a guard whose id has since been taken over by a later
  // request leaves that request's entry alone.
  if (it != http_->in_flight.end() && it->second.same(handle_)) {
    http_->in_flight.erase(it);
  }
}

InFlightGuard register_request(DesktopHttp& http, std::string id) {
  return register_request(http, std::move(id), Clock::now());
}

InFlightGuard register_request(DesktopHttp& http, std::string id, Clock::time_point now) {
  CancelHandle handle;
  {
    std::lock_guard early(http.early_cancels_mutex);
    purge_stale(http, now);
    if (auto mark = http.early_cancels.find(id); mark != http.early_cancels.end()) {
      // A matching early mark's already-fired handle becomes this request's own, so a cancel that
      // raced ahead still ends the request at once.
      handle = mark->second.handle;
      http.early_cancels.erase(mark);
    }
    // An entry of an earlier request with this id is replaced, not fired: that request
    // runs on and can no longer be cancelled by id.
    std::lock_guard flight(http.in_flight_mutex);
    http.in_flight.insert_or_assign(id, handle);
  }
  return InFlightGuard(http, std::move(id), std::move(handle));
}

void cancel_request(DesktopHttp& http, std::string_view id) { cancel_request(http, id, Clock::now()); }

void cancel_request(DesktopHttp& http, std::string_view id, Clock::time_point now) {
  std::lock_guard early(http.early_cancels_mutex);
  purge_stale(http, now);
  std::lock_guard flight(http.in_flight_mutex);
  if (auto running = http.in_flight.find(std::string(id)); running != http.in_flight.end()) {
    auto handle = running->second;
    // Erased before firing, so the request's guard later finds nothing of its own to remove.
    http.in_flight.erase(running);
    handle.fire();
    return;
  }
  // No running request: a fresh handle is fired and parked, so a registration within 10 s inherits
  // it; a second cancel of the id replaces the mark and restarts its 10 s.
  CancelHandle handle;
  handle.fire();
  http.early_cancels.insert_or_assign(std::string(id), EarlyCancel{std::move(handle), now});
}

void cancel_all_in_flight(DesktopHttp& http) {
  std::map<std::string, CancelHandle> taken;
  {
    std::lock_guard lock(http.in_flight_mutex);
    // Swapping empties the shared map under the lock, so requests registered afterwards are not
    // fired by this call.
    taken.swap(http.in_flight);
  }
  for (auto& [id, handle] : taken) {
    handle.fire();
  }
}

}  // namespace korvo::desktop_http
