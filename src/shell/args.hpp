// Reading a command's arguments from the argument object, with the texts the page gets
// when an argument is missing or of the wrong kind.
#pragma once

#include "shell/channel.hpp"
#include "shell/invoke.hpp"

#include "korvo/ipc/codecs.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::shell {

// "invalid args `{key}` for command `{command}`: {cause}"
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause);

namespace detail {
// The argument's value; an error text when the payload is bytes or, for a required
// argument, when the key is absent or the arguments are no object.
std::expected<const ipc::Value*, std::string> find_arg(const Invoke& invoke, std::string_view command,
                                                       std::string_view key, bool required);
}  // namespace detail

// A required argument: absent or null are errors (null names the value it found).
template <class Codec>
std::expected<typename Codec::type, std::string> required_arg(const Invoke& invoke, std::string_view command,
                                                              std::string_view key) {
  auto found = detail::find_arg(invoke, command, key, true);
  if (!found) {
    return std::unexpected(found.error());
  }
  auto value = ipc::decode_value<Codec>(**found, ipc::HeldMode::page);
  if (!value) {
    return std::unexpected(invalid_args(command, key, value.error().message));
  }
  return *std::move(value);
}

// An optional argument: absent or null give none.
template <class Codec>
std::expected<std::optional<typename Codec::type>, std::string> optional_arg(const Invoke& invoke,
                                                                             std::string_view command,
                                                                             std::string_view key) {
  auto found = detail::find_arg(invoke, command, key, false);
  if (!found) {
    return std::unexpected(found.error());
  }
  if (!*found || (*found)->is_null()) {
    return std::optional<typename Codec::type>();
  }
  auto value = ipc::decode_value<Codec>(**found, ipc::HeldMode::page);
  if (!value) {
    return std::unexpected(invalid_args(command, key, value.error().message));
  }
  return std::optional<typename Codec::type>(*std::move(value));
}

// Reads a command's argument keys one after the other in the order the command lists
// them; the first failure is kept and every later read is skipped, so the command
// answers the first key that failed:
//
//   Args args(invoke);
//   auto account = args.required<arg::Text>("account");
//   auto limit = args.optional<arg::U32>("limit");
//   if (args.rejected()) return;   // answered with the first key's error
class Args {
public:
  explicit Args(const Invoke& invoke) : Args(invoke, invoke.command) {}
  // For the shell's own modules, whose command name is the part after the plugin prefix.
  Args(const Invoke& invoke, std::string_view command) : invoke_(invoke), command_(command) {}

  template <class Codec>
  std::optional<typename Codec::type> required(std::string_view key) {
    return keep(required_arg<Codec>(invoke_, command_, key));
  }

  template <class Codec>
  std::optional<typename Codec::type> optional(std::string_view key) {
    auto v = keep(optional_arg<Codec>(invoke_, command_, key));
    return v ? *std::move(v) : std::nullopt;
  }

  // The channel argument of a streamed command.
  std::optional<Channel> channel(std::string_view key) { return keep(Channel::from_arg(invoke_, command_, key)); }

  const Invoke& invoke() const { return invoke_; }
  std::string_view command() const { return command_; }
  // Whether a key failed.
  bool failed() const { return error_.has_value(); }

  // Refuses a key that decoded but broke a rule of the command; gives none, so a caller can
  // `return args.fail(...)` from a reader of its own.
  std::nullopt_t fail(std::string text) {
    if (!error_) {
      error_ = std::move(text);
    }
    return std::nullopt;
  }

  // When a key failed: answers its error and gives true.
  bool rejected() const {
    if (error_) {
      invoke_.responder.reject(*error_);
    }
    return error_.has_value();
  }

private:
  template <class T>
  std::optional<T> keep(std::expected<T, std::string> v) {
    if (error_) {
      return std::nullopt;
    }
    if (!v) {
      error_ = std::move(v.error());
      return std::nullopt;
    }
    return *std::move(v);
  }

  const Invoke& invoke_;
  std::string_view command_;
  std::optional<std::string> error_;
};

// The argument kinds of page commands.
namespace arg {
using Text = ipc::codec::Text;
using Uuid = ipc::codec::Uuid;
using Bool = ipc::codec::Bool;
using U32 = ipc::codec::U32;
using TextList = ipc::codec::List<ipc::codec::Text>;
using Any = ipc::codec::Any;  // an object or record its subsystem decodes itself
template <class R>
using Record = ipc::codec::Record<R>;
template <class E>
using Enum = ipc::codec::Enum<E>;
}  // namespace arg

}  // namespace korvo::shell
