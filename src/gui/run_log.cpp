/*
 * Keeps a bounded history of time-stamped lines and shows the ones that pass the stream filter in
 * a read-only Tk Text. Appending only stores the line and asks for one idle callback; flush then
 * writes the waiting lines together. Entries are numbered in sequence: first_seq_ is the oldest
 * one kept and unwritten_seq_ the first one flush has not handled, and it never falls behind
 * first_seq_. Changing the filter redraws the Text from the history, so lines hidden earlier come
 * back.
 */
#include "gui/run_log.hpp"

#include <algorithm>
#include <chrono>

#include "gui/gui_theme.hpp"
#include "platform/local_time.hpp"

namespace zuv {

namespace {

// Counts the Text lines an entry takes up, not wrapped screen rows: "a\nb" gives 2. drop_oldest
// relies on this to remove whole entries.
std::size_t rows_of(std::string_view text) {
  return 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

constexpr std::size_t kInsertBlockBytes = std::size_t{64} * 1024;

std::string text_index(std::size_t line) {
  return std::to_string(line) + ".0";
}

}  // namespace

// The closure keeps the last second and its formatted stamp, so a burst of lines within one second
// formats the time once. Starting at -1 makes the first call format.
RunLog::Clock RunLog::local_clock() {
  return [second = std::int64_t{-1}, stamp = std::string()]() mutable {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    if (whole != second) {
      stamp = format_local_time(static_cast<double>(whole), "%H:%M:%S");
      second = whole;
    }
    return stamp;
  };
}

RunLog::RunLog(const Widget& parent, Clock clock)
    : app_(parent.app()),
      clock_(std::move(clock)),
      frame_(Widget::create(parent, "ttk::frame", {{"-style", "Panel.TFrame"}})),
      combo_(Widget::create(frame_, "ttk::combobox")),
      text_(Widget::create(frame_, "text")),
      scrollbar_(Widget::create(frame_, "ttk::scrollbar", {{"-orient", "vertical"}})),
      filter_var_(app_, TclObj(kAllStreams)),
      choices_{{std::string(kAllStreams), std::nullopt}},
      self_(std::make_shared<RunLog*>(this)) {
  combo_.configure({{"-state", "readonly"},
                    {"-width", 34},
                    {"-style", "Profile.TCombobox"},
                    {"-values", TclObj::list({TclObj(kAllStreams)})},
                    {"-textvariable", filter_var_}});
  // A disabled Text ignores inserts and deletes from the program as well as from the user, which
  // is why flush and redraw switch the state around their changes.
  text_.configure({{"-height", 10},
                   {"-wrap", "word"},
                   {"-state", "disabled"},
                   {"-background", gui_theme::ROW_DARK},
                   {"-foreground", gui_theme::TEXT_MAIN},
                   {"-relief", "flat"},
                   {"-borderwidth", 0},
                   {"-highlightthickness", 0},
                   {"-font", TclObj::list({"Consolas", 9})},
                   {"-yscrollcommand", TclObj::list({scrollbar_.path(), "set"})}});
  scrollbar_.configure({{"-command", TclObj::list({text_.path(), "yview"})}});
  combo_.grid({{"-row", 0}, {"-column", 0}, {"-sticky", "w"}, {"-pady", TclObj::list({0, 4})}});
  text_.grid({{"-row", 1}, {"-column", 0}, {"-sticky", "nsew"}});
  scrollbar_.grid({{"-row", 1}, {"-column", 1}, {"-sticky", "ns"}});
  app_.call({"grid", "rowconfigure", frame_.path(), 1, "-weight", 1});
  app_.call({"grid", "columnconfigure", frame_.path(), 0, "-weight", 1});

  // Callbacks hold a weak pointer to this small shared cell, not the log itself. Once the
  // destructor resets the cell, a late callback finds nothing and returns.
  const std::weak_ptr<RunLog*> self = self_;
  combo_.bind("<<ComboboxSelected>>", [self](const TkEvent&) {
    if (const auto log = self.lock()) (*log)->on_filter_selected();
  });
}

RunLog::~RunLog() {
  // Reset first, so that events raised while the frame is destroyed no longer reach this object.
  self_.reset();
  if (flush_timer_) app_.after_cancel(*flush_timer_);
  try {
    if (app_.root_exists() && frame_.exists()) frame_.destroy();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the window is going away anyway
  }
}

// Without a filter each line passes. With one, a line that has no stream is hidden, because an
// empty optional never equals a set one.
bool RunLog::visible(const Entry& entry) const noexcept {
  return !filter_ || entry.stream == filter_;
}

void RunLog::append(std::string_view line, std::optional<std::int64_t> stream) {
  std::string text = "[" + clock_() + "] ";
  text.append(line);
  const std::size_t rows = rows_of(text);
  history_.push_back(Entry{std::move(text), stream, rows});
  while (history_.size() > kMaxLines)
    drop_oldest();
  // A hidden line needs no flush of its own; the next flush passes over it.
  if (visible(history_.back())) schedule_flush();
}

void RunLog::drop_oldest() {
  const Entry& oldest = history_.front();
  // Already in the Text: delete its rows there too. Not yet written: it is simply
  // never written.
  if (first_seq_ < unwritten_seq_ && visible(oldest)) trim_rows_ += oldest.rows;
  // The reference to the oldest entry is dead from here on, so its rows are counted before this.
  history_.pop_front();
  ++first_seq_;
  // If the dropped entry was still unwritten, the mark moves up with the front. Otherwise flush
  // would compute a position before the start of the history.
  unwritten_seq_ = std::max(unwritten_seq_, first_seq_);
}

void RunLog::schedule_flush() {
  // One pending callback serves any number of appended lines.
  if (flush_timer_) return;
  const std::weak_ptr<RunLog*> self = self_;
  flush_timer_ = app_.after_idle([self] {
    if (const auto log = self.lock()) {
      (*log)->flush_timer_.reset();
      (*log)->flush();
    }
  });
}

void RunLog::flush() {
  // Sequence numbers become positions by subtraction: with first_seq_ 100, unwritten_seq_ 103 and
  // 6 entries, writing starts at position 3 and the mark moves to 106.
  auto next = history_.begin() + static_cast<std::ptrdiff_t>(unwritten_seq_ - first_seq_);
  unwritten_seq_ = first_seq_ + history_.size();
  next = std::find_if(next, history_.end(), [this](const Entry& e) { return visible(e); });
  if (next == history_.end() && trim_rows_ == 0) return;
  // The window may already be gone (closed with lines pending): nothing to show.
  if (!app_.root_exists() || !text_.exists()) return;
  text_.configure({{"-state", "normal"}});
  try {
    if (trim_rows_ > 0) {
      text_.call("delete", {"1.0", text_index(trim_rows_ + 1)});
      trim_rows_ = 0;
    }
    if (next != history_.end()) {
      // Inserted in blocks of about 64 KiB: as fast as one insert, without a
      // transient copy of a whole flood's lines.
      std::string block;
      while (next != history_.end()) {
        block.clear();
        // The size is tested before an entry is added, so a block can pass the limit by its last
        // entry and a very long line still goes in whole.
        for (; next != history_.end() && block.size() < kInsertBlockBytes; ++next) {
          if (!visible(*next)) continue;
          block += next->text;
          block += '\n';
        }
        if (!block.empty()) text_.call("insert", {"end", block});
      }
      text_.call("see", {"end"});
    }
  } catch (...) {
    // Makes the Text read-only again before the error travels on.
    text_.configure({{"-state", "disabled"}});
    throw;
  }
  text_.configure({{"-state", "disabled"}});
}

void RunLog::redraw() {
  text_.configure({{"-state", "normal"}});
  text_.call("delete", {"1.0", "end"});
  text_.configure({{"-state", "disabled"}});
  // The rows owed for deletion went with the rest of the text. Left standing, the count would cut
  // lines from the new drawing.
  trim_rows_ = 0;
  // Moving the mark back to the oldest entry makes flush write the whole history again under the
  // current filter.
  unwritten_seq_ = first_seq_;
  flush();
}

void RunLog::set_filter(std::optional<std::int64_t> stream) {
  filter_ = stream;
  const auto found = std::find_if(choices_.begin(), choices_.end(),
                                  [&](const LogFilterChoice& c) { return c.stream == filter_; });
  // A stream that is not among the choices still filters, but the box keeps its old label.
  if (found != choices_.end()) filter_var_.set_text(found->label);
  redraw();
}

void RunLog::on_filter_selected() {
  const std::string label = filter_var_.text();
  // The box yields only a label, so if two streams share one, the first in the list is chosen.
  const auto found = std::find_if(choices_.begin(), choices_.end(),
                                  [&](const LogFilterChoice& c) { return c.label == label; });
  if (found == choices_.end()) return;
  filter_ = found->stream;
  redraw();
}

void RunLog::refresh_choices(const std::vector<std::pair<std::int64_t, std::string>>& streams) {
  // Compared where they stand: the usual redraw brings the same streams again.
  const bool same =
      choices_.size() == streams.size() + 1 && choices_.front().label == kAllStreams &&
      !choices_.front().stream &&
      std::equal(streams.begin(), streams.end(), choices_.begin() + 1,
                 [](const auto& stream, const LogFilterChoice& choice) {
                   return choice.stream == stream.first && choice.label == stream.second;
                 });
  if (!same) {
    choices_.assign(1, {std::string(kAllStreams), std::nullopt});
    choices_.reserve(streams.size() + 1);
    for (const auto& [stream, label] : streams)
      choices_.push_back({label, stream});
    std::vector<TclObj> labels;
    labels.reserve(choices_.size());
    for (const LogFilterChoice& choice : choices_)
      labels.emplace_back(choice.label);
    combo_.configure({{"-values", TclObj::list(labels)}});
  }
  auto found = std::find_if(choices_.begin(), choices_.end(),
                            [&](const LogFilterChoice& c) { return c.stream == filter_; });
  // The filtered stream is no longer offered, so the view falls back to all streams, which is
  // always the first choice.
  if (found == choices_.end()) {
    filter_.reset();
    redraw();
    found = choices_.begin();
  }
  // Set even when the filter stays, since the same stream may have come back with a new label.
  filter_var_.set_text(found->label);
}

// Returns copies of all kept lines, oldest first, with their time stamps and regardless of the
// filter.
std::vector<std::pair<std::string, std::optional<std::int64_t>>> RunLog::history() const {
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> lines;
  lines.reserve(history_.size());
  for (const Entry& entry : history_)
    lines.emplace_back(entry.text, entry.stream);
  return lines;
}

}  // namespace zuv
