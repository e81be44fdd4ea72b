#include "context/window_icon.hpp"

#include <array>
#include <cstdint>

namespace korvo::context {
namespace {

constexpr int size = 32;

// A rounded indigo square with a white "K", drawn at compile time so that no image is
// decoded at start.
constexpr std::array<std::uint8_t, std::size_t{size} * size * 4> draw() {
  std::array<std::uint8_t, std::size_t{size} * size * 4> px{};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      auto* p = &px[static_cast<std::size_t>(y * size + x) * 4];
      // Corner rounding: radius 6.
      int cx = x < 6 ? 6 - x : (x > 25 ? x - 25 : 0);
      int cy = y < 6 ? 6 - y : (y > 25 ? y - 25 : 0);
      bool inside = cx * cx + cy * cy <= 36;
      if (!inside) {
        continue;
      }
      bool stem = x >= 9 && x <= 12 && y >= 7 && y <= 24;
      int d = y - 16;  // the two arms leave the stem's middle at 45 degrees
      bool upper = d <= 0 && x - 12 >= -d - 2 && x - 12 <= -d + 1 && x <= 23;
      bool lower = d >= 0 && x - 12 >= d - 2 && x - 12 <= d + 1 && x <= 23;
      bool glyph = stem || upper || lower;
      p[0] = glyph ? 255 : 79;
      p[1] = glyph ? 255 : 70;
      p[2] = glyph ? 255 : 229;
      p[3] = 255;
    }
  }
  return px;
}

constexpr auto pixels = draw();

}  // namespace

Icon default_window_icon() { return Icon{.width = size, .height = size, .rgba = pixels}; }

}  // namespace korvo::context
