#include "gui/tcl_obj.hpp"

#include <tcl.h>

#include <climits>
#include <utility>

namespace zuv {

namespace {

Tcl_Encoding utf8_encoding() {
  // Looked up once for the process: encodings are shared by every interpreter.
  static Tcl_Encoding const encoding = [] {
    Tcl_FindExecutable(nullptr);
    return Tcl_GetEncoding(nullptr, "utf-8");
  }();
  return encoding;
}

bool plain_ascii(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte >= 0x80) return false;
  }
  return true;
}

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

Tcl_Obj* new_text(std::string_view text) {
  (void)utf8_encoding();
  const int length = checked_length(text.size());
  if (plain_ascii(text)) return Tcl_NewStringObj(text.data(), length);
  DString internal;
  Tcl_ExternalToUtfDString(utf8_encoding(), text.data(), length, internal.get());
  return Tcl_NewStringObj(Tcl_DStringValue(internal.get()), Tcl_DStringLength(internal.get()));
}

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

TclObj TclObj::list(const std::vector<TclObj>& items) {
  tcl_initialize();
  std::vector<Tcl_Obj*> raw;
  raw.reserve(items.size());
  for (const TclObj& item : items)
    raw.push_back(item.get());
  return TclObj(Tcl_NewListObj(checked_length(raw.size()), raw.data()), true);
}

TclObj TclObj::from_raw(Tcl_Obj* object) {
  if (object == nullptr) return TclObj();
  return TclObj(object, true);
}

TclObj::TclObj(const TclObj& other) : object_(other.object_) {
  Tcl_IncrRefCount(object_);
}

TclObj::TclObj(TclObj&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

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
  if (plain_ascii(internal)) return std::string(internal);
  DString external;
  Tcl_UtfToExternalDString(utf8_encoding(), bytes, length, external.get());
  return std::string(Tcl_DStringValue(external.get()),
                     static_cast<std::size_t>(Tcl_DStringLength(external.get())));
}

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

bool TclObj::to_bool() const {
  int value = 0;
  if (Tcl_GetBooleanFromObj(nullptr, object_, &value) != TCL_OK) {
    throw TclError(object_error(object_, "boolean value"));
  }
  return value != 0;
}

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
