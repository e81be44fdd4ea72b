// The embedded page: a table of files, each a path and its Brotli-compressed bytes,
// made at build time by tools/embed-page and looked up with a perfect hash, together
// with the script hash sources that the content security policy needs.
#pragma once

#include "context/context.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace korvo::context {

// What the page's HTML writes where a script needs a fresh nonce; the shell replaces each
// occurrence with its own nonce every time it serves the page.
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__TESSEL_SCRIPT_NONCE__";

struct EmbeddedFile {
  std::string_view path;  // "/assets/app-1a2b3c4d.js"
  std::string_view content_type;
  std::span<const std::uint8_t> stored;  // compressed bytes
};

struct EmbeddedHashes {
  std::string_view page;  // an HTML page's path
  std::span<const std::string_view> sources;
};

// A perfect-hash map: one hash of the key picks a displacement pair, which picks the one
// slot the key can be in.
template <class Entry>
struct PerfectMap {
  std::uint64_t key = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const Entry> entries;
};

struct EmbeddedPage {
  PerfectMap<EmbeddedFile> files;
  std::span<const std::string_view> global_hashes;  // apply to every page
  PerfectMap<EmbeddedHashes> page_hashes;
};

// The hash the table is built with; the generator and the lookup must agree.
struct PerfectHash {
  std::uint32_t g, f1, f2;
};
PerfectHash perfect_hash(std::string_view text, std::uint64_t key);
inline std::uint32_t displace(const PerfectHash& h, std::uint32_t d1, std::uint32_t d2) {
  return d2 + h.f1 * d1 + h.f2;  // wrapping arithmetic on purpose
}

// Finds the entry whose path (first member) equals `path`, or null.
template <class Entry, class KeyOf>
const Entry* perfect_find(const PerfectMap<Entry>& map, std::string_view path, KeyOf key_of) {
  if (map.entries.empty() || map.displacements.empty()) {
    return nullptr;
  }
  auto h = perfect_hash(path, map.key);
  auto [d1, d2] = map.displacements[h.g % map.displacements.size()];
  const Entry& e = map.entries[displace(h, d1, d2) % map.entries.size()];
  return key_of(e) == path ? &e : nullptr;
}

// The embedded page as the window shell's asset provider.
class PageAssets final : public AssetProvider {
public:
  explicit PageAssets(const EmbeddedPage& page) : page_(page) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  void for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const override;
  std::vector<CspHash> csp_hashes(std::string_view html_path) const override;

  // The file's entry, without decompressing it.
  const EmbeddedFile* find(std::string_view key) const;
  const EmbeddedPage& page() const { return page_; }

private:
  const EmbeddedPage& page_;
};

// Brotli decompression; none when the bytes are not a valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace korvo::context

// The table of the page this executable carries (generated at build time).
extern const korvo::context::EmbeddedPage korvo_embedded_page;
