// Page commands as tables of arms. An arm is declared once, as one row of its subsystem's
// table: its name, how it runs, its body and its argument keys in decoding order,
//
//   shell::async<"chat_rename_session", rename_session,
//                key::text<"account">, key::text<"sessionId">, key::text<"title">>(),
//
// and the arm decodes the keys (the first that fails is the answer), takes what the body
// asks for before its keys, runs the body and answers what it gives. The dispatcher runs
// the subsystems' tables; the window shell's own modules and plugins serve their commands
// from tables of the same kind.
//
// A body gives std::expected<T, std::string> or a task of one, where T is void (the
// answer is null), RawJson (a JSON text it wrote, answered as it is) or a record with a
// JSON writer beside its type (`to_json` or `to_page_result`); a body that takes the call
// first gives nothing and answers the call itself. A row that does not fit its body fails
// to compile with one static assertion, which says what does not fit.
#pragma once

#include "base/folders.hpp"
#include "runtime/runtime.hpp"
#include "shell/args.hpp"
#include "shell/invoke.hpp"
#include "shell/json_text.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace korvo::shell {

// A command that runs on the main thread inside the dispatcher and has answered before
// the dispatcher returns.
using SyncCommand = void (*)(Invoke&);
// A command that runs as a task of the run-time, which owns the command from then on:
// nothing cancels it, and it answers even when the page that called is gone.
using AsyncCommand = runtime::Task<void> (*)(Invoke);

struct CommandArm {
  std::string_view name;
  SyncCommand sync = nullptr;
  AsyncCommand async = nullptr;
};

// A name given as a template argument: a command's or an argument key's.
template <std::size_t N>
struct Name {
  char text[N]{};
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit on purpose
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// The argument keys of a row. A key reads its value through `Args` (which keeps the first
// failure and skips every later read) and hands it to the body.
namespace key {

// The value that a key read, taken for the body. A key gives none only when its read
// failed, and then the row answered the failure and never reaches its body.
template <class T>
T decoded(std::optional<T>& v) {
  return *std::move(v);  // NOLINT(bugprone-unchecked-optional-access): set, see above
}

// Absent or null is refused.
template <Name K, class Codec>
struct required {
  static std::optional<typename Codec::type> read(Args& args) { return args.required<Codec>(K.view()); }
  static typename Codec::type take(std::optional<typename Codec::type>& v) { return decoded(v); }
};

// Absent or null give none.
template <Name K, class Codec>
struct optional {
  static std::optional<typename Codec::type> read(Args& args) { return args.optional<Codec>(K.view()); }
  static std::optional<typename Codec::type> take(std::optional<typename Codec::type>& v) { return std::move(v); }
};

// The page's channel handle for streamed messages.
template <Name K>
struct channel {
  static std::optional<Channel> read(Args& args) { return args.channel(K.view()); }
  static Channel take(std::optional<Channel>& v) { return decoded(v); }
};

template <Name K>
using text = required<K, arg::Text>;
template <Name K>
using optional_text = optional<K, arg::Text>;
template <Name K>
using uuid = required<K, arg::Uuid>;
template <Name K>
using yes_no = required<K, arg::Bool>;
template <Name K>
using optional_yes_no = optional<K, arg::Bool>;
template <Name K>
using texts = required<K, arg::TextList>;
template <Name K, class R>
using record = required<K, arg::Record<R>>;
// A JSON value that the body reads itself.
template <Name K>
using object = required<K, arg::Any>;

}  // namespace key

namespace detail {

template <class T>
struct TaskOf {
  static constexpr bool is_task = false;
  using type = T;
};
template <class T, class E>
struct TaskOf<asio::awaitable<T, E>> {
  static constexpr bool is_task = true;
  using type = T;
};

template <class F>
struct Body {
  static constexpr bool is_function = false;
};
template <class R, class... P>
struct Body<R (*)(P...)> {
  static constexpr bool is_function = true;
  using Result = typename TaskOf<R>::type;
  static constexpr bool is_task = TaskOf<R>::is_task;
  using Params = std::tuple<P...>;
};

// What a body may take before its keys: the application, its run-time, the call itself
// (its webview, origin and raw body; taken by value, the body answers itself), and the
// application folders, resolved afresh for each call after the keys, whose failure is the
// answer.
template <class P>
using Plain = std::remove_cvref_t<P>;
template <class P>
using Held = std::conditional_t<std::is_same_v<Plain<P>, base::AppPaths>, base::AppPaths, Plain<P>*>;

template <class P>
std::expected<Held<P>, std::string> hold(Invoke& invoke) {
  if constexpr (std::is_same_v<Plain<P>, App>) {
    return invoke.app;
  } else if constexpr (std::is_same_v<Plain<P>, runtime::Runtime>) {
    return &invoke.app->runtime();
  } else if constexpr (std::is_same_v<Plain<P>, Invoke>) {
    return &invoke;
  } else {
    return base::AppPaths::resolve(invoke.app->context().config.identifier);
  }
}

template <class P>
decltype(auto) pass(Held<P>& held) {
  if constexpr (std::is_same_v<P, base::AppPaths>) {
    return std::move(held);
  } else if constexpr (std::is_same_v<Plain<P>, base::AppPaths>) {
    return static_cast<const base::AppPaths&>(held);
  } else if constexpr (std::is_same_v<P, Invoke>) {
    return std::move(*held);
  } else {
    return static_cast<P>(*held);
  }
}

// The page's JSON form of a body's value: a JSON text as it is, else the subsystem's own
// writer of the record, found beside the record's type.
template <class T>
std::expected<std::string, std::string> page_json(T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, RawJson>) {
    return std::forward<T>(value).text;
  } else if constexpr (requires { to_json(value); }) {
    return to_json(value);
  } else {
    return to_page_result(value);
  }
}

// Answers a body's result: null for a success without a value, its JSON form, or the
// error text.
template <class R>
void answer_result(const Invoke& invoke, R&& result) {
  if (!result) {
    invoke.responder.reject(std::move(result.error()));
  } else if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    invoke.responder.resolve_json("null");
  } else if (auto json = page_json(*std::forward<R>(result))) {
    invoke.responder.resolve_json(*std::move(json));
  } else {
    invoke.responder.reject(std::move(json.error()));
  }
}

// One arm's work, from the command to the body's call.
template <Name N, auto F, class... Keys>
struct Arm {
  using B = Body<decltype(F)>;
  static constexpr std::size_t context_count = std::tuple_size_v<typename B::Params> - sizeof...(Keys);
  using Values = std::tuple<decltype(Keys::read(std::declval<Args&>()))...>;

  template <std::size_t... C>
  static auto held_of(std::index_sequence<C...>) -> std::tuple<Held<std::tuple_element_t<C, typename B::Params>>...>;
  using Contexts = decltype(held_of(std::make_index_sequence<context_count>()));

  static constexpr bool answers_itself = std::is_void_v<typename B::Result>;

  // Decodes the keys in their order; false when one failed and was answered.
  static bool decode(const Invoke& invoke, Values& values) {
    Args args(invoke, N.view());
    values = Values{Keys::read(args)...};  // a braced list reads left to right
    return !args.rejected();
  }

  // Takes what the body asks for before its keys; none when one failed and was answered.
  static std::optional<Contexts> take(Invoke& invoke) {
    return take(invoke, std::make_index_sequence<context_count>());
  }
  template <std::size_t... C>
  static std::optional<Contexts> take(Invoke& invoke, std::index_sequence<C...>) {
    std::tuple held{hold<std::tuple_element_t<C, typename B::Params>>(invoke)...};
    std::optional<std::string> failed;
    ((failed = failed ? failed : !std::get<C>(held) ? std::optional(std::get<C>(held).error()) : std::nullopt), ...);
    if (failed) {
      invoke.responder.reject(*std::move(failed));
      return std::nullopt;
    }
    return Contexts{*std::move(std::get<C>(held))...};
  }

  // Decodes the keys, then takes what the body asks for before them; none when either
  // failed and was answered.
  static std::optional<Contexts> prepare(Invoke& invoke, Values& values) {
    if (!decode(invoke, values)) {
      return std::nullopt;
    }
    return take(invoke);
  }

  static decltype(auto) call(Contexts& contexts, Values& values) {
    return call(contexts, values, std::make_index_sequence<context_count>(), std::index_sequence_for<Keys...>());
  }
  template <std::size_t... C, std::size_t... K>
  static decltype(auto) call(Contexts& contexts, Values& values, std::index_sequence<C...>, std::index_sequence<K...>) {
    return F(pass<std::tuple_element_t<C, typename B::Params>>(std::get<C>(contexts))...,
             Keys::take(std::get<K>(values))...);
  }

  static void run_sync(Invoke& invoke) {
    Values values;
    auto contexts = prepare(invoke, values);
    if (!contexts) {
      return;
    }
    if constexpr (answers_itself) {
      call(*contexts, values);
    } else {
      answer_result(invoke, call(*contexts, values));
    }
  }

  static runtime::Task<void> run_async(Invoke invoke) {
    Values values;
    auto contexts = prepare(invoke, values);
    if (!contexts) {
      co_return;
    }
    if constexpr (!B::is_task && answers_itself) {
      call(*contexts, values);
    } else if constexpr (!B::is_task) {
      answer_result(invoke, call(*contexts, values));
    } else if constexpr (answers_itself) {
      // Awaited tasks are bound to a named local first: g++ 12 destroys temporaries of a
      // co_await expression twice.
      auto running = call(*contexts, values);
      co_await std::move(running);
    } else {
      auto running = call(*contexts, values);
      auto result = co_await std::move(running);
      answer_result(invoke, std::move(result));
    }
  }
};

// What does not fit in a row. A row is checked before any of its arm is instantiated, so
// that a row that does not fit fails with its one static assertion and no errors after it.
enum class RowFault {
  none,
  not_a_function,
  task_on_main_thread,
  more_keys_than_parameters,
  not_a_context,
  not_a_key,
  key_type,
  key_by_reference,
  result_type,
  answers_itself,
  text_value,
  value_without_json,
};

template <class P>
constexpr bool is_context = std::is_same_v<Plain<P>, App> || std::is_same_v<Plain<P>, runtime::Runtime> ||
                            std::is_same_v<Plain<P>, Invoke> || std::is_same_v<Plain<P>, base::AppPaths>;

template <class Key>
concept IsKey = requires(Args& args) { Key::take(std::declval<decltype(Key::read(args))&>()); };
// What a key hands to the body.
template <class Key>
using Taken = decltype(Key::take(std::declval<decltype(Key::read(std::declval<Args&>()))&>()));

template <class R>
struct ExpectedOf {
  static constexpr bool is_expected = false;
};
template <class V>
struct ExpectedOf<std::expected<V, std::string>> {
  static constexpr bool is_expected = true;
  using Value = V;
};

template <class V>
concept HasJson =
    std::is_same_v<V, RawJson> || requires(const V& v) { to_json(v); } || requires(const V& v) { to_page_result(v); };

template <class B, std::size_t contexts>
consteval bool takes_the_call() {
  if constexpr (contexts > 0) {
    return std::is_same_v<std::tuple_element_t<0, typename B::Params>, std::conditional_t<B::is_task, Invoke, Invoke&>>;
  }
  return false;
}

template <class B>
consteval RowFault result_fault(bool takes_call) {
  using R = typename B::Result;
  if constexpr (std::is_void_v<R>) {
    return takes_call ? RowFault::none : RowFault::answers_itself;
  } else if constexpr (!ExpectedOf<R>::is_expected) {
    return RowFault::result_type;
  } else {
    using V = typename ExpectedOf<R>::Value;
    if (takes_call) {
      return RowFault::answers_itself;
    }
    if constexpr (std::is_same_v<V, std::string>) {
      return RowFault::text_value;
    } else if constexpr (!std::is_void_v<V> && !HasJson<V>) {
      return RowFault::value_without_json;
    }
    return RowFault::none;
  }
}

// The body's parameters are the contexts C (taken before the keys), then one per key K.
template <class B, class... Keys, std::size_t... C, std::size_t... K>
consteval RowFault fit_fault(std::index_sequence<C...> /*contexts*/, std::index_sequence<K...> /*keys*/) {
  using Params = typename B::Params;
  constexpr std::size_t contexts = sizeof...(C);
  if constexpr (!(is_context<std::tuple_element_t<C, Params>> && ...)) {
    return RowFault::not_a_context;
  } else if constexpr (!(IsKey<Keys> && ...)) {
    return RowFault::not_a_key;
  } else if constexpr (!(std::is_convertible_v<Taken<Keys>, std::tuple_element_t<contexts + K, Params>> && ...)) {
    return RowFault::key_type;
  } else if constexpr (B::is_task && (std::is_reference_v<std::tuple_element_t<contexts + K, Params>> || ...)) {
    return RowFault::key_by_reference;
  } else {
    return result_fault<B>(takes_the_call<B, contexts>());
  }
}

template <auto F, bool on_main_thread, class... Keys>
consteval RowFault row_fault() {
  using B = Body<decltype(F)>;
  if constexpr (!B::is_function) {
    return RowFault::not_a_function;
  } else if constexpr (on_main_thread && B::is_task) {
    return RowFault::task_on_main_thread;
  } else if constexpr (sizeof...(Keys) > std::tuple_size_v<typename B::Params>) {
    return RowFault::more_keys_than_parameters;
  } else {
    return fit_fault<B, Keys...>(std::make_index_sequence<std::tuple_size_v<typename B::Params> - sizeof...(Keys)>(),
                                 std::index_sequence_for<Keys...>());
  }
}

// True when the row fits; else the one static assertion of its fault fails.
template <RowFault fault>
consteval bool fits() {
  static_assert(fault != RowFault::not_a_function, "a row's body is a function, named by the row");
  static_assert(fault != RowFault::task_on_main_thread, "a command that runs on the main thread gives no task");
  static_assert(fault != RowFault::more_keys_than_parameters, "the row has more keys than its body has parameters");
  static_assert(fault != RowFault::not_a_context,
                "a body takes App, Runtime, Invoke or AppPaths before its keys: the row has fewer keys than the body "
                "has parameters, or the body takes something else first");
  static_assert(fault != RowFault::not_a_key, "a row's keys are keys of shell::key, or types with read and take");
  static_assert(fault != RowFault::key_type,
                "a key's value does not convert to the body's parameter in its place (the keys go, in order, to "
                "the body's last parameters)");
  static_assert(fault != RowFault::key_by_reference,
                "a body that gives a task takes its keys by value: the decoded values are gone when the task runs");
  static_assert(fault != RowFault::result_type,
                "a body gives std::expected<T, std::string> or a task of one, or nothing when it answers the call "
                "itself");
  static_assert(fault != RowFault::answers_itself,
                "a body that answers itself takes the call first, and only such a body gives no result");
  static_assert(fault != RowFault::text_value,
                "a body's std::string is no answer: give RawJson for a JSON text the body wrote (a text becomes "
                "one with json_string)");
  static_assert(fault != RowFault::value_without_json,
                "a body's value has no JSON form: give void, RawJson, or a record with to_json or to_page_result "
                "beside its type");
  return fault == RowFault::none;
}

}  // namespace detail

// A row that runs on the main thread inside the dispatcher.
template <Name N, auto F, class... Keys>
constexpr CommandArm sync() {
  if constexpr (detail::fits<detail::row_fault<F, true, Keys...>()>()) {
    return {N.view(), &detail::Arm<N, F, Keys...>::run_sync, nullptr};
  } else {
    return {};
  }
}

// A row that runs as a task of the run-time; its body gives a task or, for work it does
// inline on the worker, its result.
template <Name N, auto F, class... Keys>
constexpr CommandArm async() {
  if constexpr (detail::fits<detail::row_fault<F, false, Keys...>()>()) {
    return {N.view(), nullptr, &detail::Arm<N, F, Keys...>::run_async};
  } else {
    return {};
  }
}

// Runs the arm named `name`, compared whole and case-sensitively; false, with the command
// untouched, when there is none.
bool run_command(std::span<const CommandArm> table, std::string_view name, Invoke& invoke);
// The same for the command's own name.
inline bool run_command(std::span<const CommandArm> table, Invoke& invoke) {
  return run_command(table, invoke.command, invoke);
}

}  // namespace korvo::shell
