// korvo-probe url <text> [base]: the URL as the program's parser reads it.
#include <string>

#include "probe.hpp"
#include "url/url.hpp"

namespace korvo::probe {
namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\u00";
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

std::string failure_text(const url::ParseError& e) { return std::string(e.name) + ": " + e.message(); }

int url_command(Args args) {
  if (args.empty() || args.size() > 2) {
    return usage("url");
  }
  // The base is parsed first; if it fails, the error gets a "base: " prefix and the main text is
  // never parsed.
  std::optional<url::Url> base;
  if (args.size() == 2) {
    auto parsed = url::Url::parse(args[1]);
    if (!parsed) {
      return error("base: " + failure_text(parsed.error()));
    }
    base = std::move(*parsed);
  }
  // With no base argument a null pointer is passed, so the text must parse on its own.
  auto parsed = url::Url::parse(args[0], base ? &*base : nullptr);
  if (!parsed) {
    return error(failure_text(parsed.error()));
  }
  const url::Url& u = *parsed;
  // The array order fixes the key order in the JSON output.
  const std::pair<std::string_view, std::string> fields[] = {
      {"href", u.href()},
      {"origin", u.origin().serialize()},
      {"protocol", std::string(u.protocol())},
      {"username", std::string(u.username())},
      {"password", std::string(u.password())},
      {"host", std::string(u.host())},
      {"hostname", std::string(u.hostname())},
      {"port", std::string(u.port())},
      {"pathname", std::string(u.pathname())},
      {"search", std::string(u.search())},
      {"hash", std::string(u.hash())},
  };
  std::string json = "{";
  for (const auto& [key, value] : fields) {
    // Anything past the opening brace means a field was written, so every field but the first gets
    // a leading comma.
    if (json.size() > 1) {
      json += ',';
    }
    append_json_string(json, key);
    json += ':';
    append_json_string(json, value);
  }
  json += '}';
  return ok(json);
}

const Subcommand url_registered("url", "<text> [base]", url_command);

}  // namespace
}  // namespace korvo::probe
