// The LDPlayer console's "list2" output read into instance records.
//
// Each line is one comma-separated record in one of three layouts, told apart by how
// many fields follow the instance name. A line that fits no layout, or more than one,
// refuses the whole listing: the inventory is never built on a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zuv {

// One metadata value: the two window handles are unsigned 64-bit, "status" is text,
// every other value a signed integer.
using InstanceValue = std::variant<std::int64_t, std::uint64_t, std::string>;
// Metadata in the order the layout enters it.
using InstanceMetadata = std::vector<std::pair<std::string, InstanceValue>>;

class LDInstance;
std::vector<LDInstance> parse_list2(std::string_view text);

// One instance of one listing. Immutable; made only by parse_list2.
class LDInstance {
 public:
  // 0 to 99998, unique within its listing.
  int index() const noexcept { return index_; }
  // Trimmed, never empty.
  const std::string& name() const noexcept { return name_; }
  // Whether Android is started; none while an "extended10" line reports start state 2.
  const std::optional<bool>& is_running() const noexcept { return is_running_; }
  // "legacy7", "extended10" or "status6".
  const std::string& source_format() const noexcept { return source_format_; }
  // The line as it stood, without its line break and untrimmed.
  const std::string& raw_record() const noexcept { return raw_record_; }
  const InstanceMetadata& metadata() const noexcept { return metadata_; }

  // The signed integer stored under `key`, or `fallback` when the key is missing or
  // holds no signed integer (such as "vbox_pid" of a "status6" line).
  std::int64_t metadata_int(std::string_view key, std::int64_t fallback) const;

  bool operator==(const LDInstance&) const = default;

 private:
  friend std::vector<LDInstance> parse_list2(std::string_view text);
  LDInstance(int index, std::string name, std::optional<bool> is_running, std::string source_format,
             std::string raw_record, InstanceMetadata metadata)
      : index_(index),
        name_(std::move(name)),
        is_running_(is_running),
        source_format_(std::move(source_format)),
        raw_record_(std::move(raw_record)),
        metadata_(std::move(metadata)) {}

  int index_;
  std::string name_;
  std::optional<bool> is_running_;
  std::string source_format_;
  std::string raw_record_;
  InstanceMetadata metadata_;
};

// Reads the decoded "list2" text into records, one per non-blank line, in line order.
// Lines break as str.splitlines breaks them and are numbered from 1, blank ones
// included. Pure; any thread. Raises ParseError:
//   "Unrecognized list2 record at line <n>" (unreadable record or index field; the
//     ValueError behind it nested as the cause),
//   "Unknown or ambiguous list2 format at line <n>; raw output retained",
//   "Duplicate LDPlayer index <i>".
// The first bad line ends the parse; nothing partial is returned.
std::vector<LDInstance> parse_list2(std::string_view text);

// One integer field: after trimming white space, an optional "-" and decimal digits
// only, leading zeros allowed. Raises ValueError "Not an integer", or "Out of range"
// unless low <= value <= high; any number of digits compares exactly.
std::int64_t _int(std::string_view value, std::int64_t low, std::int64_t high);
// The same for the unsigned 64-bit range of window handles.
std::uint64_t _uint(std::string_view value, std::uint64_t low, std::uint64_t high);

// One line as a comma-separated record: a field that begins with a double quote ends
// at the next undoubled double quote, which must be followed by a comma or the end;
// nothing is trimmed. Raises ValueError for an open quote, text after a closing quote,
// or a NUL character.
std::vector<std::string> _read_record(std::string_view line);

}  // namespace zuv
