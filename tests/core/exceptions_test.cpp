/*
 * Checks which handlers catch the basic exception types, and how an OSError carries its number and
 * text.
 */
#include "core/exceptions.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zuv {
namespace {

TEST(ErrorFamilies, HandlersCatchOnlyTheirFamily) {
  EXPECT_THROW(throw KeyError("k"), LookupError);
  EXPECT_THROW(throw UnicodeDecodeError("u"), ValueError);
  EXPECT_THROW(throw TimeoutError("t"), OSError);
  EXPECT_THROW(throw ConnectionError("c"), OSError);
  try {
    // Handlers are tried in order, so ValueError comes first: it would win if KeyError derived
    // from both families.
    throw KeyError("k");
  } catch (const ValueError&) {
    FAIL() << "a KeyError is not a value error";
  } catch (const LookupError&) {
  }
}

TEST(ErrorFamilies, OSErrorTextCarriesErrnoAndFile) {
  const OSError plain("Lock is busy");
  EXPECT_STREQ(plain.what(), "Lock is busy");
  EXPECT_EQ(plain.error_number(), 0);
  try {
    // ENOENT is 2 on Linux, hence "[Errno 2]" in the text.
    raise_os_error(ENOENT, std::string("/x/y"));
  } catch (const FileNotFoundError& e) {
    EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: '/x/y'");
    EXPECT_EQ(e.error_number(), ENOENT);
  }
}

}  // namespace
}  // namespace zuv
