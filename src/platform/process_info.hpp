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

// How much of the running process is in memory now (its resident set), in bytes.
// Raises OSError when the system does not tell.
std::int64_t resident_memory_bytes();

// The running process's threads, the calling one included. Raises OSError when
// the system does not tell.
std::int64_t thread_count();

// The running process's children that have not been waited for (running or not).
// Raises OSError when the system does not tell.
std::int64_t child_process_count();

// The running process's open descriptors (files, sockets, pipes), counted while
// none of them is being listed. Raises OSError when the system does not tell.
std::int64_t open_descriptor_count();

}  // namespace zuv::platform
