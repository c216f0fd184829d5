// A scenario for the stand-in modules in a private folder: the script file they
// follow and the record of their calls.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "shared_files.hpp"
#include "support/test_env.hpp"

namespace zuv::testing {

class StandInScript {
 public:
  StandInScript() { write(Json::object()); }

  // Replaces the script in one step: a stand-in reading it meanwhile gets the old
  // script or the new one. The record stays.
  void write(Json script) {
    script["record"] = "calls.jsonl";
    sim::write_file_atomic(path_, json_dumps(script));
  }

  // The recorded calls, in order; a call whose line a stand-in is still writing is
  // not among them yet.
  std::vector<Json> calls() const {
    std::vector<Json> lines;
    for (const std::string& line : sim::read_whole_lines(dir_.path() / "calls.jsonl"))
      lines.push_back(json_loads(line));
    return lines;
  }

  // The recorded calls at `point`.
  std::vector<Json> calls_at(const std::string& point) const {
    std::vector<Json> found;
    for (auto& line : calls()) {
      if (line["point"] == point) found.push_back(line);
    }
    return found;
  }

  // The points of the recorded calls, in order.
  std::vector<std::string> points() const {
    std::vector<std::string> found;
    for (auto& line : calls())
      found.push_back(line["point"].get<std::string>());
    return found;
  }

  // The argument names of a recorded call, in order.
  static std::vector<std::string> names(const Json& call) {
    std::vector<std::string> found;
    for (const auto& arg : call["args"])
      found.push_back(arg[0].get<std::string>());
    return found;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "script.json";
  ScopedEnv env_{"ZUV_SIM_MODULES_SCRIPT", path_.string()};
};

}  // namespace zuv::testing
