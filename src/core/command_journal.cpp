/*
 * Writes one JSON line per command to a bounded log and the first bytes of its output streams to
 * capture files. A call to record does its file work under one lock: the first scan sets the
 * totals, both streams are captured and described in the JSON record, the line is logged, and old
 * captures go once a limit is passed. The private methods share totals_ and take no lock
 * themselves, so they must be called with it held. Captures come before the line because their
 * saved sizes and paths are part of it.
 */
#include "core/command_journal.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/digest.hpp"
#include "core/exceptions.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/files.hpp"

namespace zuv {
namespace fs = std::filesystem;

namespace command_journal {
// Evidence captures command output: only the user may read it.
constexpr unsigned kFolderMode = 0700;
constexpr unsigned kFileMode = 0600;
}  // namespace command_journal

namespace {

constexpr std::string_view kLogName = "commands.jsonl";
constexpr std::string_view kStdout = "stdout.bin";
constexpr std::string_view kStderr = "stderr.bin";

std::string compact_line(const Json& value) {
  DumpOptions options;
  options.ensure_ascii = false;
  std::string line = json_dumps(value, options) + "\n";
  // Called only for its exception: text that cannot be encoded must raise here, before the line
  // reaches the log. The encoded result is not needed.
  static_cast<void>(encode_utf8_strict(line));
  return line;
}

// Lines with their ends kept; LF, CR LF and a lone CR each end a line, and a
// last piece without an end is a line too.
std::vector<std::string_view> split_keeping_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

void remove_existing(const fs::path& path) {
  // A false result from remove_file becomes an ENOENT error, so a capture that vanished during a
  // trim ends the step instead of being counted as freed.
  if (!platform::remove_file(path)) raise_os_error(ENOENT, path.string());
}

struct CaptureFile {
  std::string name;
  std::int64_t mtime_ns;
  std::int64_t size;
};

std::vector<CaptureFile> list_captures(const fs::path& folder) {
  std::vector<CaptureFile> files;
  for (auto& name : platform::list_dir(folder)) {
    // Both the totals and the trim work from this list, so this test is what keeps foreign files
    // from being counted or deleted.
    if (!is_capture_file_name(name)) continue;
    const auto st = platform::stat_file(folder / name);
    files.push_back({std::move(name), st.mtime_ns, static_cast<std::int64_t>(st.size)});
  }
  return files;
}

// The runner's record in its JSON form, members in the runner's order.
Json evidence_json(const EvidenceRecord& record) {
  Json out = Json::object();
  out["argv"] = record.argv;
  out["timestamp"] = record.timestamp;
  if (record.returncode) out["returncode"] = *record.returncode;
  if (record.error) out["error"] = *record.error;
  out["elapsed_seconds"] = record.elapsed_seconds;
  return out;
}

}  // namespace

bool is_capture_file_name(std::string_view name) {
  // 32 digits, a dot and the 10 characters of "stdout.bin" or "stderr.bin" make 43. Checking the
  // length first keeps the digit loop and the substr in range.
  if (name.size() != 32 + 1 + 10) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const auto tail = name.substr(32);
  return tail == ".stdout.bin" || tail == ".stderr.bin";
}

EvidenceJournal::EvidenceJournal(fs::path evidence_dir, const JournalLimits& limits)
    : evidence_dir_(std::move(evidence_dir)), limits_(limits) {}

JournalTotals EvidenceJournal::totals() const {
  std::lock_guard guard(lock_);
  return totals_;
}

void EvidenceJournal::record(const EvidenceRecord& record, std::string_view stdout_bytes,
                             std::string_view stderr_bytes, bool binary_output) {
  Json json = evidence_json(record);
  std::lock_guard guard(lock_);
  platform::make_dirs(evidence_dir_, command_journal::kFolderMode);
  // The scan must come before this command's captures are written: capture_stream adds them to the
  // totals itself, and a later scan would count them twice.
  if (!totals_.initialized) scan_folder();

  const std::string stem = uuid4_hex();
  // Sets aside room for a full log, so one command's captures and the log fit together. With the
  // default limits that leaves 16777216 - 1048576 = 15728640 bytes, which standard output draws on
  // first and standard error shares.
  std::int64_t budget = limits_.max_evidence_bytes - limits_.max_log_bytes;
  capture_stream(json, kStdout, stdout_bytes, binary_output && !limits_.capture_binary, stem,
                 budget);
  capture_stream(json, kStderr, stderr_bytes, false, stem, budget);

  std::string line = compact_line(json);
  const auto max_log = static_cast<std::size_t>(limits_.max_log_bytes);
  // A line above the log limit could never fit, and write_line would compute negative room for it.
  // A short record takes its place, or an empty line if even that is too long; captures already
  // written stay.
  if (line.size() > max_log) {
    Json short_record = Json::object();
    short_record["error"] = "journal record exceeded limit";
    short_record["timestamp"] = record.timestamp;
    line = compact_line(short_record);
    if (line.size() > max_log) line.clear();
  }
  write_line(line);

  if (totals_.log_bytes + totals_.capture_bytes > limits_.max_evidence_bytes ||
      totals_.capture_count > limits_.max_capture_files) {
    trim_captures();
  }
}

void EvidenceJournal::scan_folder() {
  try {
    totals_.log_bytes =
        static_cast<std::int64_t>(platform::stat_file(evidence_dir_ / kLogName).size);
  } catch (const FileNotFoundError&) {
    totals_.log_bytes = 0;
  }
  std::int64_t bytes = 0;
  std::int64_t count = 0;
  for (const auto& file : list_captures(evidence_dir_)) {
    bytes += file.size;
    ++count;
  }
  totals_.capture_bytes = bytes;
  totals_.capture_count = count;
  // Set last, so that a scan that raised is repeated by the next record.
  totals_.initialized = true;
}

void EvidenceJournal::capture_stream(Json& record, std::string_view name, std::string_view bytes,
                                     bool suppressed, const std::string& stem,
                                     std::int64_t& budget) {
  const std::string key(name);
  const auto length = static_cast<std::int64_t>(bytes.size());
  record[key + "_bytes"] = length;
  // The smallest limit wins: 100000 bytes under a 65536 capture limit and a larger budget keep
  // 65536 and count as truncated. A suppressed stream with output also counts as truncated, an
  // empty one does not; neither gets a file or a path member.
  const std::int64_t kept = suppressed ? 0 : std::min({length, limits_.max_capture_bytes, budget});
  record[key + "_saved_bytes"] = kept;
  record[key + "_suppressed"] = suppressed;
  record[key + "_truncated"] = length > 0 && kept < length;
  if (kept == 0) return;
  const fs::path path = evidence_dir_ / (stem + "." + key);
  auto file = platform::open_for_writing(path, command_journal::kFileMode, false);
  file.write_all(bytes.substr(0, static_cast<std::size_t>(kept)));
  file.close();
  record[key] = platform::resolved_path(path).string();
  budget -= kept;
  totals_.capture_bytes += kept;
  totals_.capture_count += 1;
}

void EvidenceJournal::write_line(const std::string& line) {
  const fs::path log = evidence_dir_ / kLogName;
  const auto length = static_cast<std::int64_t>(line.size());
  if (totals_.log_bytes + length <= limits_.max_log_bytes) {
    auto file = platform::open_for_writing(log, command_journal::kFileMode, true);
    file.write_all(line);
    file.close();
    totals_.log_bytes += length;
    return;
  }
  // Keep the newest unbroken run of whole lines that fits beside the new one.
  const std::string old = platform::read_file(log);
  const auto lines = split_keeping_ends(old);
  // Walks back from the newest line. With a limit of 100, a new line of 30 and old lines of 40, 50
  // and 20, room goes from 70 to 50 to 0, so the 40 is dropped. The walk stops at the first line
  // that does not fit, even if an older one would.
  std::int64_t room = limits_.max_log_bytes - length;
  std::size_t first_kept = lines.size();
  while (first_kept > 0) {
    const auto size = static_cast<std::int64_t>(lines[first_kept - 1].size());
    if (size > room) break;
    room -= size;
    --first_kept;
  }
  std::string rewritten;
  for (std::size_t i = first_kept; i < lines.size(); ++i)
    rewritten += lines[i];
  rewritten += line;
  auto file = platform::open_for_writing(log, command_journal::kFileMode, false);
  file.write_all(rewritten);
  file.close();
  totals_.log_bytes = static_cast<std::int64_t>(rewritten.size());
}

void EvidenceJournal::trim_captures() {
  // Lists the folder afresh rather than relying on the running totals, which corrects any drift in
  // the capture figures.
  auto files = list_captures(evidence_dir_);
  std::sort(files.begin(), files.end(), [](const CaptureFile& a, const CaptureFile& b) {
    // Oldest first; the name breaks ties between equal times, so the order of deletion does not
    // depend on the listing.
    return std::tie(a.mtime_ns, a.name) < std::tie(b.mtime_ns, b.name);
  });
  std::int64_t capture_total = 0;
  for (const auto& file : files)
    capture_total += file.size;
  std::int64_t total = totals_.log_bytes + capture_total;
  auto count = static_cast<std::int64_t>(files.size());
  for (const auto& file : files) {
    if (total <= limits_.max_evidence_bytes && count <= limits_.max_capture_files) break;
    const fs::path path = evidence_dir_ / file.name;
    const auto size = static_cast<std::int64_t>(platform::stat_file(path).size);
    total -= size;
    remove_existing(path);
    capture_total -= size;
    --count;
  }
  totals_.capture_bytes = capture_total;
  totals_.capture_count = count;
}

}  // namespace zuv
