// Contents whose every byte depends on a generation number, so a test can tell
// a whole file of one generation from a mixture of two.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zuv::testing {

inline std::string generation_content(long generation) {
  std::string out = "generation " + std::to_string(generation) + "\n";
  // Sizes differ between generations, so a torn write also shows in the length.
  const std::size_t filler = 20000 + static_cast<std::size_t>(generation % 7) * 3001;
  for (std::size_t i = 0; i < filler; ++i) {
    out += static_cast<char>('a' + (static_cast<std::size_t>(generation) * 31 + i) % 26);
  }
  out += "\nend " + std::to_string(generation) + "\n";
  return out;
}

// The generation whose content the bytes are exactly, or none.
inline std::optional<long> parse_generation(const std::string& data) {
  const std::string head = "generation ";
  if (data.rfind(head, 0) != 0) return std::nullopt;
  const auto eol = data.find('\n');
  if (eol == std::string::npos) return std::nullopt;
  try {
    const long generation = std::stol(data.substr(head.size(), eol - head.size()));
    if (generation_content(generation) == data) return generation;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace zuv::testing
