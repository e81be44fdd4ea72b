// Ownership of GObjects, GLib values and signal connections in C++: one reference per
// pointer, released when the pointer goes, and every C++ closure handed to GLib freed by
// GLib's own notifier once GLib is done with it.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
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

// A GLib value freed by a function of its own (g_free, g_bytes_unref, soup_cookie_free...).
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using GOwned = std::unique_ptr<T, FreeWith<Free>>;

using GCharPtr = GOwned<char, g_free>;
using BytesPtr = GOwned<GBytes, g_bytes_unref>;
using DateTimePtr = GOwned<GDateTime, g_date_time_unref>;

// A GError that frees itself.
struct ErrorPtr {
  GError* error = nullptr;
  ErrorPtr() = default;
  explicit ErrorPtr(GError* e) : error(e) {}
  ErrorPtr(const ErrorPtr&) = delete;
  ErrorPtr& operator=(const ErrorPtr&) = delete;
  ~ErrorPtr() {
    if (error) {
      g_error_free(error);
    }
  }
  GError** out() { return &error; }
  GError* get() const { return error; }
  const char* message() const { return error ? error->message : ""; }
  explicit operator bool() const { return error != nullptr; }
};

// The destroy notifier of a C++ object handed to GLib as user data.
template <class T>
void delete_data(gpointer data) {
  delete static_cast<T*>(data);
}

// The ready-callback of one asynchronous GIO or WebKit call. GLib calls it exactly once
// (cancelled calls too), so the call owns the closure and frees it after running it:
//   OnReady ready([](GObject* source, GAsyncResult* result) { ... });
//   g_input_stream_read_bytes_async(stream, n, priority, nullptr, ready.callback(), ready.data());
template <class F>
class OnReady {
public:
  explicit OnReady(F fn) : fn_(std::make_unique<F>(std::move(fn))) {}
  GAsyncReadyCallback callback() const { return &call; }
  // Given to GLib, which hands it back to the callback.
  gpointer data() { return fn_.release(); }

private:
  static void call(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<F> fn(static_cast<F*>(data));
    (*fn)(source, result);
  }
  std::unique_ptr<F> fn_;
};

// Adds `fn` (returning G_SOURCE_CONTINUE or G_SOURCE_REMOVE) as a callback of the
// default main context; the source owns the closure and frees it when it is removed.
template <class F>
guint add_idle(int priority, F fn) {
  return g_idle_add_full(
      priority, [](gpointer data) -> gboolean { return (*static_cast<F*>(data))(); },
      std::make_unique<F>(std::move(fn)).release(), &delete_data<F>);
}
template <class F>
guint add_timeout(guint milliseconds, F fn) {
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds, [](gpointer data) -> gboolean { return (*static_cast<F*>(data))(); },
      std::make_unique<F>(std::move(fn)).release(), &delete_data<F>);
}

namespace detail {
template <class Signature>
struct SignalHandler;
template <class R, class... A>
struct SignalHandler<R(A...)> {
  template <class F>
  static R call(A... args, gpointer data) {
    return (*static_cast<F*>(data))(args...);
  }
};

template <class F>
void free_closure(gpointer data, GClosure*) {
  delete static_cast<F*>(data);
}

struct WeakRefFree {
  void operator()(GWeakRef* ref) const {
    g_weak_ref_clear(ref);
    delete ref;
  }
};
}  // namespace detail

// A signal handler and its C++ closure. Connected with g_signal_connect_data, the closure
// is freed by the handler's destroy notifier, so it lives exactly as long as the
// connection: until the owner of this object drops it (which disconnects) or the
// instance is disposed, whichever comes first. A handler may drop its own connection
// while it runs: GLib keeps the closure until the handler returns.
class SignalConnection {
public:
  SignalConnection() = default;
  // `Signature` is the handler's C signature without the trailing user data, e.g.
  // gboolean(GtkWidget*, GdkEvent*) for "delete-event".
  template <class Signature, class F>
  static SignalConnection connect(gpointer instance, const char* signal, F fn) {
    SignalConnection c;
    c.id_ =
        g_signal_connect_data(instance, signal, G_CALLBACK((&detail::SignalHandler<Signature>::template call<F>)),
                              std::make_unique<F>(std::move(fn)).release(), &detail::free_closure<F>, GConnectFlags{});
    // The instance may go before the connection; a weak reference tells.
    c.instance_.reset(new GWeakRef{});
    g_weak_ref_init(c.instance_.get(), instance);
    return c;
  }

  SignalConnection(SignalConnection&&) noexcept = default;
  SignalConnection& operator=(SignalConnection&& o) noexcept {
    if (this != &o) {
      disconnect();
      instance_ = std::move(o.instance_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (!instance_) {
      return;
    }
    if (auto* object = static_cast<GObject*>(g_weak_ref_get(instance_.get()))) {
      if (g_signal_handler_is_connected(object, id_)) {
        g_signal_handler_disconnect(object, id_);
      }
      g_object_unref(object);
    }
    instance_.reset();
    id_ = 0;
  }

private:
  std::unique_ptr<GWeakRef, detail::WeakRefFree> instance_;
  gulong id_ = 0;
};

}  // namespace korvo::shell::gtk
