/*
 * Loads a cookie list from a JSON file at the start and saves it back in the same shape at the
 * end. Reading fails as a whole on an unreadable file, a document that is not an array, or an
 * entry that is not an object. Writing builds the whole text in memory and hands it to an atomic
 * file write through a sibling ".tmp" path.
 */
#include "session/cookie_file.hpp"

#include "base/files.hpp"

#include <nlohmann/json.hpp>

#include <fstream>

namespace korvo::probe {

std::expected<std::vector<shell::Cookie>, std::string> read_cookie_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    return std::unexpected("cannot read " + path.string());
  }
  // With exceptions off, malformed JSON yields a discarded value, which is not an array, so it
  // gets the same error as a wrong shape.
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_array()) {
    return std::unexpected(path.string() + ": expected a JSON array of cookies");
  }
  std::vector<shell::Cookie> cookies;
  for (const auto& c : doc) {
    if (!c.is_object()) {
      return std::unexpected(path.string() + ": expected a JSON array of cookies");
    }
    shell::Cookie cookie;
    // Missing keys take defaults: empty strings, false flags and path "/".
    cookie.name = c.value("name", "");
    cookie.value = c.value("value", "");
    cookie.domain = c.value("domain", "");
    cookie.path = c.value("path", "/");
    // An expires that is absent or not a number leaves the cookie without one: a session cookie,
    // written back as null.
    if (c.contains("expires") && c["expires"].is_number()) {
      cookie.expires = c["expires"].get<std::int64_t>();
    }
    cookie.secure = c.value("secure", false);
    cookie.http_only = c.value("httpOnly", false);
    cookie.same_site = c.value("sameSite", "");
    cookies.push_back(std::move(cookie));
  }
  return cookies;
}

std::expected<void, std::string> write_cookie_file(const std::filesystem::path& path,
                                                   const std::vector<shell::Cookie>& cookies) {
  // The keys in the order the file form lists them.
  auto doc = nlohmann::ordered_json::array();
  for (const auto& c : cookies) {
    doc.push_back({{"name", c.name},
                   {"value", c.value},
                   {"domain", c.domain},
                   {"path", c.path},
                   {"expires", c.expires ? nlohmann::ordered_json(*c.expires) : nlohmann::ordered_json(nullptr)},
                   {"secure", c.secure},
                   {"httpOnly", c.http_only},
                   {"sameSite", c.same_site}});
  }
  // Cookie values need not be UTF-8; replacing what is not keeps the file readable JSON.
  std::string text = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  auto temp = path;
  temp += ".tmp";
  auto written = base::write_file_atomic(path, temp, text, base::StemFile::foreign, base::private_file);
  if (!written) {
    return std::unexpected("cannot write the cookies back: " + written.error().text());
  }
  return {};
}

}  // namespace korvo::probe
