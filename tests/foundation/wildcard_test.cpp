/*
 * Checks the wildcard matcher and the pattern validator against tables of fixed results, and the
 * matcher also against a second implementation on random input. That second matcher, in namespace
 * reference, is mutually recursive: Matche walks pattern and text together, hands a '*' to
 * StarStep, which tries Matche at successive text positions, and leaves a '[' to Set. The distinct
 * failure codes matter as much as the match itself, because they decide whether a search after a
 * star goes on or ends. Random input comes from fixed seeds, so a failing pair turns up again on
 * the next run.
 */
#include "quarnelite/wildcard.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The matcher as the plain recursive search it is defined by: one level of
// recursion per '*'. The library's loop must give the same six results.
namespace reference {

// Declared ahead because StarStep and Matche call each other.
int16_t Matche(const char* p, const char* t);

// First swallows the whole run of stars and question marks: the stars merge into one, and each '?'
// uses up a text byte. "*?*?*" against "ab" thus ends the pattern after two bytes, and a pattern
// that ends here matches whatever text remains.
int16_t StarStep(const char* p, const char* t) {
  while (*p == '*' || *p == '?') {
    if (*p == '?') {
      if (!*t) return WILD_TEXT_SHORT;
      ++t;
    }
    ++p;
  }
  if (!*p) return WILD_MATCH;
  const char c = *p;
  for (;; ++t) {
    // Only positions that could begin a match are tried: the literal after the star must equal the
    // text byte, while a set has to be tried everywhere, even at the end of the text.
    if (*t == c || c == '[') {
      const int16_t result = Matche(p, t);
      // A character miss, a set miss or left-over text lets the star take one more byte. Running
      // out of text ends the search, since a later start would have even less, and a malformed set
      // ends it with its own code.
      if (result == WILD_MATCH || result == WILD_TEXT_SHORT || result == WILD_BAD_PATTERN) {
        return result;
      }
    }
    if (!*t) return WILD_TEXT_SHORT;
  }
}

// Reads a set at p (past its '['); 0 on a hit with p at the ']'.
int16_t Set(const char*& p, signed char c) {
  // p is a reference, so the caller's position moves along. On success it rests on the ']', which
  // the caller's loop then steps over together with the text byte.
  bool negated = false;
  if (*p == '!' || *p == '^') {
    negated = true;
    ++p;
  }
  // Looked at after the negation sign, so "[]" and "[!]" are both malformed. An escaped "[\]]"
  // passes because its first byte is the backslash.
  if (*p == ']') return WILD_BAD_PATTERN;
  bool hit = false;
  // Stops at the first member that accepts the byte, so mistakes further along are not examined as
  // ranges: "[ab-]" accepts 'a' but is malformed for 'c'.
  while (!hit && *p != ']') {
    if (*p == '\\') ++p;
    if (!*p) return WILD_BAD_PATTERN;
    // Signed comparison puts 0x80 at -128, below ASCII, so the range from 0x80 to 'a' contains
    // 'A'.
    const signed char first = static_cast<signed char>(*p++);
    signed char second = first;
    if (*p == '-') {
      ++p;
      if (!*p || *p == ']') return WILD_BAD_PATTERN;
      if (*p == '\\') {
        ++p;
        if (!*p) return WILD_BAD_PATTERN;
      }
      second = static_cast<signed char>(*p++);
    }
    // Both orders of the ends are tested, which makes "[c-a]" the same as "[a-c]". A single member
    // is a range whose ends are equal.
    hit = (first <= c && c <= second) || (second <= c && c <= first);
  }
  // Covers a plain set without a hit and a negated set with one. The second returns before the
  // closing bracket is sought, so "[!a" against "a" is a miss and not a bad pattern.
  if (hit == negated) return WILD_SET_MISS;
  if (hit) {
    // After a hit the rest is read only for its end, minding escapes so that an escaped ']' does
    // not close the set. Without a hit p already stands on the ']'.
    while (*p != ']') {
      if (!*p) return WILD_BAD_PATTERN;
      if (*p == '\\') {
        ++p;
        if (!*p) return WILD_BAD_PATTERN;
      }
      ++p;
    }
  }
  return 0;
}

int16_t Matche(const char* p, const char* t) {
  for (; *p; ++p, ++t) {
    // At the end of the text only a lone final "*" still matches; "**" does not, though it matches
    // any text that has at least one byte left.
    if (!*t) return std::string(p) == "*" ? WILD_MATCH : WILD_TEXT_SHORT;
    if (*p == '*') return StarStep(p, t);
    if (*p == '[') {
      ++p;
      const int16_t result = Set(p, static_cast<signed char>(*t));
      if (result) return result;
    } else if (*p != '?' && *p != *t) {
      return WILD_CHAR_MISS;
    }
  }
  // Reached when the pattern is used up, so remaining text is the only way left to fail.
  return *t ? WILD_TEXT_LEFT : WILD_MATCH;
}

}  // namespace reference

// Holds bare pointers, so strings used to build a row must outlive it.
struct MatchCase {
  const char* pattern;
  const char* text;
  int16_t result;
};

// A pair can be wrong in several ways at once; the code expected is that of the first fault met
// from left to right. "x[]" against "y" fails at the 'x' and the empty set is never read.
const MatchCase kMatchCases[] = {
    // stars
    {"*", "", WILD_MATCH},
    {"**", "", WILD_TEXT_SHORT},
    {"**", "x", WILD_MATCH},
    {"**", "anything at all", WILD_MATCH},
    {"abc*", "abc", WILD_MATCH},
    {"abc**", "abc", WILD_TEXT_SHORT},
    {"abc**", "abcd", WILD_MATCH},
    {"*?", "", WILD_TEXT_SHORT},
    {"*?", "a", WILD_MATCH},
    {"*??", "a", WILD_TEXT_SHORT},
    {"*?*?*", "ab", WILD_MATCH},
    {"a*b", "ab", WILD_MATCH},
    {"a*b", "abxb", WILD_MATCH},
    {"a*b", "ax", WILD_TEXT_SHORT},
    {"a*b", "xb", WILD_CHAR_MISS},
    {"*b", "abc", WILD_TEXT_SHORT},
    {"*.TXT", "A.TXT.BAK", WILD_TEXT_SHORT},
    {"*x*", "abc", WILD_TEXT_SHORT},
    {"a*", "", WILD_TEXT_SHORT},
    {"", "", WILD_MATCH},
    {"", "a", WILD_TEXT_LEFT},
    // ordinary bytes, exactly
    {"D:\\DATA\\*.TXT", "D:\\DATA\\A.TXT", WILD_MATCH},
    {"D:\\DATA\\*.TXT", "D:\\OTHER\\A.TXT", WILD_CHAR_MISS},
    {"abc", "abcd", WILD_TEXT_LEFT},
    {"abcd", "abc", WILD_TEXT_SHORT},
    {"abx", "abc", WILD_CHAR_MISS},
    {"A", "a", WILD_CHAR_MISS},
    {"a?c", "abc", WILD_MATCH},
    {"a?c", "ac", WILD_TEXT_SHORT},
    {"a?c", "abd", WILD_CHAR_MISS},
    // sets
    {"[a-c]x", "bx", WILD_MATCH},
    {"[a-c]x", "dx", WILD_SET_MISS},
    {"[!a-c]x", "dx", WILD_MATCH},
    {"[!a-c]x", "bx", WILD_SET_MISS},
    {"[^a-c]x", "dx", WILD_MATCH},
    {"[^a-c]x", "bx", WILD_SET_MISS},
    {"[c-a]x", "bx", WILD_MATCH},
    {"[c-a]x", "dx", WILD_SET_MISS},
    {"[\\]]", "]", WILD_MATCH},
    {"[\\-]", "-", WILD_MATCH},
    {"[\\-]", "a", WILD_SET_MISS},
    {"[\\\\]", "\\", WILD_MATCH},
    {"[a-\\]]", "_", WILD_MATCH},  // ']' 0x5D .. 'a' 0x61 in either order
    {"[xyz]", "y", WILD_MATCH},
    {"[-a]", "-", WILD_MATCH},
    {"FILE.[CH]", "FILE.H", WILD_MATCH},
    {"FILE.[CH]", "FILE.O", WILD_SET_MISS},
    {"*[0-9]", "abc7", WILD_MATCH},
    {"*[0-9]", "abc", WILD_TEXT_SHORT},
    // bytes from 0x80 up order below ASCII
    {"[\x01-\x7f]", "\x80", WILD_SET_MISS},
    {"[\x80-a]", "A", WILD_MATCH},
    {"[\xff-a]", "\x80", WILD_SET_MISS},
    // malformed sets
    {"[]", "a", WILD_BAD_PATTERN},
    {"[!]", "a", WILD_BAD_PATTERN},
    {"[^]", "a", WILD_BAD_PATTERN},
    {"[abc", "d", WILD_BAD_PATTERN},
    {"[abc", "a", WILD_BAD_PATTERN},  // an accepting set must still be closed
    {"[a-]", "a", WILD_BAD_PATTERN},
    {"[a-", "a", WILD_BAD_PATTERN},
    {"[a\\", "b", WILD_BAD_PATTERN},
    {"[a\\", "a", WILD_BAD_PATTERN},
    {"[a-\\", "a", WILD_BAD_PATTERN},
    {"*[abc", "xyz", WILD_BAD_PATTERN},
    // what the first accepting member decides before the rest is read
    {"[!a", "a", WILD_SET_MISS},
    {"[ab-]", "a", WILD_MATCH},
    {"[ab-]", "c", WILD_BAD_PATTERN},
    {"[", "", WILD_TEXT_SHORT},  // the text ends before the set is read
    {"x[]", "y", WILD_CHAR_MISS},
    // a trial after a star that runs out of text ends the search, before a
    // later position could meet the malformed end of the set
    {"*[ab-]xy", "ax", WILD_TEXT_SHORT},
    {"*[ab-]xy", "cxy", WILD_BAD_PATTERN},
};

// The reference is held to the same table, so that its verdicts in the random tests rest on
// checked ground. match reduces the codes to 1 for a match and 0 for the rest.
TEST(WildcardTest, MatcheGivesTheDefinedResult) {
  for (const MatchCase& c : kMatchCases) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "' text '" + c.text + "'");
    EXPECT_EQ(matche(c.pattern, c.text), c.result);
    EXPECT_EQ(reference::Matche(c.pattern, c.text), c.result);
    EXPECT_EQ(match(c.pattern, c.text), c.result == WILD_MATCH ? 1 : 0);
  }
}

TEST(WildcardTest, ArgumentsAreLeftUnchanged) {
  // Writable arrays, so a matcher that altered its arguments would change them here instead of
  // faulting on a literal.
  char pattern[] = "*[!a-c]?x";
  char text[] = "zzdqx";
  EXPECT_EQ(match(pattern, text), 1);
  EXPECT_STREQ(pattern, "*[!a-c]?x");
  EXPECT_STREQ(text, "zzdqx");
}

TEST(WildcardTest, NullArgumentsReadAsEmpty) {
  EXPECT_EQ(matche(nullptr, nullptr), WILD_MATCH);
  EXPECT_EQ(matche("*", nullptr), WILD_MATCH);
  EXPECT_EQ(matche(nullptr, "a"), WILD_TEXT_LEFT);
  EXPECT_EQ(is_pattern(nullptr), 0);
  // The error pointer may be null as well when the caller wants only the yes or no.
  EXPECT_EQ(is_valid_pattern(nullptr, nullptr), 1);
}

TEST(WildcardTest, IsPatternLooksForWildcardCharacters) {
  struct {
    const char* text;
    int16_t result;
  } cases[] = {
      {"D:\\DATA\\FILE.TXT", 0}, {"FILE.[CH]", 1}, {"*.zip", 1}, {"a?c", 1}, {"", 0}, {"a]b!-^", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_pattern(c.text), c.result);
  }
}

TEST(WildcardTest, IsValidPatternNamesTheFault) {
  struct {
    const char* pattern;
    int16_t error;
  } cases[] = {
      {"", WILD_PATTERN_OK},
      {"abc*?\\", WILD_PATTERN_OK},
      {"[abc]", WILD_PATTERN_OK},
      {"[!]", WILD_PATTERN_OK},  // the matcher rejects it, the validator does not
      {"[^]", WILD_PATTERN_OK},
      {"[\\]]", WILD_PATTERN_OK},
      {"[a-\\]]", WILD_PATTERN_OK},
      {"[a-z0-9_]x[y]", WILD_PATTERN_OK},
      {"[]", WILD_EMPTY_SET},
      {"ok[]", WILD_EMPTY_SET},
      {"[abc", WILD_UNCLOSED_SET},
      {"[", WILD_UNCLOSED_SET},
      {"[a-b", WILD_UNCLOSED_SET},
      {"[\\]", WILD_UNCLOSED_SET},
      {"[a]x[b", WILD_UNCLOSED_SET},
      {"[a-]", WILD_BAD_RANGE},
      {"[a-", WILD_BAD_RANGE},
      {"[a\\", WILD_BAD_ESCAPE},
      {"[\\", WILD_BAD_ESCAPE},
      {"[a-\\", WILD_BAD_ESCAPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    // Preset to 99 so that an accepted pattern must also store its code.
    int16_t error = 99;
    EXPECT_EQ(is_valid_pattern(c.pattern, &error), c.error == WILD_PATTERN_OK ? 1 : 0);
    EXPECT_EQ(error, c.error);
  }
}

TEST(WildcardTest, TheMatcherRejectsWhatTheValidatorAcceptsAsNegatedEmpty) {
  int16_t error;
  EXPECT_EQ(is_valid_pattern("[!]", &error), 1);
  EXPECT_EQ(matche("[!]", "x"), WILD_BAD_PATTERN);
}

// Random patterns and texts over the bytes that matter to the pattern
// language: the loop and the recursive search must agree on every one.
void CompareWithReference(unsigned seed, const std::string& pattern_bytes,
                          const std::string& text_bytes, int max_pattern, int max_text,
                          int rounds) {
  // mt19937 yields the same sequence for the same seed on any platform, so each run tests the same
  // pairs.
  std::mt19937 random(seed);
  auto pick = [&](const std::string& bytes, int max_length) {
    // The modulus is max_length + 1, so lengths run from 0 to max_length and empty patterns and
    // texts take part.
    std::string s(random() % (max_length + 1), ' ');
    for (char& c : s)
      c = bytes[random() % bytes.size()];
    return s;
  };
  for (int i = 0; i < rounds; ++i) {
    const std::string pattern = pick(pattern_bytes, max_pattern);
    const std::string text = pick(text_bytes, max_text);
    const int16_t expected = reference::Matche(pattern.c_str(), text.c_str());
    // A fatal failure stops this batch at its first disagreement; it returns only from the helper,
    // and the caller goes on to the next seed.
    ASSERT_EQ(matche(pattern.c_str(), text.c_str()), expected)
        << "pattern '" << pattern << "' text '" << text << "'";
  }
}

// Random patterns built from whole elements, sets both sound and malformed.
void CompareElementsWithReference(unsigned seed, int rounds) {
  // "*" is listed twice, which gives it 2 chances in 14. Elements that leave a set open swallow
  // the ones appended after them, so joining pieces also creates sets that are not in the list.
  static const char* const kElements[] = {"*",    "*",      "?",      "a",    "b",  "x",  "[ab-]",
                                          "[!a]", "[^b-a]", "[a-\\]", "[\\]", "[]", "[a", "[!]"};
  std::mt19937 random(seed);
  for (int i = 0; i < rounds; ++i) {
    std::string pattern;
    // Up to six elements, or none at all for an empty pattern.
    for (int n = random() % 7; n > 0; --n) {
      pattern += kElements[random() % (sizeof kElements / sizeof kElements[0])];
    }
    std::string text(random() % 9, ' ');
    for (char& c : text)
      c = "abx-\\"[random() % 5];
    ASSERT_EQ(matche(pattern.c_str(), text.c_str()),
              reference::Matche(pattern.c_str(), text.c_str()))
        << "pattern '" << pattern << "' text '" << text << "'";
  }
}

// Small alphabets keep matches frequent; bytes drawn from a wide range would nearly always miss at
// the first literal.
TEST(WildcardTest, AgreesWithTheRecursiveSearchOnRandomInput) {
  CompareElementsWithReference(5, 200000);
  CompareWithReference(1, "ab*?[]!^-\\\x90", "ab]-\\!\x90", 10, 10, 200000);
  CompareWithReference(2, "ab*?", "ab", 16, 24, 100000);
  CompareWithReference(3, "ab*[]", "abc", 14, 30, 100000);
  CompareWithReference(4, "a*[!]b-", "ab-", 12, 16, 100000);
}

// A hostile archive can carry a name of 65,534 bytes. These cases must come
// back at once (their speed is measured by bench/wildcard_bench).
TEST(WildcardTest, LongNamesFromHostileArchives) {
  // With one letter throughout, each star finds its next literal at once, and only the tail of the
  // pattern decides the result.
  const std::string name(65534, 'a');
  const std::string many_stars = [] {
    std::string s;
    for (int i = 0; i < 20000; ++i)
      s += "*a";
    return s;
  }();
  const std::string many_stars_then_b = many_stars + "b";
  const MatchCase cases[] = {
      {"*a*a*a*a*a*a*a*b", name.c_str(), WILD_TEXT_SHORT},
      {"*a*a*a*a*a*a*a*a", name.c_str(), WILD_MATCH},
      {"*[a]*[a]*[a]*[a]*[b]", name.c_str(), WILD_TEXT_SHORT},
      {"*?*?*?*?*?*?*b", name.c_str(), WILD_TEXT_SHORT},
      {"a*aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", name.c_str(), WILD_TEXT_SHORT},
      {many_stars.c_str(), name.c_str(), WILD_MATCH},
      {many_stars_then_b.c_str(), name.c_str(), WILD_TEXT_SHORT},
  };
  for (const MatchCase& c : cases) {
    // Cut to 40 bytes because the longest pattern here has 40001.
    SCOPED_TRACE(std::string(c.pattern).substr(0, 40));
    EXPECT_EQ(matche(c.pattern, c.text), c.result);
  }
  // The recursive search gives the same answers for the first cases.
  EXPECT_EQ(reference::Matche("*a*a*a*a*a*a*a*b", name.c_str()), WILD_TEXT_SHORT);
  // The patterns with 20000 stars are kept from the reference, which would nest a call level for
  // each star.
  EXPECT_EQ(reference::Matche("*[a]*[a]*[a]*[a]*[b]", name.c_str()), WILD_TEXT_SHORT);
}

}  // namespace
