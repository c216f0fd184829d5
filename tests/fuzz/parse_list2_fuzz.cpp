// Feeds arbitrary text to the instance-list parser: it must either return records that
// keep its own rules or raise ParseError, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/errors.hpp"
#include "ldplayer/instance_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto rows = zuv::parse_list2(text);
    std::set<int> indexes;
    for (const auto& row : rows) {
      if (row.index() < 0 || row.index() > 99998) std::abort();
      if (!indexes.insert(row.index()).second) std::abort();
      if (row.name().empty() || row.raw_record().empty()) std::abort();
      const auto& format = row.source_format();
      if (format != "legacy7" && format != "extended10" && format != "status6") std::abort();
      if (!row.is_running() && format != "extended10") std::abort();
    }
  } catch (const zuv::ParseError&) {
  }
  return 0;
}
