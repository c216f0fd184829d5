/*
 * Turns the text of a listing into LDInstance records. parse_list2 splits it into lines and
 * _read_record splits a line into fields; each layout in kLayouts then tries the fields counted
 * from the end, since the name in the middle may itself hold commas. A layout reader answers with
 * an empty optional when a field does not fit, and exactly one reader must succeed. Their range
 * and consistency checks are therefore what tells the layouts apart, and loosening one can make
 * lines ambiguous that parse today.
 */
#include "ldplayer/instance_list.hpp"

#include <array>
#include <exception>
#include <limits>
#include <unordered_set>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

// The value of an integer field: its sign and magnitude, or none past 64 bits.
struct Magnitude {
  // Stays set for "-0", so it has to be judged together with the value.
  bool negative = false;
  // Empty when the digits overflow: the field was a number, just too large, unlike a field for
  // which read_magnitude returns nothing.
  std::optional<std::uint64_t> value;
};

// Why a field is not the integer a layout wants. Layouts try fields that may not
// fit, so the readers report this instead of throwing.
enum class IntFault { none, not_integer, out_of_range };

// Meant for a real fault only; none would also come out as "Out of range".
std::string_view fault_text(IntFault fault) {
  return fault == IntFault::not_integer ? "Not an integer" : "Out of range";
}

// Nothing when the field is not an optional "-" and decimal digits.
std::optional<Magnitude> read_magnitude(std::string_view field) {
  const std::string text = strip(field);
  std::string_view rest = text;
  Magnitude result;
  if (!rest.empty() && rest.front() == '-') {
    result.negative = true;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  bool overflow = false;
  std::size_t pos = 0;
  // Reads code points, not bytes, as decimal_value judges a whole character. The loop runs on
  // after an overflow so that a stray letter further along still makes the field "not an integer"
  // rather than "out of range".
  while (pos < rest.size()) {
    const auto digit = decimal_value(next_code_point(rest, pos));
    if (!digit) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(*digit);
    // Tested before multiplying, because the product would wrap. 18446744073709551615 passes:
    // before its last digit value is 1844674407370955161, equal to (max - 5) / 10. A final 6
    // lowers that limit to 1844674407370955160 and sets overflow.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  if (!overflow) result.value = value;
  return result;
}

IntFault read_int(std::string_view value, std::int64_t low, std::int64_t high, std::int64_t& out) {
  const auto m = read_magnitude(value);
  if (!m) return IntFault::not_integer;
  // Every bound we use lies well inside 64 bits, so a magnitude past 2**63 is out.
  if (!m->value ||
      *m->value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return IntFault::out_of_range;
  }
  // The magnitude is at most 2**63 - 1 here, so neither the cast nor the negation can overflow.
  const auto number =
      m->negative ? -static_cast<std::int64_t>(*m->value) : static_cast<std::int64_t>(*m->value);
  if (number < low || number > high) return IntFault::out_of_range;
  out = number;
  return IntFault::none;
}

IntFault read_uint(std::string_view value, std::uint64_t low, std::uint64_t high,
                   std::uint64_t& out) {
  const auto m = read_magnitude(value);
  if (!m) return IntFault::not_integer;
  if (!m->value) return IntFault::out_of_range;
  // "-0" counts as zero; another negative number is a well-formed integer that lies outside the
  // unsigned range.
  if (m->negative && *m->value != 0) return IntFault::out_of_range;
  if (*m->value < low || *m->value > high) return IntFault::out_of_range;
  out = *m->value;
  return IntFault::none;
}

// The argument's type picks the variant alternative, so handles must arrive as std::uint64_t and
// the other numbers as std::int64_t; metadata_int finds only the latter.
InstanceMetadata::value_type entry(const char* key, InstanceValue value) {
  return {key, std::move(value)};
}

// What a layout read from the tail of one line.
struct Reading {
  std::optional<bool> is_running;
  InstanceMetadata metadata;
};

// The handles, start state and process ids shared by "legacy7" and "extended10".
struct ProcessFields {
  std::uint64_t window_handle;
  std::uint64_t bind_handle;
  std::int64_t android_started;
  std::int64_t pid;
  std::int64_t vbox_pid;
};

constexpr std::uint64_t kMaxHandle = std::numeric_limits<std::uint64_t>::max();
// The largest unsigned 32-bit value, held in a signed 64-bit type because the process id fields
// also accept -1.
constexpr std::int64_t kMaxPid = 4294967295;

// Nothing when a field does not fit; the reason never leaves the parser.
std::optional<ProcessFields> read_process_fields(const std::vector<std::string>& tail,
                                                 std::int64_t max_state) {
  // Indexes the first five tail fields without a size check, so a layout using this needs a
  // tail_size of at least 5. The callers differ only in max_state: 1 for legacy7, 2 for
  // extended10.
  ProcessFields f{};
  if (read_uint(tail[0], 0, kMaxHandle, f.window_handle) != IntFault::none ||
      read_uint(tail[1], 0, kMaxHandle, f.bind_handle) != IntFault::none ||
      read_int(tail[2], 0, max_state, f.android_started) != IntFault::none ||
      read_int(tail[3], -1, kMaxPid, f.pid) != IntFault::none ||
      read_int(tail[4], -1, kMaxPid, f.vbox_pid) != IntFault::none) {
    return std::nullopt;
  }
  // Started Android requires live process/window metadata.
  if (f.android_started == 1 &&
      (f.pid <= 0 || f.vbox_pid <= 0 || f.window_handle == 0 || f.bind_handle == 0)) {
    return std::nullopt;
  }
  return f;
}

std::optional<bool> running_of(std::int64_t android_started) {
  // Only extended10 can deliver state 2, as legacy7 caps the state at 1. It counts as neither
  // running nor stopped.
  if (android_started == 2) return std::nullopt;
  return android_started == 1;
}

std::optional<Reading> read_legacy7(const std::vector<std::string>& tail) {
  const auto f = read_process_fields(tail, 1);
  if (!f) return std::nullopt;
  return Reading{running_of(f->android_started),
                 {entry("window_handle", f->window_handle), entry("bind_handle", f->bind_handle),
                  entry("pid", f->pid), entry("vbox_pid", f->vbox_pid),
                  entry("android_started", f->android_started)}};
}

std::optional<Reading> read_extended10(const std::vector<std::string>& tail) {
  const auto f = read_process_fields(tail, 2);
  if (!f) return std::nullopt;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t dpi = 0;
  if (read_int(tail[5], 1, 16384, width) != IntFault::none ||
      read_int(tail[6], 1, 16384, height) != IntFault::none ||
      read_int(tail[7], 1, 16384, dpi) != IntFault::none) {
    return std::nullopt;
  }
  // The range read above is wider than a DPI may be; this narrows it to the 36 to 2000 that
  // read_status6 uses. A value of 2400 passes there and is refused here.
  if (dpi < 36 || dpi > 2000) return std::nullopt;  // an invalid DPI
  return Reading{
      running_of(f->android_started),
      {entry("window_handle", f->window_handle), entry("bind_handle", f->bind_handle),
       entry("pid", f->pid), entry("vbox_pid", f->vbox_pid), entry("width", width),
       entry("height", height), entry("dpi", dpi), entry("android_started", f->android_started)}};
}

std::optional<Reading> read_status6(const std::vector<std::string>& tail) {
  // The lowercased text is compared and also kept in the metadata: "Running" is stored as
  // "running", while "1" stays "1".
  const std::string status = lower(tail[0]);
  std::optional<bool> running;
  if (status == "1" || status == "running") {
    running = true;
  } else if (status == "0" || status == "stopped") {
    running = false;
  } else {
    return std::nullopt;  // an unknown status
  }
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t dpi = 0;
  if (read_int(tail[1], 1, 16384, width) != IntFault::none ||
      read_int(tail[2], 1, 16384, height) != IntFault::none ||
      read_int(tail[3], 36, 2000, dpi) != IntFault::none) {
    return std::nullopt;
  }
  return Reading{
      running,
      {entry("width", width), entry("height", height), entry("dpi", dpi), entry("status", status)}};
}

struct Layout {
  const char* name;
  // Number of fields after the name. Index and a one-field name add two, so 5, 8 and 4 stand for
  // lines of 7, 10 and 6 fields.
  std::size_t tail_size;
  // Expects exactly tail_size trimmed fields and indexes them unchecked.
  std::optional<Reading> (*read)(const std::vector<std::string>& tail);
};

// The order carries no preference, because parse_list2 tries each entry and wants a single fit. A
// tail_size must cover the highest index its reader uses, such as tail[7] for extended10.
constexpr std::array<Layout, 3> kLayouts = {{
    {"legacy7", 5, read_legacy7},
    {"extended10", 8, read_extended10},
    {"status6", 4, read_status6},
}};

}  // namespace

std::int64_t LDInstance::metadata_int(std::string_view key, std::int64_t fallback) const {
  for (const auto& [name, value] : metadata_) {
    if (name != key) continue;
    // Handles are stored unsigned, so asking for "window_handle" yields the fallback even though
    // the key is present.
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    return fallback;
  }
  return fallback;
}

std::int64_t _int(std::string_view value, std::int64_t low, std::int64_t high) {
  std::int64_t number = 0;
  const IntFault fault = read_int(value, low, high, number);
  if (fault != IntFault::none) throw ValueError(std::string(fault_text(fault)));
  return number;
}

std::uint64_t _uint(std::string_view value, std::uint64_t low, std::uint64_t high) {
  std::uint64_t number = 0;
  const IntFault fault = read_uint(value, low, high, number);
  if (fault != IntFault::none) throw ValueError(std::string(fault_text(fault)));
  return number;
}

std::vector<std::string> _read_record(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) throw ValueError("line contains NUL");
  std::vector<std::string> fields;
  std::size_t pos = 0;
  // Each pass adds one field, so the result is never empty: an empty line gives one empty field,
  // and a line ending in a comma gives an empty last field.
  for (;;) {
    std::string field;
    // Quoting opens only at the very start of a field; in a"b the quote is an ordinary character.
    if (pos < line.size() && line[pos] == '"') {
      ++pos;
      for (;;) {
        if (pos >= line.size()) throw ValueError("unexpected end of data");
        if (line[pos] != '"') {
          field += line[pos++];
        } else if (pos + 1 < line.size() && line[pos + 1] == '"') {
          // A doubled quote stands for one, so "a""b" yields a"b.
          field += '"';
          pos += 2;
        } else {
          ++pos;
          break;
        }
      }
      if (pos < line.size() && line[pos] != ',') throw ValueError("',' expected after '\"'");
    } else {
      const std::size_t comma = line.find(',', pos);
      const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
      field.assign(line.substr(pos, end - pos));
      pos = end;
    }
    fields.push_back(std::move(field));
    if (pos >= line.size()) return fields;
    ++pos;  // the comma
  }
}

std::vector<LDInstance> parse_list2(std::string_view text) {
  std::vector<LDInstance> result;
  std::unordered_set<int> seen;
  const std::vector<std::string> lines = splitlines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string number = std::to_string(i + 1);
    if (is_blank(line)) continue;
    std::vector<std::string> fields;
    int index = 0;
    try {
      fields = _read_record(line);
      // fields[0] exists because _read_record returns at least one field, and the range makes the
      // cast to int lossless.
      index = static_cast<int>(_int(fields[0], 0, 99998));
    } catch (const ValueError&) {
      std::throw_with_nested(ParseError("Unrecognized list2 record at line " + number));
    }
    std::optional<LDInstance> found;
    int fits = 0;
    for (const Layout& layout : kLayouts) {
      // The two extra fields are the index and at least one piece of the name.
      if (fields.size() < layout.tail_size + 2) continue;
      const std::size_t name_end = fields.size() - layout.tail_size;
      // Puts back the commas at which a name was split. In 3,My,Phone,0,0,0,-1,-1 legacy7 takes
      // the last five fields and joins "My,Phone"; status6 takes the last four, meets a width of 0
      // and drops out, so one layout fits.
      std::string joined = fields[1];
      for (std::size_t f = 2; f < name_end; ++f)
        joined += "," + fields[f];
      std::string name = strip(joined);
      if (name.empty()) continue;
      std::vector<std::string> tail;
      for (std::size_t f = name_end; f < fields.size(); ++f)
        tail.push_back(strip(fields[f]));
      // A layout that does not fit is passed over; the next one may.
      if (std::optional<Reading> reading = layout.read(tail)) {
        // The loop does not stop at the first fit; a second one has to be counted for the
        // ambiguity check below.
        ++fits;
        found = LDInstance(index, std::move(name), reading->is_running, layout.name, line,
                           std::move(reading->metadata));
      }
    }
    // Zero fits means an unknown format, two or more an ambiguous one. Past this check found is
    // set, which the dereference at the end relies on.
    if (fits != 1) {
      throw ParseError("Unknown or ambiguous list2 format at line " + number +
                       "; raw output retained");
    }
    if (!seen.insert(index).second) {
      throw ParseError("Duplicate LDPlayer index " + std::to_string(index));
    }
    result.push_back(std::move(*found));
  }
  return result;
}

}  // namespace zuv
