// Build-time tool: turns a page folder into one blob of Brotli-compressed files and a
// generated C++ table with a perfect-hash lookup and the script hash sources that the
// content security policy admits.
//
//   korvo-embed-page <page-folder> <out.cpp> <out.bin> <out.S>
#include "context/page_assets.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvo::context::perfect_hash;
using korvo::context::SCRIPT_NONCE_PLACEHOLDER;

namespace {

struct File {
  std::string path;  // "/index.html"
  std::string content_type;
  std::string raw;
  std::string stored;
  std::size_t offset = 0;
};

std::string content_type(const std::string& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},          {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".webmanifest", "application/manifest+json"},
      {".json", "application/json"}, {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  auto ext = fs::path(path).extension().string();
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  if (size == 0) {
    size = raw.size() + 1024;
  }
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "korvo-embed-page: compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The inline scripts of a page that carry no nonce placeholder: the policy admits them
// by their hash instead.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  const std::string lowered = lower(html);
  std::size_t pos = 0;
  while ((pos = lowered.find("<script", pos)) != std::string::npos) {
    auto tag_end = lowered.find('>', pos);
    if (tag_end == std::string::npos) {
      break;
    }
    std::string tag = lowered.substr(pos, tag_end - pos);
    auto close = lowered.find("</script", tag_end);
    if (close == std::string::npos) {
      break;
    }
    bool external = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                    tag.find("\nsrc=") != std::string::npos;
    bool nonced = html.substr(pos, tag_end - pos).find(SCRIPT_NONCE_PLACEHOLDER) != std::string::npos;
    if (!external && !nonced) {
      hashes.push_back(sha256_source(std::string_view(html).substr(tag_end + 1, close - tag_end - 1)));
    }
    pos = close;
  }
  return hashes;
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

struct Placement {
  std::uint64_t key = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::size_t> slots;  // slot -> index into the keys
};

// Builds the perfect hash: buckets of about five keys, each given the first
// displacement pair that puts all its keys into free slots; a new key is tried when a
// bucket finds none.
Placement place(const std::vector<std::string>& keys) {
  const std::size_t n = keys.size();
  const std::size_t buckets = (n + 4) / 5;
  for (std::uint64_t key = 0;; ++key) {
    std::vector<std::vector<std::size_t>> members(buckets);
    std::vector<korvo::context::PerfectHash> hashes;
    for (std::size_t i = 0; i < n; ++i) {
      hashes.push_back(perfect_hash(keys[i], key));
      members[hashes.back().g % buckets].push_back(i);
    }
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
      order[b] = b;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
    Placement p;
    p.key = key;
    p.displacements.assign(buckets, {0, 0});
    std::vector<std::size_t> slot_of(n, SIZE_MAX);
    std::vector<bool> taken(n, false);
    bool failed = false;
    for (std::size_t b : order) {
      bool placed = members[b].empty();
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          std::vector<std::size_t> slots;
          bool ok = true;
          for (std::size_t i : members[b]) {
            std::size_t s = korvo::context::displace(hashes[i], d1, d2) % n;
            if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              ok = false;
              break;
            }
            slots.push_back(s);
          }
          if (ok) {
            for (std::size_t k = 0; k < slots.size(); ++k) {
              taken[slots[k]] = true;
              slot_of[members[b][k]] = slots[k];
            }
            p.displacements[b] = {d1, d2};
            placed = true;
          }
        }
      }
      if (!placed) {
        failed = true;
        break;
      }
    }
    if (failed) {
      continue;
    }
    p.slots.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      p.slots[slot_of[i]] = i;
    }
    return p;
  }
}

void write_displacements(std::ostream& out, const std::string& name, const Placement& p) {
  out << "constexpr std::pair<std::uint32_t, std::uint32_t> " << name << "[] = {";
  for (auto [a, b] : p.displacements) {
    out << "{" << a << "u, " << b << "u}, ";
  }
  if (p.displacements.empty()) {
    out << "{0u, 0u}";  // C++ has no empty arrays; an empty table never reads it
  }
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: korvo-embed-page <page-folder> <out.cpp> <out.bin> <out.S>\n";
    return 2;
  }
  if (sodium_init() < 0) {
    return 1;
  }
  const fs::path root = argv[1];
  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    File f;
    f.path = "/" + fs::relative(entry.path(), root).generic_string();
    f.content_type = content_type(f.path);
    f.raw = read_file(entry.path());
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  if (files.empty()) {
    std::cerr << "korvo-embed-page: no files in " << root << "\n";
    return 1;
  }

  std::vector<std::string> keys;
  for (const auto& f : files) {
    keys.push_back(f.path);
  }
  const Placement placement = place(keys);

  std::ofstream bin(argv[3], std::ios::binary);
  std::size_t offset = 0;
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    File& f = files[placement.slots[slot]];
    f.stored = compress(f.raw);
    f.offset = offset;
    bin.write(f.stored.data(), static_cast<std::streamsize>(f.stored.size()));
    offset += f.stored.size();
  }
  bin.close();

  // One hash source per script, in table order; per HTML page, its inline scripts.
  std::vector<std::string> global_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const File& f = files[placement.slots[slot]];
    if (f.path.ends_with(".js")) {
      global_hashes.push_back(sha256_source(f.raw));
    }
  }
  for (const auto& f : files) {
    if (f.path.ends_with(".html")) {
      page_hashes.emplace_back(f.path, inline_script_hashes(f.raw));
    }
  }
  std::vector<std::string> page_keys;
  for (const auto& p : page_hashes) {
    page_keys.push_back(p.first);
  }
  const Placement page_placement = place(page_keys);

  std::ofstream asm_out(argv[4]);
  asm_out << "  .section .rodata\n  .global korvo_page_blob\n  .type korvo_page_blob, @object\n  .balign 16\n"
          << "korvo_page_blob:\n  .incbin " << cpp_string(fs::absolute(argv[3]).string()) << "\n"
          << "  .byte 0\n  .section .note.GNU-stack,\"\",@progbits\n";

  std::ofstream out(argv[2]);
  out << "// Generated by korvo-embed-page from the page folder; do not edit.\n"
      << "#include \"context/page_assets.hpp\"\n\n#include <cstdint>\n#include <string_view>\n#include <utility>\n\n"
      << "extern \"C\" const std::uint8_t korvo_page_blob[];\n\nnamespace {\n\nusing namespace "
         "std::string_view_literals;\n"
      << "using korvo::context::EmbeddedFile;\nusing korvo::context::EmbeddedHashes;\n\n";
  write_displacements(out, "file_displacements", placement);
  out << "const EmbeddedFile files[] = {\n";
  for (std::size_t slot = 0; slot < files.size(); ++slot) {
    const File& f = files[placement.slots[slot]];
    out << "    {" << cpp_string(f.path) << "sv, " << cpp_string(f.content_type) << "sv, {korvo_page_blob + "
        << f.offset << ", " << f.stored.size() << "}},\n";
  }
  out << "};\n\nconstexpr std::string_view global_hashes[] = {\n";
  for (const auto& h : global_hashes) {
    out << "    " << cpp_string(h) << "sv,\n";
  }
  out << "};\n\n";
  for (std::size_t i = 0; i < page_hashes.size(); ++i) {
    out << "constexpr std::string_view page_hashes_" << i << "[] = {";
    for (const auto& h : page_hashes[i].second) {
      out << cpp_string(h) << "sv, ";
    }
    out << (page_hashes[i].second.empty() ? "\"\"sv" : "") << "};\n";
  }
  write_displacements(out, "page_displacements", page_placement);
  out << "const EmbeddedHashes pages[] = {\n";
  for (std::size_t slot = 0; slot < page_hashes.size(); ++slot) {
    std::size_t i = page_placement.slots[slot];
    out << "    {" << cpp_string(page_hashes[i].first) << "sv, {page_hashes_" << i << ", "
        << page_hashes[i].second.size() << "}},\n";
  }
  out << "};\n\n}  // namespace\n\n"
      << "extern const korvo::context::EmbeddedPage korvo_embedded_page;\n"
      << "const korvo::context::EmbeddedPage korvo_embedded_page{\n"
      << "    {" << placement.key << "ull, file_displacements, files},\n"
      << "    global_hashes,\n"
      << "    {" << page_placement.key << "ull, page_displacements, pages},\n};\n";
  return 0;
}
