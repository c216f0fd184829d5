/*
 * Converts between Message or Header structs and their wire bytes; encode_message writes the
 * fields in the order whose offsets decode_header reads.
 */
#include "wire.hpp"

namespace zuv::sim {

std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) {
    // Goes from the highest byte down: 43 4e 58 4e becomes 0x4e584e43. The unsigned cast stops
    // bytes from 0x80 up from sign-extending over the others. The caller ensures that four bytes
    // exist from `at`.
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

void append_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string encode_message(const Message& message) {
  std::uint32_t checksum = 0;
  for (const char c : message.data)
    checksum += static_cast<unsigned char>(c);
  std::string out;
  out.reserve(kHeaderSize + message.data.size());
  append_le32(out, message.command);
  append_le32(out, message.arg0);
  append_le32(out, message.arg1);
  append_le32(out, static_cast<std::uint32_t>(message.data.size()));
  append_le32(out, checksum);
  append_le32(out, message.command ^ 0xffffffffu);
  out += message.data;
  return out;
}

std::optional<Header> decode_header(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  Header header{read_le32(bytes, 0), read_le32(bytes, 4), read_le32(bytes, 8),
                read_le32(bytes, 12)};
  // The last field is the command inverted, 0xa6beb4b0 for kOkay. The checksum at offset 16 is not
  // compared.
  if ((header.command ^ 0xffffffffu) != read_le32(bytes, 20)) return std::nullopt;
  return header;
}

}  // namespace zuv::sim
