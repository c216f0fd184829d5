/*
 * Checks a UI-hierarchy dump, parses it with expat and passes its node elements to a visitor in
 * document order. The size and declaration checks run before expat sees a byte. Expat's C callback
 * shares a WalkState with the reading function, which carries the visitor's exception out of the
 * parser and raises it again afterwards. A UiNode only points at expat's attribute strings, so
 * neither it nor its views may be kept once the visitor returns.
 */
#include "android/ui_intake.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace zuv {
namespace {

// Expat reports a namespaced name as "uri}local"; a name without namespace has no '}'.
constexpr char kNamespaceSeparator = '}';

// Folds ASCII letters only, and upper_word must already be in capitals.
bool ascii_upper_starts_with(std::string_view text, std::string_view upper_word) {
  if (text.size() < upper_word.size()) return false;
  for (std::size_t i = 0; i < upper_word.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper_word[i]) return false;
  }
  return true;
}

struct WalkState {
  const UiVisitor* visit = nullptr;
  bool walk = false;  // root and frame are fine: the visitor is called
  bool root_seen = false;
  bool root_ok = false;
  std::exception_ptr failure;  // raised by the visitor; expat is C and must not see it
  XML_Parser parser = nullptr;
};

// The first element is taken as the root and is never passed to the visitor, whatever its name.
void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& state = *static_cast<WalkState*>(data);
  if (!state.root_seen) {
    state.root_seen = true;
    state.root_ok = std::strcmp(name, "hierarchy") == 0;
    // A wrong root only turns visiting off. Parsing goes on, so a syntax error further down is
    // still found and reported first.
    state.walk = state.walk && state.root_ok;
  } else if (state.walk && std::strcmp(name, "node") == 0) {
    try {
      (*state.visit)(UiNode(attributes));
    } catch (...) {
      state.failure = std::current_exception();
      // Expat may still deliver some callbacks after a stop request; clearing walk keeps them from
      // calling the visitor again. XML_FALSE makes the stop final rather than a pause.
      state.walk = false;
      XML_StopParser(state.parser, XML_FALSE);
    }
  }
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const noexcept { XML_ParserFree(parser); }
};

}  // namespace

namespace {

// The attribute a name stands for, or none; a namespaced name ("uri}local") is none.
std::optional<UiAttribute> known_attribute(const char* name) noexcept {
  const auto is = [name](const char* wanted) { return std::strcmp(name, wanted) == 0; };
  // The first letter narrows the choice to at most two string comparisons. An empty name has '\0'
  // here and falls to the default.
  switch (name[0]) {
    case 'p':
      if (is("package")) return UiAttribute::kPackage;
      break;
    case 'r':
      if (is("resource-id")) return UiAttribute::kResourceId;
      break;
    case 't':
      if (is("text")) return UiAttribute::kText;
      break;
    case 'c':
      if (is("content-desc")) return UiAttribute::kContentDesc;
      if (is("clickable")) return UiAttribute::kClickable;
      break;
    case 'b':
      if (is("bounds")) return UiAttribute::kBounds;
      break;
    case 'e':
      if (is("enabled")) return UiAttribute::kEnabled;
      break;
    case 'v':
      if (is("visible-to-user")) return UiAttribute::kVisibleToUser;
      break;
    case 's':
      if (is("scrollable")) return UiAttribute::kScrollable;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

UiNode::UiNode(const char* const* attributes) noexcept {
  // Expat passes names and values alternately and ends the array with a null pointer, hence the
  // step of two. The value pointers are stored without copying the text.
  for (const char* const* a = attributes; *a != nullptr; a += 2) {
    if (const auto which = known_attribute(a[0])) values_[static_cast<std::size_t>(*which)] = a[1];
  }
}

// An attribute that is present but empty gives an empty view, not none, so attribute_or() uses its
// fallback only for a missing one.
std::optional<std::string_view> UiNode::attribute(UiAttribute name) const noexcept {
  const char* value = values_[static_cast<std::size_t>(name)];
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::string_view UiNode::attribute_or(UiAttribute name, std::string_view fallback) const noexcept {
  return attribute(name).value_or(fallback);
}

bool UiNode::flag(UiAttribute name, bool fallback) const noexcept {
  const auto value = attribute(name);
  // Only the exact text "true" is true. "TRUE", "1" or an empty value is false even when the
  // fallback is true.
  return value ? *value == "true" : fallback;
}

// A plain text search that ignores XML structure, so "<!DOCTYPE" inside a comment counts too,
// while "<!--" and "<![CDATA[" do not.
bool has_declaration(std::string_view xml) {
  for (std::size_t at = xml.find("<!"); at != std::string_view::npos; at = xml.find("<!", at + 1)) {
    // Upper-casing maps each character on its own to one to three characters, so
    // the seven characters after "<!" decide; most dumps have no "<!" at all.
    std::string_view rest = xml.substr(at + 2);
    std::size_t end = 0;
    bool ascii = true;
    // Steps by code points so that the cut never splits a UTF-8 sequence. For "<!doctype
    // hierarchy>" the window is "doctype " and matches.
    for (int count = 0; count < 8 && end < rest.size(); ++count) {
      if (static_cast<unsigned char>(rest[end]) >= 0x80) ascii = false;
      next_code_point(rest, end);
    }
    rest = rest.substr(0, end);
    std::string folded;
    if (!ascii) {
      // Some letters outside ASCII have an ASCII capital, such as the dotless i in a spelling of
      // ENTITY, and the ASCII-only comparison would miss them. folded is declared outside this
      // block because rest goes on pointing into it.
      folded = upper(rest);
      rest = folded;
    }
    if (ascii_upper_starts_with(rest, "DOCTYPE") || ascii_upper_starts_with(rest, "ENTITY")) {
      return true;
    }
  }
  return false;
}

void read_ui_hierarchy(std::string_view xml, ScreenSize frame, std::string_view frame_message,
                       const UiVisitor& visit) {
  // A text never has more code points than bytes, so the byte count settles the usual case and the
  // slower count runs only for large dumps.
  if ((xml.size() > kMaxHierarchyChars && code_point_length(xml) > kMaxHierarchyChars) ||
      has_declaration(xml)) {
    throw ZuvError("Invalid Android UI hierarchy");
  }
  // As ElementTree reads a str: UTF-8 whatever the declaration says, names
  // qualified by their namespace. No DTD can reach here, and external entities
  // are never loaded.
  const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(
      XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!parser) throw std::bad_alloc();
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // A bad frame is noted here but raised only after parsing, so malformed XML takes precedence
  // over it. Until then it just keeps the visitor from being called.
  const bool frame_ok = std::min(frame.first, frame.second) > 0;
  WalkState state;
  state.visit = &visit;
  state.walk = frame_ok;
  state.parser = parser.get();
  XML_SetUserData(parser.get(), &state);
  XML_SetStartElementHandler(parser.get(), on_start);
  // XML_TRUE marks this as the last piece of input, which makes a dump that breaks off early a
  // syntax error.
  const auto status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE);
  // Must come before the status check: stopping the parser also makes XML_Parse fail, and the
  // visitor's exception would otherwise be reported as malformed XML.
  if (state.failure) std::rethrow_exception(state.failure);
  if (status != XML_STATUS_OK) {
    const XML_Error code = XML_GetErrorCode(parser.get());
    const std::string detail = std::string(XML_ErrorString(code)) + ": line " +
                               std::to_string(XML_GetErrorLineNumber(parser.get())) + ", column " +
                               std::to_string(XML_GetErrorColumnNumber(parser.get()));
    try {
      // Thrown and caught on the spot because throw_with_nested can attach only an exception that
      // is being handled. The caller gets the general message with expat's detail and position as
      // its cause.
      throw XMLSyntaxError(detail);
    } catch (const XMLSyntaxError&) {
      std::throw_with_nested(ZuvError("Malformed Android UI hierarchy"));
    }
  }
  if (!state.root_ok) throw ZuvError(std::string(frame_message));
  if (!frame_ok) throw ZuvError(std::string(frame_message));
}

}  // namespace zuv
