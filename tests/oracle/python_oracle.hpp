// Asks python3 (tests/oracle/pyoracle.py) the same questions the C++ code
// answers, in one batch per call, so that tests compare byte for byte.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.hpp"

namespace zuv::testing {

struct OracleAnswer {
  bool ok = false;
  std::vector<std::string> fields;  // the value(s) when ok
  std::string error;                // the exception's text when not ok
};

struct OracleRequest {
  std::string op;
  std::vector<std::string> args;  // raw bytes; the oracle decodes text args as UTF-8
};

namespace oracle_detail {

inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

}  // namespace oracle_detail

// Runs every request through python3 and returns the answers in order.
// Throws std::runtime_error when python3 cannot be run or answers short.
inline std::vector<OracleAnswer> ask_python(const std::vector<OracleRequest>& requests) {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/zuv_oracle_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  {
    std::ofstream in(path, std::ios::binary);
    for (const auto& r : requests) {
      in << r.op;
      for (const auto& a : r.args)
        in << '\t' << hex_lower(a);
      in << '\n';
    }
  }
  const std::string command =
      "python3 '" ZUV_SOURCE_DIR "/tests/oracle/pyoracle.py' '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    unlink(path.c_str());
    throw std::runtime_error("cannot run python3");
  }
  std::string output;
  char buf[65536];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
    output.append(buf, n);
  const int status = pclose(pipe);
  unlink(path.c_str());
  if (status != 0) throw std::runtime_error("python3 oracle failed");

  std::vector<OracleAnswer> answers;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line(output.data() + start, end - start);
    std::vector<std::string_view> parts;
    for (std::size_t p = 0;;) {
      const std::size_t tab = line.find('\t', p);
      parts.push_back(line.substr(p, tab == std::string_view::npos ? line.npos : tab - p));
      if (tab == std::string_view::npos) break;
      p = tab + 1;
    }
    OracleAnswer answer;
    answer.ok = parts[0] == "ok";
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (answer.ok) {
        answer.fields.push_back(oracle_detail::from_hex(parts[i]));
      } else {
        answer.error = oracle_detail::from_hex(parts[i]);
      }
    }
    answers.push_back(std::move(answer));
    start = end + 1;
  }
  if (answers.size() != requests.size()) throw std::runtime_error("python3 oracle answered short");
  return answers;
}

// One request, one answer.
inline OracleAnswer ask_python(OracleRequest request) {
  std::vector<OracleRequest> one;
  one.push_back(std::move(request));
  return ask_python(one).front();
}

}  // namespace zuv::testing
