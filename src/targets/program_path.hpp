// Program paths as proofs and target locks compare them.
#pragma once

#include <filesystem>
#include <string>

namespace zuv {

// The path made absolute with links resolved as far as it exists, as text. Raises
// OSError when the working folder or a link cannot be read.
std::string resolved_path_text(const std::filesystem::path& path);

}  // namespace zuv
