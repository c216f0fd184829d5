// ADB transport messages: a 24-byte little-endian header and its payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuv::sim {

inline constexpr std::uint32_t kCnxn = 0x4e584e43;
inline constexpr std::uint32_t kOpen = 0x4e45504f;
inline constexpr std::uint32_t kOkay = 0x59414b4f;
inline constexpr std::uint32_t kClse = 0x45534c43;
inline constexpr std::uint32_t kWrte = 0x45545257;
inline constexpr std::uint32_t kAuth = 0x48545541;

// The version a device with unchecked payloads announces.
inline constexpr std::uint32_t kVersion = 0x01000001;
inline constexpr std::uint32_t kMaxPayload = 256 * 1024;
inline constexpr std::size_t kHeaderSize = 24;

struct Message {
  std::uint32_t command = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::string data;
};

struct Header {
  std::uint32_t command = 0;
  std::uint32_t arg0 = 0;
  std::uint32_t arg1 = 0;
  std::uint32_t length = 0;
};

// The header and payload as sent on the wire (checksum filled in).
std::string encode_message(const Message& message);

// Reads a header; no value when its magic does not match its command.
std::optional<Header> decode_header(std::string_view bytes);

std::uint32_t read_le32(std::string_view bytes, std::size_t at);
void append_le32(std::string& out, std::uint32_t value);

}  // namespace zuv::sim
