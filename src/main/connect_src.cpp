/*
 * Checks the build's extra connect-src sources for the page's content security policy, then
 * appends them to the connect-src directive in the shell config. An empty or all-space setting
 * adds only the API origin's /uploads and /uploads/ sources. Otherwise each space-separated piece
 * must be an absolute http, https, ws or wss URL with a host. It must also not point at the API's
 * /api/ or /auth/ paths on the API's own host. The config's csp must be a directive map, or
 * nothing is added.
 */
#include "main/connect_src.hpp"

#include "base/text.hpp"

#include <vector>

namespace korvo::main {
namespace {

// Whether the source points at the API's authority: a "*." wildcard covers every name
// below its domain; otherwise host and effective port must both match, whatever the
// schemes ("ws" shares port 80 with "http", "wss" 443 with "https").
bool at_api_authority(const url::Url& source, const url::Url& base) {
  std::string_view host = source.hostname();
  std::string_view api_host = base.has_host() ? base.hostname() : std::string_view();
  // A wildcard source is judged by its domain alone; its port is never compared, so
  // "*.example.com" matches api.example.com on any port.
  if (host.size() > 1 && host.starts_with("*.")) {
    // "*.example.com" covers the names below "example.com", not the domain itself.
    auto domain = host.substr(2);
    // Example: domain "example.com" against API host "api.example.com" is longer, ends with it,
    // and has '.' just before it, so it is covered; "badexample.com" fails the dot test.
    return api_host.size() > domain.size() && api_host.ends_with(domain) &&
           api_host[api_host.size() - domain.size() - 1] == '.';
  }
  return host == api_host && source.effective_port() == base.effective_port();
}

bool at_api_path(std::string_view path) {
  for (std::string_view prefix : {std::string_view("/api/"), std::string_view("/auth/")}) {
    // Both directions count: a path that is a prefix of "/api/" or "/auth/", such as "/" or
    // "/api", is refused too, while "/uploads" passes.
    if (prefix.starts_with(path) || path.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

std::expected<void, std::string> check(std::string_view piece, const url::Url& base, std::string_view api_origin) {
  auto refuse = [&](std::string_view reason) {
    return std::unexpected("KORVO_DESKTOP_CSP_CONNECT_SRC: " + debug_form(piece) + " " + std::string(reason) +
                           " (API origin " + std::string(api_origin) + ")");
  };
  auto parsed = url::Url::parse(piece);
  if (!parsed) {
    return refuse("is not an absolute URL source");
  }
  if (!parsed->has_host()) {
    return refuse("has no host");
  }
  auto scheme = parsed->scheme();
  if (scheme != "ws" && scheme != "wss" && scheme != "http" && scheme != "https") {
    return refuse("is not an http(s) or ws(s) source");
  }
  // A source on the API's own authority is allowed when its path stays off the API paths, such as
  // /uploads.
  if (at_api_authority(*parsed, base) && at_api_path(parsed->pathname())) {
    return refuse("would let the page reach the API directly");
  }
  return {};
}

}  // namespace

// Quotes the text and escapes each quote and backslash, so the piece stands out in the error: a"b
// becomes "a\"b".
std::string debug_form(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

std::expected<void, std::string> extend_connect_src(context::AppContext& ctx, std::string_view setting,
                                                    const url::Url& transport_base, std::string_view api_origin) {
  std::vector<std::string> sources;
  auto trimmed = base::trim_unicode_space(setting);
  if (trimmed.empty()) {
    sources.push_back(std::string(api_origin) + "/uploads");
    sources.push_back(std::string(api_origin) + "/uploads/");
  } else {
    // Pieces are gathered and added only after every one has passed, so one refused piece leaves
    // the policy untouched.
    for (auto piece : base::split_unicode_space(trimmed)) {
      if (auto ok = check(piece, transport_base, api_origin); !ok) {
        return ok;
      }
      sources.emplace_back(piece);
    }
  }
  auto* map = std::get_if<context::CspMap>(&ctx.config.security.csp);
  if (!map) {
    return std::unexpected("app.security.csp must be a directive map in the " + std::string(context::SHELL_NAME) +
                           " config");
  }
  // An existing connect-src keeps its sources, and the new ones go after them. They are pushed
  // onto a list, or joined to a text form with single spaces.
  auto [it, inserted] = map->try_emplace("connect-src", std::vector<std::string>{});
  for (auto& s : sources) {
    if (auto* list = std::get_if<std::vector<std::string>>(&it->second)) {
      list->push_back(std::move(s));
    } else {
      auto& text = std::get<std::string>(it->second);
      text += ' ';
      text += s;
    }
  }
  return {};
}

}  // namespace korvo::main
