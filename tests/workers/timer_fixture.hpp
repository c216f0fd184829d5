// A timer registry in a fresh folder with a wall clock the test sets by hand and
// the warnings it logs collected.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/scoped_temp_dir.hpp"
#include "workers/timer_registry.hpp"

namespace zuv::testing {

// One timer snapshot row.
inline Json timer_row(Json source_id, Json remaining_seconds) {
  return Json{{"source_id", std::move(source_id)}, {"remaining_seconds", remaining_seconds}};
}

class TimerRegistryTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "autonomous" / "stream-3.json"; }

  std::unique_ptr<EventRegistry> open(std::int64_t index = 3) {
    EventRegistryOptions options;
    options.clock = [this] {
      const std::lock_guard<std::mutex> guard(mutex_);
      return now_;
    };
    options.warn = [this](const std::string& line) {
      const std::lock_guard<std::mutex> guard(mutex_);
      warnings_.push_back(line);
    };
    return std::make_unique<EventRegistry>(index, file(), std::move(options));
  }

  void set_now(double now) {
    const std::lock_guard<std::mutex> guard(mutex_);
    now_ = now;
  }

  std::vector<std::string> warnings() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return warnings_;
  }

  // The names in the registry's folder other than its file.
  std::vector<std::string> set_aside_names() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(file().parent_path())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path()))
      if (entry.path() != file()) names.push_back(entry.path().filename().string());
    return names;
  }

  void write_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    spit(file(), text);
  }
  std::string file_text() const { return slurp(file()); }

  ScopedTempDir dir_;
  std::mutex mutex_;
  double now_ = 1000.0;
  std::vector<std::string> warnings_;
};

}  // namespace zuv::testing
