// A host program that defines functions named like the library's own
// wildcard functions. Linked against the shared library: the library's
// internal calls must still reach its own functions, not these.
#include <gtest/gtest.h>

#include "quarnelite/name.h"
#include "quarnelite/wildcard.h"

extern "C" int16_t match(const char*, const char*) {
  return 7;
}
extern "C" int16_t matche(const char*, const char*) {
  return WILD_CHAR_MISS;
}
extern "C" int16_t is_valid_pattern(const char*, int16_t* error) {
  if (error) *error = WILD_EMPTY_SET;
  return 0;
}

namespace {

TEST(HostDefinesMatchTest, TheProgramSeesItsOwnFunctions) {
  EXPECT_EQ(match("*", "x"), 7);
  EXPECT_EQ(matche("*", "x"), WILD_CHAR_MISS);
}

TEST(HostDefinesMatchTest, TheLibraryKeepsCallingItsOwn) {
  const QNName name("README.TXT", QN_MIXED);
  EXPECT_EQ(name.WildCardMatch("*.TXT"), 1);
  EXPECT_EQ(name.WildCardMatch("README.*"), 1);
  EXPECT_EQ(name.WildCardMatch("*.DOC"), 0);
  EXPECT_EQ(name.WildCardMatch("[abc"), 0);
}

}  // namespace
