/*
 * Reads an update manifest from JSON text into optional fields, through tables that map keys to
 * member pointers. Wrongly typed or absent members stay empty. It also finds the download entry
 * for the first matching platform key.
 */
#include "updates/manifest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace korvo::updates {
namespace {

using Text = std::optional<std::string>;

// The record's text members and the download's, by key.
constexpr std::array<std::pair<std::string_view, Text Manifest::*>, 3> manifest_texts{{
    {"version", &Manifest::version},
    {"notes", &Manifest::notes},
    {"pub_date", &Manifest::pub_date},
}};
constexpr std::array<std::pair<std::string_view, Text Manifest::Download::*>, 2> download_texts{{
    {"url", &Manifest::Download::url},
    {"signature", &Manifest::Download::signature},
}};

// Only string values are taken; a member whose value has another type keeps its empty state.
template <typename Record, typename Fields>
void read_texts(const nlohmann::json& object, Record& record, const Fields& fields) {
  for (const auto& [key, member] : fields) {
    if (auto found = object.find(key); found != object.end() && found->is_string()) {
      record.*member = found->template get<std::string>();
    }
  }
}

}  // namespace

std::optional<Manifest> Manifest::read(std::string_view text) {
  // With exceptions off, a parse error yields a discarded value instead of throwing.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return std::nullopt;
  }
  Manifest manifest;
  read_texts(json, manifest, manifest_texts);
  if (auto platforms = json.find("platforms"); platforms != json.end() && platforms->is_object()) {
    // An empty "platforms" object still yields a present but empty list.
    auto& entries = manifest.platforms.emplace();
    for (const auto& [key, value] : platforms->items()) {
      Download download;
      // A platform whose value is no object is still listed, with both download fields empty.
      if (value.is_object()) {
        read_texts(value, download, download_texts);
      }
      entries.emplace_back(key, std::move(download));
    }
  }
  return manifest;
}

const Manifest::Download* Manifest::entry(std::span<const std::string> keys) const {
  if (!platforms) {
    return nullptr;
  }
  // The order of `keys` decides, not the server's: with keys {a, b}, a is returned whenever both
  // exist.
  for (const auto& key : keys) {
    auto found = std::find_if(platforms->begin(), platforms->end(), [&](const auto& e) { return e.first == key; });
    if (found != platforms->end()) {
      return &found->second;
    }
  }
  return nullptr;
}

}  // namespace korvo::updates
