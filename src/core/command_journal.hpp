// The command evidence journal: a bounded record of every host command a runner
// with an evidence folder ran, for the people who diagnose a run. Nothing in the
// program reads it back.
//
// The folder holds the command log "commands.jsonl" (one compact JSON line per
// command, oldest first) and capture files "<stem>.stdout.bin" and
// "<stem>.stderr.bin" with the first bytes of each stream, the stem being 32
// lower-case hexadecimal digits drawn anew per command. The journal keeps the log
// within max_log_bytes, log and captures together within max_evidence_bytes and
// the captures within max_capture_files, dropping the oldest lines and files.
// Other files of the folder are never counted, changed or deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/runner.hpp"

namespace zuv {

struct JournalLimits {
  bool capture_binary = false;  // keep the standard output of binary commands too
  std::int64_t max_capture_bytes = 65536;
  std::int64_t max_log_bytes = 1048576;
  std::int64_t max_evidence_bytes = 16777216;
  std::int64_t max_capture_files = 512;
};

// The totals the journal keeps of its folder; they drift only when something
// else changes the folder, until the next trim (captures) or rewrite (log).
struct JournalTotals {
  bool initialized = false;
  std::int64_t log_bytes = 0;
  std::int64_t capture_bytes = 0;
  std::int64_t capture_count = 0;
};

class EvidenceJournal final : public CommandJournal {
 public:
  // `limits` must hold whole numbers above 0 and max_log_bytes below
  // max_evidence_bytes (the runner checks them). Touches no file.
  EvidenceJournal(std::filesystem::path evidence_dir, const JournalLimits& limits);

  // One journal step for a command that ended: writes the capture files (mode
  // 0600), appends the record's line with the capture members after the runner's
  // ones, and trims the folder. The folder is created (mode 0700) when missing.
  // Steps of different threads are serialised under the journal's own leaf lock,
  // held only for this file work. Raises the OSError of a failed file operation,
  // or the encoder's error for a record that is not UTF-8 (UnicodeDecodeError) or
  // holds a lone surrogate (UnicodeEncodeError); nothing done before the
  // failure is undone, and the next step carries on.
  void record(const EvidenceRecord& record, std::string_view stdout_bytes,
              std::string_view stderr_bytes, bool binary_output) override;

  JournalTotals totals() const;

 private:
  void scan_folder();
  void capture_stream(Json& record, std::string_view name, std::string_view bytes, bool suppressed,
                      const std::string& stem, std::int64_t& budget);
  void write_line(const std::string& line);
  void trim_captures();

  const std::filesystem::path evidence_dir_;
  const JournalLimits limits_;
  mutable std::mutex lock_;
  JournalTotals totals_;
};

// Whether a file name is that of a capture file: 32 of 0-9 and a-f, a dot,
// "stdout" or "stderr", ".bin".
bool is_capture_file_name(std::string_view name);

}  // namespace zuv
