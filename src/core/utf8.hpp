// UTF-8 as Python's codecs read and write it. Our strings are UTF-8 std::string;
// bytes from outside (files, pipes, the network) pass through one of the decoders
// here before they are treated as text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zuv {

// The replacement character the "replace" error handler puts in.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 form of one code point. A value that is not a Unicode scalar
// (a surrogate or above U+10FFFF) is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// The UTF-8 form of one code point (see append_utf8).
std::string encode_utf8(char32_t code_point);

// The text as code points. Text is expected to be valid UTF-8; any malformed
// subsequence reads as U+FFFD, exactly as decode_utf8_replace places them.
std::u32string to_code_points(std::string_view text);

// UTF-8 of a sequence of code points (see append_utf8).
std::string from_code_points(std::u32string_view code_points);

// Number of code points in the text (the length Python's len() gives).
// Malformed bytes count as decode_utf8_replace counts them.
std::size_t code_point_length(std::string_view text);

// True when the bytes are strict UTF-8 (what decode_utf8_strict accepts).
bool is_valid_utf8(std::string_view bytes);

// bytes.decode("utf-8"): returns the bytes as text when they are strict UTF-8
// (no overlongs, surrogates, values above U+10FFFF or truncated sequences).
// Raises UnicodeDecodeError with the standard message, such as
// "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte" or
// "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data".
std::string decode_utf8_strict(std::string_view bytes);

// str.encode("utf-8"): the bytes of a text about to leave the program (a file,
// a message). Our texts may hold a lone surrogate in its three-byte form (a JSON
// "\ud83d" escape is read so); such a text has no UTF-8 form and raises
// UnicodeEncodeError with the standard message, positions in code points:
// "'utf-8' codec can't encode character '\ud83d' in position 7: surrogates not
// allowed", or "characters in position 3-4" for a run of them. Other bytes that
// are not UTF-8 raise the UnicodeDecodeError of decode_utf8_strict. Returns the
// text itself.
std::string_view encode_utf8_strict(std::string_view text);

// bytes.decode("utf-8-sig"): as decode_utf8_strict after dropping one leading
// byte-order mark; positions in an error count from after the mark.
std::string decode_utf8_sig_strict(std::string_view bytes);

// bytes.decode("utf-8", "replace"): each maximal malformed subpart becomes one U+FFFD.
std::string decode_utf8_replace(std::string_view bytes);

// Reads one code point at `pos` and advances `pos` past it. A malformed subpart
// reads as U+FFFD and is skipped whole. Precondition: pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace zuv
