/*
 * Answers a request for the embedded page. `serve_page` turns the URL path into a list of
 * candidate files and serves the first one found. For an HTML file, `fill_nonces` replaces each
 * nonce placeholder with a fresh nonce, and `page_policy` builds the Content-Security-Policy from
 * the configuration, those nonces and the asset's script hashes. Other files carry no policy.
 */
#include "shell/page_server.hpp"

#include "base/files.hpp"
#include "base/random.hpp"
#include "context/page_assets.hpp"
#include "shell/base64.hpp"
#include "url/url.hpp"

#include <array>
#include <cerrno>

namespace korvo::shell {
namespace {

std::string key_of(std::string_view name) {
  return name.starts_with('/') ? std::string(name) : "/" + std::string(name);
}

std::string content_type_of(const context::AppContext& ctx, const std::string& key) {
  if (auto* page = dynamic_cast<const context::PageAssets*>(ctx.assets.get())) {
    if (auto* f = page->find(key)) {
      return std::string(f->content_type);
    }
  }
  // A file without known metadata is typed by its extension only: .html or a generic byte stream.
  return key.ends_with(".html") ? "text/html" : "application/octet-stream";
}

void append_source(context::DirectiveSources& sources, const std::string& source) {
  // A directive's sources are kept either as one space-separated string or as a list, and a new
  // source is added in the same form.
  if (auto* text = std::get_if<std::string>(&sources)) {
    if (!text->empty()) {
      *text += ' ';
    }
    *text += source;
  } else {
    std::get<std::vector<std::string>>(sources).push_back(source);
  }
}

// Gives each nonce placeholder of the page its own fresh nonce; returns the nonces, or
// why none could be made.
std::expected<std::vector<std::string>, std::string> fill_nonces(std::vector<std::uint8_t>& body) {
  std::vector<std::string> nonces;
  const auto placeholder = context::SCRIPT_NONCE_PLACEHOLDER;
  std::string text(body.begin(), body.end());
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto at = text.find(placeholder, pos);
    if (at == std::string::npos) {
      break;
    }
    // Text between placeholders is copied unchanged, and each placeholder gets its own nonce, so
    // two scripts never share one.
    out.append(text, pos, at - pos);
    auto nonce = new_nonce();
    if (!nonce) {
      return std::unexpected(nonce.error());
    }
    nonces.push_back(*std::move(nonce));
    out += nonces.back();
    pos = at + placeholder.size();
  }
  // A page without placeholders is left as it is, and its policy gets no nonces.
  if (nonces.empty()) {
    return nonces;
  }
  out.append(text, pos);
  body.assign(out.begin(), out.end());
  return nonces;
}

std::optional<std::string> page_policy(const context::AppContext& ctx, const std::string& path,
                                       const std::vector<std::string>& nonces) {
  const auto& security = ctx.config.security;
  // A policy given as text is returned word for word, so no nonces or hashes are added to it.
  if (const auto* text = std::get_if<std::string>(&security.csp)) {
    return *text;
  }
  const auto* map = std::get_if<context::CspMap>(&security.csp);
  if (!map) {
    return std::nullopt;
  }
  context::CspMap policy = *map;
  // Nonces and script hashes are added to "script-src" only when the configuration lets that
  // directive be extended.
  if (security.may_extend("script-src")) {
    auto& script_src = policy["script-src"];
    for (const auto& n : nonces) {
      append_source(script_src, "'nonce-" + n + "'");
    }
    for (const auto& h : ctx.assets->csp_hashes(path)) {
      if (h.kind == context::CspHash::Kind::script) {
        append_source(script_src, std::string(h.source));
      }
    }
  }
  // Style hashes would go to "style-src", which stays exactly as configured.
  return context::serialize_csp(policy);
}

}  // namespace

std::expected<std::string, std::string> new_nonce() {
  std::array<std::uint8_t, 16> raw{};
  // The nonce is 16 random bytes, base64-encoded, and a failing random source is passed on as the
  // error.
  if (auto filled = base::random_bytes(raw); !filled) {
    return std::unexpected(filled.error());
  }
  return base64(raw);
}

std::expected<PageResponse, std::string> serve_page(const context::AppContext& ctx, std::string_view url_path) {
  // A trailing slash is dropped, so "/docs/" is tried as "docs", "docs.html" and
  // "docs/index.html".
  if (url_path.ends_with('/')) {
    url_path.remove_suffix(1);
  }
  std::string decoded = url::percent_decode(url_path);
  std::string name;
  // An empty path, such as "/", names the start page.
  if (decoded.empty()) {
    name = "index.html";
  } else if (decoded.starts_with('/')) {
    name = decoded.substr(1);
  } else {
    name = decoded;
  }
  // For example, "/about" tries "/about", "/about.html", "/about/index.html" and finally
  // "/index.html". That last fallback is why an unknown path gets the start page.
  const std::string candidates[] = {key_of(name), key_of(name + ".html"), key_of(name + "/index.html"),
                                    key_of("index.html")};
  for (const auto& key : candidates) {
    auto body = ctx.assets->get(key);
    if (!body) {
      continue;
    }
    PageResponse r{.path = key, .content_type = content_type_of(ctx, key), .body = std::move(*body), .csp = {}};
    if (key.ends_with(".html")) {
      auto nonces = fill_nonces(r.body);
      if (!nonces) {
        // If nonces cannot be made, the whole response fails, so the page is never served with its
        // placeholders unfilled.
        return std::unexpected(nonces.error());
      }
      r.csp = page_policy(ctx, key, *nonces);
    }
    return r;
  }
  return std::unexpected(std::string("the start page of the embedded page cannot be read"));
}

}  // namespace korvo::shell
