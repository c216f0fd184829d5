// Where and why the JSON reader refused a text chosen by the user, in the
// "Invalid JSON at line L, column C: <reason>." form the import messages use.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace zuv {

// The message for `error`, the failure json_loads(text) raised: a syntax error
// at its own line and column; text that is not UTF-8 at its first bad byte,
// with the decoder's text; nesting past the reader's limit at the first
// bracket too deep ("nested too deeply"); a whole number past the reader's
// digit limit at its first digit, with the reader's text. Lines count line
// feeds from 1, columns characters from 1. Any other error is raised again.
// Pure.
std::string invalid_json_message(std::string_view text, const std::exception_ptr& error);

}  // namespace zuv
