// Replaces the global operator new so that the benchmark can count allocations and the
// bytes that are live at once.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Shared by all threads and updated with relaxed atomics, so no count is lost, but the counters
// are not ordered with other memory.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void count_in(void* p) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // Counts the usable size that malloc reports, which can exceed the size asked for, so live
  // tracks what the allocator hands out.
  std::size_t now = live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t high = peak.load(std::memory_order_relaxed);
  // A failed compare_exchange reloads high; the loop ends once peak holds now or a larger value
  // another thread stored.
  while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
  }
}

void count_out(void* p) {
  if (p != nullptr) {
    live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  }
}

}  // namespace

std::size_t allocation_count() { return allocations.load(std::memory_order_relaxed); }
std::size_t allocated_bytes() { return live.load(std::memory_order_relaxed); }
std::size_t peak_allocated_bytes() { return peak.load(std::memory_order_relaxed); }
// Starts a new peak window at the bytes live now, so a later peak minus those bytes is the growth
// within the window.
void reset_peak_allocated_bytes() { peak.store(live.load(std::memory_order_relaxed), std::memory_order_relaxed); }

void* operator new(std::size_t size) {
  // A request for 0 bytes asks malloc for 1, so new never returns null on success.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    count_in(p);
    return p;
  }
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  count_out(p);
  std::free(p);
}
// The sized form ignores the size and counts by usable size, like the unsized one.
void operator delete(void* p, std::size_t) noexcept {
  count_out(p);
  std::free(p);
}
