/*
 * Wraps Tcl's reference-counted values so that the rest of the program can pass text, numbers,
 * booleans and lists to Tcl and read them back. Text enters through new_text and leaves through
 * str; both copy the bytes directly when tcl_native accepts them and go through the UTF-8 encoder
 * otherwise. A wrapper owns one reference to its object from construction until it is destroyed or
 * moved from. The functions that create objects initialize the Tcl library first. Failed
 * conversions run without an interpreter and surface as TclError.
 */
#include "gui/tcl_obj.hpp"

#include <tcl.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

namespace zuv {

namespace {

Tcl_Encoding utf8_encoding() {
  // Looked up once for the process: encodings are shared by every interpreter.
  static Tcl_Encoding const encoding = [] {
    // Must come before other Tcl calls: it sets up the library, including the encodings looked up
    // next.
    Tcl_FindExecutable(nullptr);
    return Tcl_GetEncoding(nullptr, "utf-8");
  }();
  return encoding;
}

// True when Tcl 8.6 holds `text` byte for byte as it is: well-formed UTF-8 of the
// characters U+0001 to U+FFFF. Tcl keeps U+0000 as C0 80 and characters above
// U+FFFF as surrogate pairs, so text with those (or with malformed bytes) goes
// through the encoder. Checked eight ASCII bytes at a time: long log blocks cross
// the boundary on every drain.
bool tcl_native(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (p < end) {
    while (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      const bool non_ascii = (word & kHighs) != 0;
      // Subtracting 1 turns a zero byte into FF, which sets its high bit, while ~word masks out
      // bytes that had it already. Byte 00 gives FF & FF & 80 = 80; byte 41 gives 40 & BE & 80 =
      // 0. A hit leaves p in place, so the code below steps over one character before the next
      // eight-byte try.
      const bool has_nul = ((word - kOnes) & ~word & kHighs) != 0;
      if (non_ascii || has_nul) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned lead = *p;
    const auto continuation = [&](std::ptrdiff_t i) { return (p[i] & 0xC0) == 0x80; };
    if (lead < 0x80) {
      if (lead == 0) return false;
      ++p;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // The length test comes first so that continuation never reads past the end.
      if (end - p < 2 || !continuation(1)) return false;
      p += 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      if (end - p < 3 || !continuation(1) || !continuation(2)) return false;
      // E0 9F BF would spell U+07FF, which already has the two-byte form DF BF.
      if (lead == 0xE0 && p[1] < 0xA0) return false;   // overlong
      if (lead == 0xED && p[1] >= 0xA0) return false;  // a surrogate
      p += 3;
    } else {
      return false;
    }
  }
  return true;
}

// Tcl 8.6 takes lengths as int. A larger size would wrap, and Tcl reads a negative length as "up
// to the first NUL".
int checked_length(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw TclError("text too long for Tcl");
  return static_cast<int>(size);
}

// A Tcl_DString freed on every way out.
class DString {
 public:
  DString() { Tcl_DStringInit(&value_); }
  ~DString() { Tcl_DStringFree(&value_); }
  DString(const DString&) = delete;
  DString& operator=(const DString&) = delete;
  Tcl_DString* get() { return &value_; }

 private:
  Tcl_DString value_;
};

// The result has a reference count of zero, so the caller must take a reference. Tcl copies the
// bytes, so neither `text` nor the temporary buffer has to outlive the call.
Tcl_Obj* new_text(std::string_view text) {
  (void)utf8_encoding();
  const int length = checked_length(text.size());
  if (tcl_native(text)) return Tcl_NewStringObj(text.data(), length);
  DString internal;
  Tcl_ExternalToUtfDString(utf8_encoding(), text.data(), length, internal.get());
  return Tcl_NewStringObj(Tcl_DStringValue(internal.get()), Tcl_DStringLength(internal.get()));
}

// The caller must already hold a reference to `object`: the temporary wrapper takes one and drops
// it, which would free an object whose count was zero.
std::string object_error(Tcl_Obj* object, const char* kind) {
  return std::string("expected ") + kind + " but got \"" + TclObj::from_raw(object).str() + "\"";
}

}  // namespace

void tcl_initialize() {
  (void)utf8_encoding();
}

TclObj::TclObj() : TclObj(std::string_view()) {}

TclObj::TclObj(std::string_view text) : TclObj(new_text(text), true) {}

TclObj::TclObj(long long number, int)
    : TclObj((tcl_initialize(), Tcl_NewWideIntObj(number)), true) {}

TclObj::TclObj(double number, int) : TclObj((tcl_initialize(), Tcl_NewDoubleObj(number)), true) {}

// New Tcl objects start at count zero, so taking a reference makes this wrapper the owner. Without
// it, the wrapper adopts a reference that the caller already holds, since the destructor releases
// one either way.
TclObj::TclObj(Tcl_Obj* object, bool take_reference) : object_(object) {
  if (take_reference) Tcl_IncrRefCount(object_);
}

TclObj TclObj::boolean(bool value) {
  tcl_initialize();
  return TclObj(Tcl_NewBooleanObj(value ? 1 : 0), true);
}

TclObj TclObj::list(std::initializer_list<TclObj> items) {
  return list(std::vector<TclObj>(items));
}

// The raw pointers are only borrowed for the call; the new list takes its own reference to each
// element.
TclObj TclObj::list(const std::vector<TclObj>& items) {
  tcl_initialize();
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  for (const TclObj& item : items)
    raw.push_back(item.get());
  return TclObj(Tcl_NewListObj(checked_length(raw.size()), raw.data()), true);
}

// Null becomes an empty string object, so the result can be used like any other.
TclObj TclObj::from_raw(Tcl_Obj* object) {
  if (object == nullptr) return TclObj();
  return TclObj(object, true);
}

TclObj::TclObj(const TclObj& other) : object_(other.object_) {
  Tcl_IncrRefCount(object_);
}

// The source is left null and may then only be destroyed or assigned to, because the copy
// constructor and the readers don't check for null.
TclObj::TclObj(TclObj&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

// `other` arrives with its own reference and leaves with the old object, which its destructor
// releases. Self-assignment is therefore harmless.
TclObj& TclObj::operator=(TclObj other) noexcept {
  std::swap(object_, other.object_);
  return *this;
}

TclObj::~TclObj() {
  if (object_ != nullptr) Tcl_DecrRefCount(object_);
}

std::string TclObj::str() const {
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(object_, &length);
  const std::string_view internal(bytes, static_cast<std::size_t>(length));
  if (tcl_native(internal)) return std::string(internal);
  DString external;
  Tcl_UtfToExternalDString(utf8_encoding(), bytes, length, external.get());
  return std::string(Tcl_DStringValue(external.get()),
                     static_cast<std::size_t>(Tcl_DStringLength(external.get())));
}

// Compares in place without building a string when Tcl's internal bytes equal the UTF-8 ones;
// otherwise it decodes first.
bool TclObj::holds_text(std::string_view text) const {
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(object_, &length);
  const std::string_view internal(bytes, static_cast<std::size_t>(length));
  if (tcl_native(internal)) return internal == text;
  return str() == text;
}

// Text that isn't a whole number, such as "1.5", throws.
long long TclObj::to_int() const {
  Tcl_WideInt value = 0;
  if (Tcl_GetWideIntFromObj(nullptr, object_, &value) != TCL_OK) {
    throw TclError(object_error(object_, "integer"));
  }
  return static_cast<long long>(value);
}

double TclObj::to_double() const {
  double value = 0;
  if (Tcl_GetDoubleFromObj(nullptr, object_, &value) != TCL_OK) {
    throw TclError(object_error(object_, "floating-point number"));
  }
  return value;
}

// Takes Tcl's boolean words as well as numbers: "yes" and 2 are both true.
bool TclObj::to_bool() const {
  int value = 0;
  if (Tcl_GetBooleanFromObj(nullptr, object_, &value) != TCL_OK) {
    throw TclError(object_error(object_, "boolean value"));
  }
  return value != 0;
}

// Text is parsed as a Tcl list, so "a {b c}" gives "a" and "b c", and an unmatched brace throws.
// The item array belongs to the list object; each returned element holds its own reference and can
// outlive it.
std::vector<TclObj> TclObj::elements() const {
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, object_, &count, &items) != TCL_OK) {
    throw TclError(object_error(object_, "list"));
  }
  std::vector<TclObj> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    out.push_back(from_raw(items[i]));
  return out;
}

}  // namespace zuv
