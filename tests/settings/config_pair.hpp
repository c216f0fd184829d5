// Settings and accounts contents whose every byte depends on a generation
// number, so a test can tell a whole pair of one generation from a mixture.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zuv::testing {

// One file's JSON text for a generation ("settings" or "accounts").
inline std::string pair_content(const std::string& file, long generation) {
  std::string filler;
  // Sizes differ between generations, so a torn write also shows in the length.
  const std::size_t size = 20000 + static_cast<std::size_t>(generation % 5) * 3001;
  for (std::size_t i = 0; i < size; ++i) {
    filler += static_cast<char>('a' + (static_cast<std::size_t>(generation) * 31 + i) % 26);
  }
  return "{\n  \"file\": \"" + file + "\",\n  \"generation\": " + std::to_string(generation) +
         ",\n  \"filler\": \"" + filler + "\"\n}\n";
}

// The generation whose content for `file` the bytes are exactly, or none.
inline std::optional<long> pair_generation(const std::string& file, const std::string& data) {
  const std::string head = "{\n  \"file\": \"" + file + "\",\n  \"generation\": ";
  if (data.rfind(head, 0) != 0) return std::nullopt;
  try {
    const long generation = std::stol(data.substr(head.size()));
    if (pair_content(file, generation) == data) return generation;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace zuv::testing
