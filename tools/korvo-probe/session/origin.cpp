#include "session/origin.hpp"

namespace korvo::probe {

std::string origin_of(const url::Url& page) {
  if (page.is_special()) {
    return page.origin().serialize();
  }
  // WebKit gives a registered custom scheme a tuple origin of scheme, host and port.
  if (!page.has_host() || page.hostname().empty()) {
    return "null";
  }
  return std::string(page.scheme()) + "://" + std::string(page.host());
}

}  // namespace korvo::probe
