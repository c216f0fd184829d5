// The dialog seam answered by the test: every question is recorded, and answered
// from the answers queued beforehand (a question without one fails the test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/dialogs.hpp"

namespace zuv::testing {

class ScriptedDialogs final : public Dialogs {
 public:
  struct Asked {
    // "info", "warning", "error", "yes_no", "yes_no_default_no", "yes_no_cancel",
    // "yes_no_live", "open", "save", "string", "custom"
    std::string kind;
    std::string parent;
    std::string title;
    std::string text;                   // message, prompt, or initial file name
    std::vector<std::string> question;  // a custom dialog's words; a live question's texts
  };

  // Answers for the next yes/no questions and for the next file and string asks
  // (no value: cancelled).
  std::deque<bool> yes_no_answers;
  // Answers for the next yes/no/cancel questions (no value: Cancel).
  std::deque<std::optional<bool>> yes_no_cancel_answers;
  std::deque<std::optional<std::string>> text_answers;
  std::vector<Asked> asked;
  // Answers for the next custom dialogs (no value: cancelled), and what happens
  // while one is open (before it answers), as a nested event loop would allow.
  std::deque<CustomAnswer> custom_answers;
  std::function<void()> while_custom_open;
  // What the user does while a live question is open: called with its text now,
  // first as it opens and then every 20 ms while the event loop runs (as the open
  // box lets timers and the event pump run); a value answers it. Without it, a live
  // question is answered at once from `yes_no_answers`.
  std::function<std::optional<bool>(const std::string& text)> while_live_open;

  void show_message(const Widget& parent, MessageIcon icon, std::string_view title,
                    std::string_view message) override {
    const char* kind = icon == MessageIcon::error     ? "error"
                       : icon == MessageIcon::warning ? "warning"
                                                      : "info";
    asked.push_back({kind, parent.path(), std::string(title), std::string(message)});
  }
  bool ask_yes_no(const Widget& parent, std::string_view title, std::string_view message) override {
    asked.push_back({"yes_no", parent.path(), std::string(title), std::string(message)});
    if (yes_no_answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << message;
      return false;
    }
    const bool answer = yes_no_answers.front();
    yes_no_answers.pop_front();
    return answer;
  }
  // Recorded as "yes_no_default_no"; answered from `yes_no_answers`.
  bool ask_yes_no_default_no(const Widget& parent, std::string_view title,
                             std::string_view message) override {
    const bool answer = ask_yes_no(parent, title, message);
    asked.back().kind = "yes_no_default_no";
    return answer;
  }
  std::optional<bool> ask_yes_no_cancel(const Widget& parent, std::string_view title,
                                        std::string_view message) override {
    asked.push_back({"yes_no_cancel", parent.path(), std::string(title), std::string(message)});
    if (yes_no_cancel_answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << message;
      return std::nullopt;
    }
    const std::optional<bool> answer = yes_no_cancel_answers.front();
    yes_no_cancel_answers.pop_front();
    return answer;
  }
  // Recorded as "yes_no_live" with the text it opened with; `question` holds every
  // text it showed, in order. No value when the program withdrew it (`current` gave
  // none), or never needed it (then nothing is recorded).
  std::optional<bool> ask_yes_no_live(const Widget& parent, std::string_view title,
                                      const LiveQuestion& current) override {
    std::optional<std::string> text = current();
    if (!text) return std::nullopt;
    asked.push_back({"yes_no_live", parent.path(), std::string(title), *text, {*text}});
    const std::size_t at = asked.size() - 1;
    if (!while_live_open) {
      if (yes_no_answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << *text;
        return false;
      }
      const bool answer = yes_no_answers.front();
      yes_no_answers.pop_front();
      return answer;
    }
    TkApp& app = parent.app();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      if (const std::optional<bool> answer = while_live_open(*text)) return answer;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the question stayed open: " << *text;
        return false;
      }
      bool ticked = false;
      const TkApp::TimerId tick = app.after(20, [&] { ticked = true; });
      app.run_until([&] { return ticked; });
      app.after_cancel(tick);
      if (!app.root_exists()) return false;
      text = current();
      if (!text) return std::nullopt;
      if (*text != asked[at].question.back()) asked[at].question.push_back(*text);
    }
  }
  std::optional<std::string> ask_open_file(const Widget& parent, std::string_view title,
                                           const std::vector<FileType>&) override {
    asked.push_back({"open", parent.path(), std::string(title), ""});
    return next_text();
  }
  std::optional<std::string> ask_save_file(const Widget& parent, std::string_view title,
                                           std::string_view initial_file, std::string_view,
                                           const std::vector<FileType>&) override {
    asked.push_back({"save", parent.path(), std::string(title), std::string(initial_file)});
    return next_text();
  }
  std::optional<std::string> ask_string(const Widget& parent, std::string_view title,
                                        std::string_view prompt, std::string_view) override {
    asked.push_back({"string", parent.path(), std::string(title), std::string(prompt)});
    return next_text();
  }
  CustomAnswer ask_custom(const Widget& parent, std::string_view kind, std::string_view title,
                          const std::vector<std::string>& question,
                          const std::function<CustomAnswer()>&) override {
    asked.push_back({"custom", parent.path(), std::string(title), std::string(kind), question});
    if (while_custom_open) while_custom_open();
    if (custom_answers.empty()) {
      ADD_FAILURE() << "unexpected dialog: " << kind;
      return std::nullopt;
    }
    CustomAnswer answer = custom_answers.front();
    custom_answers.pop_front();
    return answer;
  }

 private:
  std::optional<std::string> next_text() {
    if (text_answers.empty()) {
      ADD_FAILURE() << "unexpected file or text question";
      return std::nullopt;
    }
    std::optional<std::string> answer = text_answers.front();
    text_answers.pop_front();
    return answer;
  }
};

}  // namespace zuv::testing
