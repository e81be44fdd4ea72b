/*
 * Turns a directive map into policy text and reports which directives the shell may extend with
 * nonces or hashes.
 */
#include "context/context.hpp"

#include <algorithm>

namespace korvo::context {

std::string serialize_csp(const CspMap& policy) {
  std::string out;
  // Directives come out in the unordered map's iteration order; for example, {"object-src":
  // "'none'"} gives "object-src 'none'", and an empty text source gives the bare name.
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) {
      out += "; ";
    }
    out += name;
    if (const auto* text = std::get_if<std::string>(&sources)) {
      if (!text->empty()) {
        out += ' ';
        out += *text;
      }
    } else {
      for (const auto& s : std::get<std::vector<std::string>>(sources)) {
        out += ' ';
        out += s;
      }
    }
  }
  return out;
}

bool SecurityConfig::may_extend(std::string_view directive) const {
  // The match is exact and case-sensitive.
  return std::find(exempt_directives.begin(), exempt_directives.end(), directive) == exempt_directives.end();
}

}  // namespace korvo::context
