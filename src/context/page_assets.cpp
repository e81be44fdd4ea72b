/*
 * Serves the embedded page files: each one is stored Brotli-compressed in a table searched through
 * perfect_find with a key-seeded hash. get decompresses an entry on every call, for_each hands out
 * the stored bytes unchanged, and csp_hashes lists the hash sources for a page.
 */
#include "context/page_assets.hpp"

#include <brotli/decode.h>

namespace korvo::context {
namespace {

// Three shift-xor-multiply rounds spread every input bit over the whole result, so nearby inputs
// give unrelated outputs.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

// Folds each byte of the text into a 64-bit value seeded by key, mixes it into a, derives b from
// a, and returns a's high half, a's low half and b's low half.
PerfectHash perfect_hash(std::string_view text, std::uint64_t key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (unsigned char c : text) {
    h = (h ^ c) * 0x100000001b3ULL;
  }
  std::uint64_t a = mix(h);
  std::uint64_t b = mix(a + 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  std::size_t avail_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t buffer[16384];
  // Decodes in 16 KiB chunks, appending whatever the decoder wrote in each round, and loops only
  // while the decoder reports that its output buffer filled.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  }
  // A stream that ends early, has bytes after its end, or is malformed counts as no file.
  bool ok = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  // The decoder state is destroyed on both the success and failure paths before returning.
  BrotliDecoderDestroyInstance(state);
  if (!ok) {
    return std::nullopt;
  }
  return out;
}

const EmbeddedFile* PageAssets::find(std::string_view key) const {
  // Entries are matched on their path field.
  return perfect_find(page_.files, key, [](const EmbeddedFile& f) { return f.path; });
}

std::optional<std::vector<std::uint8_t>> PageAssets::get(std::string_view key) const {
  const EmbeddedFile* f = find(key);
  if (!f) {
    return std::nullopt;
  }
  // Decompressed on every call; a missing key and a stream that fails to decode both give none.
  return brotli_decompress(f->stored);
}

void PageAssets::for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const {
  for (const auto& f : page_.files.entries) {
    fn(f.path, f.stored);
  }
}

std::vector<CspHash> PageAssets::csp_hashes(std::string_view html_path) const {
  std::vector<CspHash> hashes;
  // The global sources come first, then the page's own, all tagged as script; a page with no entry
  // of its own gets only the global ones.
  for (auto s : page_.global_hashes) {
    hashes.push_back({CspHash::Kind::script, s});
  }
  if (auto* own = perfect_find(page_.page_hashes, html_path, [](const EmbeddedHashes& h) { return h.page; })) {
    for (auto s : own->sources) {
      hashes.push_back({CspHash::Kind::script, s});
    }
  }
  return hashes;
}

}  // namespace korvo::context
