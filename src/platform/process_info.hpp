// Facts about the running process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zuv::platform {

// The running executable's path with links resolved. Raises OSError when unknown.
std::filesystem::path executable_path();

// The running process's id.
std::int64_t current_process_id() noexcept;

// Names the calling thread for debuggers and process listings; the system keeps at
// most 15 bytes (cut at a character boundary here). Failures are ignored: a name
// is only a help.
void set_current_thread_name(std::string_view name) noexcept;

}  // namespace zuv::platform
