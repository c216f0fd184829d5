// The run log of the main window's lower pane: every line a worker or the window
// reports, each stamped with the local time, with a filter that shows all streams
// or the lines of one stream.
//
// The log keeps its newest 20,000 lines. Lines reach the Text widget once per turn
// of the event loop (on the next idle callback, before Tk draws), however many
// were appended in between: a burst of queued events costs one insert per 64 KiB
// of text and at most one delete, not one each. The Text is read-only to the user.
//
// Tk thread only; a RunLog must not outlive its TkApp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/tk_app.hpp"
#include "gui/tk_variable.hpp"
#include "gui/tk_widget.hpp"

namespace zuv {

// One entry of the run log's stream filter: a label and the stream it shows (none:
// all streams).
struct LogFilterChoice {
  std::string label;
  std::optional<std::int64_t> stream;
  friend bool operator==(const LogFilterChoice&, const LogFilterChoice&) = default;
};

class RunLog {
 public:
  static constexpr std::size_t kMaxLines = 20000;
  static constexpr std::string_view kAllStreams = "All streams";

  // Gives the stamp put before each line, "HH:MM:SS" without brackets.
  using Clock = std::function<std::string()>;
  // The default: the wall clock in the machine's local time zone. It formats once
  // per second of wall time (asking the time zone costs a file lookup), so a change
  // of zone shows from the next second.
  static Clock local_clock();

  // Builds the log's widgets in a new frame below `parent` (a filter combobox with
  // "All streams" above a Text with its scroll bar); the frame is not placed (see
  // frame()). Raises TclError when Tk refuses a widget.
  explicit RunLog(const Widget& parent, Clock clock = local_clock());
  // Cancels the pending insert and destroys the frame when it still exists.
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // The frame that holds the log's widgets, for the caller to pack or grid.
  const Widget& frame() const noexcept { return frame_; }
  const Widget& text_widget() const noexcept { return text_; }
  const Widget& filter_combo() const noexcept { return combo_; }
  TkVariable& filter_var() noexcept { return filter_var_; }

  // Appends `line`, prefixed with "[HH:MM:SS] ", to the history with its stream
  // (none: a general line), dropping the oldest line beyond kMaxLines. It is shown
  // when the filter shows all streams or `stream`; a general line only in the view
  // of all streams. The Text receives it on the next idle callback (flush()).
  void append(std::string_view line, std::optional<std::int64_t> stream = std::nullopt);

  // Rebuilds the filter's choices: "All streams" first, then `streams` (stream
  // number and label, in order). Only when they differ from the stored choices are
  // they stored and the combobox's values set. When the filtered stream is no
  // longer among them the filter falls back to all streams and the log is drawn
  // again. Finally the filter variable is set to the filtered stream's label.
  void refresh_choices(const std::vector<std::pair<std::int64_t, std::string>>& streams);

  // Shows the lines of `stream` (none: all streams) and draws the log again.
  void set_filter(std::optional<std::int64_t> stream);
  // Fills the Text again from the history, under the current filter.
  void redraw();
  // Writes the lines waiting for the Text now (normally done on idle).
  void flush();

  const std::vector<LogFilterChoice>& choices() const noexcept { return choices_; }
  std::optional<std::int64_t> filter() const noexcept { return filter_; }
  // History lines as stored (with their stamps), oldest first.
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> history() const;

 private:
  struct Entry {
    std::string text;  // the stamped line
    std::optional<std::int64_t> stream;
    std::size_t rows;  // Text lines it takes (a line may hold line breaks)
  };

  bool visible(const Entry& entry) const noexcept;
  void drop_oldest();
  void schedule_flush();
  void on_filter_selected();

  TkApp& app_;
  Clock clock_;
  Widget frame_;
  Widget combo_;
  Widget text_;
  Widget scrollbar_;
  TkVariable filter_var_;

  std::vector<LogFilterChoice> choices_;
  std::optional<std::int64_t> filter_;

  std::deque<Entry> history_;
  std::uint64_t first_seq_ = 0;      // sequence number of history_.front()
  std::uint64_t unwritten_seq_ = 0;  // first line not yet considered for the Text
  std::size_t trim_rows_ = 0;        // rows to delete from the Text's top at the next flush
  std::optional<TkApp::TimerId> flush_timer_;
  // Tells the widgets' closures whether this object still exists.
  std::shared_ptr<RunLog*> self_;
};

}  // namespace zuv
