// Reading the Windows registry. Systems without a registry answer every read with
// nothing, as for a key that cannot be opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zuv::platform {

enum class RegistryRoot { current_user, local_machine };

// The names of the subkeys of `key` (a path such as "SOFTWARE\Microsoft\..."),
// counted once when the key is opened; none when it cannot be opened or counted. A
// subkey whose name cannot be read is left out. Opens the key for reading only and
// closes it before returning; never raises.
std::optional<std::vector<std::string>> registry_subkeys(RegistryRoot root, const std::string& key);

// The text form of the value `name` of `key` (stored text unchanged, environment
// references not expanded; a number in decimal); none when the key cannot be opened
// or the value is missing or unreadable. Never raises.
std::optional<std::string> registry_value_text(RegistryRoot root, const std::string& key,
                                               const std::string& name);

}  // namespace zuv::platform
