// One Tcl value held by reference count, and the text rule at the Tcl boundary.
//
// Text crosses into and out of Tcl through Tcl's "utf-8" encoding, never as the raw
// bytes of Tcl_GetString: inside Tcl 8.6 U+0000 is held as C0 80 and a character
// above U+FFFF as a surrogate pair, neither of which is UTF-8. Values are only ever
// handed to Tcl as whole words, so no text is parsed as a script.
//
// Tcl values belong to the thread that made them: use them on the Tk thread only.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/exceptions.hpp"

struct Tcl_Obj;

namespace zuv {

// An error reported by Tcl or Tk (a failed command, a bad option, a missing window).
// It belongs to no other family, so a handler of value or runtime errors never
// swallows it.
class TclError : public Exception {
 public:
  using Exception::Exception;
};

class TclObj {
 public:
  // The empty text.
  TclObj();
  // UTF-8 text (any bytes are taken; the text is expected to be valid UTF-8).
  TclObj(std::string_view text);  // NOLINT(google-explicit-constructor)
  TclObj(const std::string& text) : TclObj(std::string_view(text)) {}  // NOLINT
  TclObj(const char* text) : TclObj(std::string_view(text)) {}         // NOLINT
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) TclObj(T number)
      : TclObj(static_cast<long long>(number), 0) {}  // NOLINT
  template <std::floating_point T>
  TclObj(T number) : TclObj(static_cast<double>(number), 0) {}  // NOLINT
  // Exactly a bool (never a pointer or a number that converts to one).
  template <std::same_as<bool> T>
  TclObj(T value) : TclObj(boolean(value)) {}  // NOLINT
  static TclObj boolean(bool value);
  static TclObj list(std::initializer_list<TclObj> items);
  static TclObj list(const std::vector<TclObj>& items);
  // Takes a reference to an object Tcl handed out (a result, a variable's value).
  static TclObj from_raw(Tcl_Obj* object);

  TclObj(const TclObj& other);
  TclObj(TclObj&& other) noexcept;
  TclObj& operator=(TclObj other) noexcept;
  ~TclObj();

  Tcl_Obj* get() const noexcept { return object_; }

  // The value as UTF-8 text.
  std::string str() const;
  // str() == text, without a copy when the value is held as that very text.
  bool holds_text(std::string_view text) const;
  // Conversions by Tcl's own rules; raise TclError with Tcl's message when the value
  // is not of that kind.
  long long to_int() const;
  double to_double() const;
  bool to_bool() const;
  // The elements of the value read as a Tcl list; TclError when it is not one.
  std::vector<TclObj> elements() const;

 private:
  TclObj(long long number, int);
  TclObj(double number, int);
  explicit TclObj(Tcl_Obj* object, bool take_reference);

  Tcl_Obj* object_;
};

// Makes sure Tcl's process-wide state (its encodings) is set up. Idempotent and
// thread-safe; every entry point of this layer calls it.
void tcl_initialize();

}  // namespace zuv
