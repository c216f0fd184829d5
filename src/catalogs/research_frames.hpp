// Measured centres of the technology nodes in every view of a scrolled College
// tree, for the game modules that tap research nodes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogs/ordered_map.hpp"
#include "core/json_fwd.hpp"

namespace zuv {

// A screen point in pixels, x to the right, y downward.
struct ScreenPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// One view of a tree: technology id -> node centre, in the stored order.
using FrameNodes = OrderedMap<std::string_view, ScreenPoint>;

// Category id -> its views, frame 0 at the top of the tree, each following one
// scrolled further down. Built on first use, never changed; any thread may read it.
const OrderedMap<std::string_view, std::vector<FrameNodes>>& FRAME_NODES();

// The node centres of one view. Never fails: a category that is not one of the
// five, or an index outside 0 <= index < frames, gives an empty mapping. The
// returned mapping is shared and read-only.
const FrameNodes& frame_nodes(std::string_view category, std::int64_t frame_index);
// A truth value is not an index: always the empty mapping.
const FrameNodes& frame_nodes(std::string_view category, bool frame_index);
// For indexes that arrive as data: only a JSON integer counts as an index.
const FrameNodes& frame_nodes(std::string_view category, const Json& frame_index);

}  // namespace zuv
