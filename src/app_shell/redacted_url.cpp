#include "app_shell/app_shell.hpp"

namespace korvo::app_shell {

std::string redacted_url(const url::Url& url) {
  std::string out(url.protocol());
  if (url.has_host()) {
    out += "//";
    out += url.host();
  } else if (!url.has_opaque_path() && url.pathname().starts_with("//")) {
    // Without it the path would read as a host, as the standard's serialiser knows.
    out += "/.";
  }
  out += url.pathname();
  return out;
}

std::string redacted_url(std::string_view text) {
  if (auto parsed = url::Url::parse(text)) {
    return redacted_url(*parsed);
  }
  return std::string(text.substr(0, text.find_first_of("?#")));
}

}  // namespace korvo::app_shell
