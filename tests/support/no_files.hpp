// An embedded page with no files, for tests that build a context without serving pages.
#pragma once

#include "context/context.hpp"

namespace korvo::testing {

class NoFiles final : public context::AssetProvider {
public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<context::CspHash> csp_hashes(std::string_view) const override { return {}; }
};

}  // namespace korvo::testing
