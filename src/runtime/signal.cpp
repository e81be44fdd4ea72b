/*
 * A one-shot signal over a shared wait list. fire marks each waiter done under the mutex, so a
 * cancel racing with it leaves that waiter alone, then resumes them all outside the lock. A wait
 * that starts after the firing is granted at once.
 */
#include "runtime/sync.hpp"

namespace korvo::runtime {

void Signal::fire() const {
  std::list<std::shared_ptr<detail::Waiter>> woken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) {
      return;
    }
    state_->fired = true;
    for (auto& w : state_->waiters) {
      w->done = true;
    }
    woken.swap(state_->waiters);
  }
  for (auto& w : woken) {
    w->complete(true);
  }
}

bool Signal::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

Task<bool> Signal::wait() const {
  std::shared_ptr<detail::WaitList> list = state_;
  return detail::suspend(std::move(list), [raw = state_.get()] { return raw->fired; });
}

}  // namespace korvo::runtime
