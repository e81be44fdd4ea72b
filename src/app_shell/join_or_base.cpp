/*
 * Resolves a reference against a base URL, giving the base back when the join fails.
 */
#include "app_shell/app_shell.hpp"

namespace korvo::app_shell {

url::Url join_or_base(const url::Url& base, std::string_view text) {
  if (auto joined = base.join(text)) {
    return std::move(*joined);
  }
  return base;
}

}  // namespace korvo::app_shell
