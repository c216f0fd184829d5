// Dialogs for benchmarks of the desktop: every box is dismissed, every question
// declined and every file, text or custom prompt cancelled, so a measured step never waits.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dialogs.hpp"

namespace zuv::bench {

class SilentDialogs final : public Dialogs {
 public:
  void show_message(const Widget&, MessageIcon, std::string_view, std::string_view) override {}
  bool ask_yes_no(const Widget&, std::string_view, std::string_view) override { return false; }
  std::optional<std::string> ask_open_file(const Widget&, std::string_view,
                                           const std::vector<FileType>&) override {
    return std::nullopt;
  }
  std::optional<std::string> ask_save_file(const Widget&, std::string_view, std::string_view,
                                           std::string_view,
                                           const std::vector<FileType>&) override {
    return std::nullopt;
  }
  std::optional<std::string> ask_string(const Widget&, std::string_view, std::string_view,
                                        std::string_view) override {
    return std::nullopt;
  }
  CustomAnswer ask_custom(const Widget&, std::string_view, std::string_view,
                          const std::vector<std::string>&,
                          const std::function<CustomAnswer()>&) override {
    return std::nullopt;
  }
};

}  // namespace zuv::bench
