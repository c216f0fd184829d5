// The one seam through which windows ask the user: message boxes, yes/no
// questions, file dialogs and the string prompt. Production uses TkDialogs; tests
// put an answering stand-in in its place.
//
// Every call is modal: it returns when the user has answered, running a nested
// event loop meanwhile (timers keep firing); TkDialogs' boxes keep the keys while
// open, taking the focus back from a window behind them (see ModalFocus). Call on
// the Tk thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/tk_widget.hpp"

namespace zuv {

enum class MessageIcon { info, warning, error };

// One entry of a file dialog's type list: ("JSON files", "*.json").
struct FileType {
  std::string label;
  std::string pattern;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A message box with one OK button.
  virtual void show_message(const Widget& parent, MessageIcon icon, std::string_view title,
                            std::string_view message) = 0;
  // A question box with Yes and No; true for Yes.
  virtual bool ask_yes_no(const Widget& parent, std::string_view title,
                          std::string_view message) = 0;
  // A question box with Yes and No whose default button is No; true for Yes.
  // Without an override it is an ordinary yes/no question.
  virtual bool ask_yes_no_default_no(const Widget& parent, std::string_view title,
                                     std::string_view message) {
    return ask_yes_no(parent, title, message);
  }
  // A question box with Yes, No and Cancel: true for Yes, false for No, no value
  // for Cancel (closing the box counts as Cancel). Without an override it is a
  // yes/no question.
  virtual std::optional<bool> ask_yes_no_cancel(const Widget& parent, std::string_view title,
                                                std::string_view message) {
    return ask_yes_no(parent, title, message);
  }
  // A question box with Yes and No that never outlives what it asks: `current`
  // gives the question as it stands, or no value once there is nothing left to
  // ask. It is called before the box opens and every kLiveQuestionCheckMs while it
  // is open; the box then shows the new text, or goes by itself. True for Yes;
  // false for No (Escape, closing the box, or its dismissal); no value when it went
  // by itself or was never needed. Raises what `current` raises, once the box is
  // gone. Without an override it is an ordinary yes/no question with the text of
  // its opening.
  using LiveQuestion = std::function<std::optional<std::string>()>;
  static constexpr int kLiveQuestionCheckMs = 100;
  virtual std::optional<bool> ask_yes_no_live(const Widget& parent, std::string_view title,
                                              const LiveQuestion& current) {
    const std::optional<std::string> text = current();
    if (!text) return std::nullopt;
    return ask_yes_no(parent, title, *text);
  }
  // The open-file dialog; no value when cancelled.
  virtual std::optional<std::string> ask_open_file(const Widget& parent, std::string_view title,
                                                   const std::vector<FileType>& types) = 0;
  // The Save-As dialog; `default_extension` is added to a name typed without one.
  // No value when cancelled.
  virtual std::optional<std::string> ask_save_file(const Widget& parent, std::string_view title,
                                                   std::string_view initial_file,
                                                   std::string_view default_extension,
                                                   const std::vector<FileType>& types) = 0;
  // A prompt with one entry holding `initial`, OK and Cancel: the entry's text on OK
  // (Return), no value on Cancel, Escape or closing the window.
  virtual std::optional<std::string> ask_string(const Widget& parent, std::string_view title,
                                                std::string_view prompt,
                                                std::string_view initial) = 0;

  // A modal window of a component's own, named by `kind` and described by
  // `question` (the words its stand-ins need): `open` shows it and returns its
  // answer once it is closed (no value: cancelled). Stand-ins answer in its place.
  using CustomAnswer = std::optional<std::vector<std::string>>;
  virtual CustomAnswer ask_custom(const Widget& parent, std::string_view kind,
                                  std::string_view title, const std::vector<std::string>& question,
                                  const std::function<CustomAnswer()>& open) {
    (void)parent;
    (void)kind;
    (void)title;
    (void)question;
    return open();
  }
};

// Tk's own dialogs (tk_messageBox, tk_getOpenFile, tk_getSaveFile, called by name)
// and grabbed modal Toplevels for the string prompt and the live question.
class TkDialogs final : public Dialogs {
 public:
  void show_message(const Widget& parent, MessageIcon icon, std::string_view title,
                    std::string_view message) override;
  bool ask_yes_no(const Widget& parent, std::string_view title, std::string_view message) override;
  bool ask_yes_no_default_no(const Widget& parent, std::string_view title,
                             std::string_view message) override;
  std::optional<bool> ask_yes_no_cancel(const Widget& parent, std::string_view title,
                                        std::string_view message) override;
  // A grabbed modal Toplevel of its own (Tk's box cannot be told to change or go),
  // with the keys of Tk's box: Return answers the focused button (Yes, the
  // default, when the focus is elsewhere), Escape is No, Tab moves between the
  // buttons, Alt+Y and Alt+N press them; the focus goes back where it was.
  std::optional<bool> ask_yes_no_live(const Widget& parent, std::string_view title,
                                      const LiveQuestion& current) override;
  std::optional<std::string> ask_open_file(const Widget& parent, std::string_view title,
                                           const std::vector<FileType>& types) override;
  std::optional<std::string> ask_save_file(const Widget& parent, std::string_view title,
                                           std::string_view initial_file,
                                           std::string_view default_extension,
                                           const std::vector<FileType>& types) override;
  std::optional<std::string> ask_string(const Widget& parent, std::string_view title,
                                        std::string_view prompt, std::string_view initial) override;

  // The window class of the string prompt, by which tests find it.
  static constexpr std::string_view kPromptClass = "ZuvPrompt";
  // The window class of the live question (ask_yes_no_live).
  static constexpr std::string_view kLiveQuestionClass = "ZuvQuestion";
};

}  // namespace zuv
