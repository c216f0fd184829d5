// A cheap, deterministic screen image as a PNG file.
#pragma once

#include <string>

namespace zuv::sim {

// An 8-bit RGBA PNG of width x height: a gradient, the same for the same size.
[[nodiscard]] std::string screen_png(int width, int height);

}  // namespace zuv::sim
