// Runs tests/oracle/json_oracle.py on a batch of cases and returns its answers,
// one per case, so that a test compares our results with python3's byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.hpp"

namespace zuv::testing {

inline std::vector<std::string> ask_json_oracle(const std::string& mode,
                                                const std::vector<std::string>& cases) {
  namespace fs = std::filesystem;
  std::random_device rd;
  const fs::path input = fs::temp_directory_path() /
                         ("zuv-json-oracle-" + std::to_string(rd()) + std::to_string(rd()));
  {
    std::ofstream out(input, std::ios::binary);
    for (const auto& c : cases)
      out << c << '\n';
  }
  const std::string command = "python3 '" ZUV_SOURCE_DIR "/tests/oracle/json_oracle.py' " + mode +
                              " < '" + input.string() + "'";
  std::vector<std::string> answers;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::string line;
    for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
      if (c == '\n') {
        answers.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
  }
  fs::remove(input);
  EXPECT_EQ(answers.size(), cases.size()) << "the oracle did not answer every case";
  answers.resize(cases.size());
  return answers;
}

// The 16 hex digits of a double's bits, as the oracle reads and writes floats.
inline std::string double_bits_hex(double value) {
  std::uint64_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
  return buf;
}

inline std::string hex_of(std::string_view bytes) {
  return hex_lower(bytes);
}

// A text's code points in hex joined by ".", as the oracle shows texts read.
// Surrogates held in their three-byte form count as the code point they stand for.
inline std::string code_points_of(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    char buf[12];
    std::snprintf(buf, sizeof buf, "%s%x", out.empty() ? "" : ".", static_cast<unsigned>(cp));
    out += buf;
    i += n;
  }
  return out;
}

}  // namespace zuv::testing
