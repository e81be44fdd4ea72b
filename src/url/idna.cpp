// Domain to ASCII for names that need IDNA: UTS #46 ToASCII with the standard's
// options (non-transitional, joiners and bidi checked, STD3 rules, hyphens and DNS
// lengths not checked). ICU's UTS #46 engine takes exactly these options and is the one
// the webview itself uses, so both read an international name alike.
#include <unicode/uidna.h>

#include "url/internal.hpp"

namespace korvo::url::detail {
namespace {

const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Checks that the standard leaves out: hyphen positions and DNS lengths.
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

std::expected<std::string, std::string_view> domain_to_ascii_idna(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) {
    return std::unexpected(std::string_view("domain-to-ASCII"));
  }
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) {
      return std::unexpected(std::string_view("domain-to-ASCII"));
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::unexpected(std::string_view("domain-to-ASCII"));
}

}  // namespace korvo::url::detail
