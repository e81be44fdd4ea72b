// The update manifest as the update server sends it:
//   {"version", "notes", "pub_date", "platforms": {"<key>": {"url", "signature"}}}
// read in one place. A member of another kind than the record's reads as missing, as does
// the whole record when the text is no JSON object.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::updates {

struct Manifest {
  struct Download {
    std::optional<std::string> url;
    std::optional<std::string> signature;
  };
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // "platforms" when it is an object: its entries in the server's order.
  std::optional<std::vector<std::pair<std::string, Download>>> platforms;

  // None when `text` is no JSON object.
  static std::optional<Manifest> read(std::string_view text);

  // The entry of the first of `keys` that "platforms" holds, whatever it holds.
  const Download* entry(std::span<const std::string> keys) const;
};

}  // namespace korvo::updates
