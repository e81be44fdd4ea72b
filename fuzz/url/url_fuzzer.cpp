// Parses random input, alone and against a base, and checks that what the parser writes
// reads back as itself: the serialisation, and the components it is cut into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using korvo::url::Url;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_stable(const Url& u) {
  auto again = Url::parse(u.href());
  require(again.has_value());
  require(again->href() == u.href());
  require(again->origin().serialize() == u.origin().serialize());

  // The getters cut the serialisation without gaps.
  std::string rebuilt(u.protocol());
  if (u.has_host()) {
    rebuilt += "//";
    rebuilt += u.username();
    if (!u.password().empty()) {
      rebuilt += ':';
      rebuilt += u.password();
    }
    if (!u.username().empty() || !u.password().empty()) {
      rebuilt += '@';
    }
    rebuilt += u.host();
  } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
    rebuilt += "/.";
  }
  rebuilt += u.pathname();
  if (auto q = u.query()) {
    rebuilt += '?';
    rebuilt += *q;
  }
  if (auto f = u.fragment()) {
    rebuilt += '#';
    rebuilt += *f;
  }
  require(rebuilt == u.href());
  require(u.host() == std::string(u.hostname()) + (u.port().empty() ? "" : ":" + std::string(u.port())));
  require(u.effective_port() == (u.port_number() ? u.port_number() : korvo::url::default_port(u.scheme())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A NUL splits the input into a reference and its base.
  std::size_t split = text.find('\0');
  std::string_view input = text.substr(0, split);
  std::string_view base_text = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

  auto alone = Url::parse(input);
  if (alone) {
    check_stable(*alone);
  } else {
    require(!alone.error().name.empty());
    require(!alone.error().message().empty());
  }

  if (split == std::string_view::npos) {
    return 0;
  }
  auto base = Url::parse(base_text);
  if (!base) {
    return 0;
  }
  auto joined = Url::parse(input, &*base);
  if (joined) {
    check_stable(*joined);
    Url changed = *joined;
    changed.set_query(input);
    check_stable(changed);
    changed.set_fragment(base_text);
    check_stable(changed);
    changed.set_query(std::nullopt);
    changed.set_fragment(std::nullopt);
    check_stable(changed);
  }
  return 0;
}
