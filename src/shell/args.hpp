// Reading a command's arguments from the argument object, with the texts the page gets
// when an argument is missing or of the wrong kind.
#pragma once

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
  auto value = Codec::read(ipc::HeldIn(**found, ipc::HeldMode::page));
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
  auto value = Codec::read(ipc::HeldIn(**found, ipc::HeldMode::page));
  if (!value) {
    return std::unexpected(invalid_args(command, key, value.error().message));
  }
  return std::optional<typename Codec::type>(*std::move(value));
}

}  // namespace korvo::shell
