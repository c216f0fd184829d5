// The platform's search for a program by name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zuv::platform {

// The first program called `name` in the folders of PATH, in order. Only absolute
// PATH entries are searched: empty and relative entries are ignored and the working
// folder is never looked in, so that a program lying there cannot be picked up by
// accident. An entry qualifies when it exists, is no folder and may be executed. On
// Windows a name without one of the PATHEXT extensions is also tried with each of
// them appended. Returns the path as found (not resolved); never raises.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace zuv::platform
