#include "app_shell/app_shell.hpp"

namespace korvo::main {

url::Url join_or_base(const url::Url& base, std::string_view text) {
  auto joined = base.join(text);
  return joined ? std::move(*joined) : base;
}

}  // namespace korvo::main
