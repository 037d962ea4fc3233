// The default window icon: 32 by 32 pixels of RGBA, 8 bits a channel, rows top to bottom. A
// white "V" on a rounded violet square, computed when the program is compiled, so the pixels
// live in the program image.
#pragma once

#include <array>
#include <cstdint>

namespace velloran::app {

inline constexpr std::uint32_t kIconSize = 32;

namespace detail {

// Squared distance from (px, py) to the segment (ax, ay)-(bx, by).
constexpr double segment_distance2(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  const double qx = ax + t * dx - px, qy = ay + t * dy - py;
  return qx * qx + qy * qy;
}

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> make_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> rgba{};
  constexpr double radius = 7;
  for (std::uint32_t y = 0; y < kIconSize; ++y) {
    for (std::uint32_t x = 0; x < kIconSize; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // Inside the rounded square: the distance to the inner rectangle is within the radius.
      const double cx = px < radius ? radius : (px > kIconSize - radius ? kIconSize - radius : px);
      const double cy = py < radius ? radius : (py > kIconSize - radius ? kIconSize - radius : py);
      const bool inside = (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius;
      const bool stroke = segment_distance2(px, py, 8, 8, 16, 25) <= 4.0 || segment_distance2(px, py, 24, 8, 16, 25) <= 4.0;
      std::uint8_t* p = &rgba[(y * kIconSize + x) * 4];
      if (!inside) continue;  // transparent
      p[0] = stroke ? 255 : 91;
      p[1] = stroke ? 255 : 75;
      p[2] = stroke ? 255 : 219;
      p[3] = 255;
    }
  }
  return rgba;
}

}  // namespace detail

inline constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> kDefaultWindowIcon = detail::make_icon();

}  // namespace velloran::app
