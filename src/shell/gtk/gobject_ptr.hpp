// Ownership of GObjects and GLib values in C++: one reference per pointer, released
// when the pointer goes.
#pragma once

#include <glib-object.h>

#include <utility>

namespace korvo::shell::gtk {

template <class T>
class GObjectPtr {
public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GObjectPtr adopt(T* p) {
    GObjectPtr g;
    g.p_ = p;
    return g;
  }
  // Adds a reference of its own to an object it was lent.
  static GObjectPtr ref(T* p) { return adopt(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

  GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) {
      g_object_unref(p_);
    }
  }

  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

private:
  T* p_ = nullptr;
};

// A GError that frees itself.
struct ErrorPtr {
  GError* error = nullptr;
  ErrorPtr() = default;
  ErrorPtr(const ErrorPtr&) = delete;
  ErrorPtr& operator=(const ErrorPtr&) = delete;
  ~ErrorPtr() {
    if (error) {
      g_error_free(error);
    }
  }
  GError** out() { return &error; }
  const char* message() const { return error ? error->message : ""; }
  explicit operator bool() const { return error != nullptr; }
};

}  // namespace korvo::shell::gtk
