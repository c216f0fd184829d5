// Reading the catalog assets that come with the program.
#pragma once

#include <cstddef>
#include <filesystem>

#include "core/json_fwd.hpp"

namespace zuv {

// The whole file as UTF-8 text (strict, with universal line ends), parsed as one JSON
// document. Raises the OSError family when the file cannot be read,
// UnicodeDecodeError for bytes that are not UTF-8 and the JSON decode error for
// text that is not JSON, a leading byte-order mark included. The file is closed on
// every path.
Json read_catalog_asset(const std::filesystem::path& path);

// The row itself when it is an array of exactly `count` values. Raises ValueError
// "not enough values to unpack (expected N, got M)" / "too many values to unpack
// (expected N)" for another length and TypeError when it is not an array.
const Json& unpack_row(const Json& row, std::size_t count);

}  // namespace zuv
