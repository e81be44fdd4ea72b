/*
 * Two cookies match when name and path are equal and domains are equal, ignoring ASCII case and
 * one leading dot.
 */
#include "shell/app.hpp"

#include "base/text.hpp"

namespace korvo::shell {

bool same_cookie(const Cookie& a, const Cookie& b) {
  auto bare = [](std::string_view d) {
    if (d.starts_with('.')) {
      d.remove_prefix(1);
    }
    return d;
  };
  return a.name == b.name && a.path == b.path && base::ascii_iequals(bare(a.domain), bare(b.domain));
}

}  // namespace korvo::shell
