/*
 * Builds the error text for a command's arguments and finds an argument's value, the first step
 * shared by the typed argument readers.
 */
#include "shell/args.hpp"

namespace korvo::shell {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

namespace detail {

std::expected<const ipc::Value*, std::string> find_arg(const Invoke& invoke, std::string_view command,
                                                       std::string_view key, bool required) {
  // A bytes payload has no keys, so every key, required or not, fails here.
  if (invoke.has_bytes()) {
    return std::unexpected(invalid_args(command, key,
                                        "command " + std::string(command) + " expected a value for key " +
                                            std::string(key) + " but the IPC call used a bytes payload"));
  }
  const ipc::Value* value = invoke.arg(key);
  // An absent optional key gives a null pointer rather than an error, and the caller treats null
  // as none.
  if (!value && required) {
    return std::unexpected(
        invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  return value;
}

}  // namespace detail
}  // namespace korvo::shell
