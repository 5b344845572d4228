// Wildcard matching.
//
// The matcher walks the pattern element by element. At a '*' it tries the
// pattern rest at each later text position whose character could start it.
// Each such trial either fails before the next '*' (a miss or leftover text:
// the next position is tried) or reaches that '*', and from there its answer
// (a match, the text running out, or a malformed set) is final for the
// outer '*' as well. So at most one trial per '*' goes past the next '*',
// and the search is a loop: when a trial reaches a '*', the outer star is
// abandoned and the search continues from the inner one. The cost is about
// the text length times the pattern length, and no stack grows with the
// number of stars, which matters for the 65,534-byte names that hostile
// archives can carry.
#include "quarnelite/wildcard.h"

namespace {

// MatchSegment's report that it stopped at a '*' with text left; never
// returned to callers.
constexpr int16_t kAtStar = 0;

// Reads one member end of a set at `p`: a byte, or the byte after a '\'.
// False at the end of the pattern.
bool ReadSetByte(const char*& p, signed char* byte) {
  if (*p == '\\') ++p;
  if (!*p) return false;
  *byte = static_cast<signed char>(*p++);
  return true;
}

// Tests `c` against the set whose '[' is at `p`. On WILD_MATCH `p` is left at
// the set's closing ']'; otherwise returns WILD_SET_MISS or WILD_BAD_PATTERN.
int16_t MatchSet(const char*& p, signed char c) {
  ++p;
  const bool negated = *p == '!' || *p == '^';
  if (negated) ++p;
  if (*p == ']') return WILD_BAD_PATTERN;  // '[]', '[!]', '[^]'
  bool accepted = false;
  while (*p != ']') {
    signed char low;
    if (!ReadSetByte(p, &low)) return WILD_BAD_PATTERN;
    signed char high = low;
    if (*p == '-') {
      ++p;
      if (*p == ']' || !ReadSetByte(p, &high)) return WILD_BAD_PATTERN;
    }
    if (low > high) {
      const signed char swap = low;
      low = high;
      high = swap;
    }
    if (low <= c && c <= high) {
      accepted = true;
      break;
    }
  }
  if (accepted == negated) return WILD_SET_MISS;
  while (*p != ']') {  // the rest of an accepting set must still be closed
    if (*p == '\\') ++p;
    if (!*p) return WILD_BAD_PATTERN;
    ++p;
  }
  return WILD_MATCH;
}

// Matches the elements at `p` against the text at `t` until the pattern is
// used up, the text runs out, an element misses, or a '*' is met with text
// left (kAtStar; `p` and `t` are then left there).
int16_t MatchSegment(const char*& p, const char*& t) {
  for (; *p; ++p, ++t) {
    if (!*t) return p[0] == '*' && p[1] == '\0' ? WILD_MATCH : WILD_TEXT_SHORT;
    switch (*p) {
      case '*':
        return kAtStar;
      case '?':
        break;
      case '[': {
        const int16_t result = MatchSet(p, static_cast<signed char>(*t));
        if (result != WILD_MATCH) return result;
        break;
      }
      default:
        if (*p != *t) return WILD_CHAR_MISS;
    }
  }
  return *t ? WILD_TEXT_LEFT : WILD_MATCH;
}

// The search from a '*' at `p`. Returns a final result, or kAtStar with `p`
// and `t` moved to the next '*' whose search decides the outcome instead.
int16_t SearchFromStar(const char*& p, const char*& t) {
  for (; *p == '*' || *p == '?'; ++p) {
    if (*p == '?' && !*t++) return WILD_TEXT_SHORT;
  }
  if (!*p) return WILD_MATCH;
  const char first = *p;
  for (;; ++t) {
    if (!*t) return WILD_TEXT_SHORT;
    if (*t != first && first != '[') continue;
    const char* rest = p;
    const char* text = t;
    const int16_t result = MatchSegment(rest, text);
    if (result == kAtStar) {
      p = rest;
      t = text;
      return kAtStar;
    }
    if (result == WILD_MATCH || result == WILD_TEXT_SHORT || result == WILD_BAD_PATTERN) {
      return result;
    }
  }
}

// Records a validator fault; the validator's answer is then 0.
int16_t Fault(int16_t* error, int16_t code) {
  *error = code;
  return 0;
}

}  // namespace

extern "C" {

int16_t is_pattern(const char* text) {
  if (!text) return 0;
  for (; *text; ++text) {
    if (*text == '*' || *text == '?' || *text == '[') return 1;
  }
  return 0;
}

int16_t is_valid_pattern(const char* pattern, int16_t* error) {
  int16_t ignored;
  if (!error) error = &ignored;
  *error = WILD_PATTERN_OK;
  const char* p = pattern ? pattern : "";
  while (*p) {
    if (*p++ != '[') continue;
    if (*p == ']') return Fault(error, WILD_EMPTY_SET);
    if (!*p) return Fault(error, WILD_UNCLOSED_SET);
    while (*p != ']') {
      if (*p == '\\' && !*++p) return Fault(error, WILD_BAD_ESCAPE);
      ++p;
      if (*p == '-') {
        ++p;
        if (!*p || *p == ']') return Fault(error, WILD_BAD_RANGE);
        if (*p == '\\' && !*++p) return Fault(error, WILD_BAD_ESCAPE);
        ++p;
      }
      // A member or range that ends the pattern leaves the set open.
      if (!*p) return Fault(error, WILD_UNCLOSED_SET);
    }
    ++p;
  }
  return 1;
}

int16_t matche(const char* pattern, const char* text) {
  const char* p = pattern ? pattern : "";
  const char* t = text ? text : "";
  int16_t result = MatchSegment(p, t);
  while (result == kAtStar)
    result = SearchFromStar(p, t);
  return result;
}

int16_t match(const char* pattern, const char* text) {
  return matche(pattern, text) == WILD_MATCH ? 1 : 0;
}

}  // extern "C"
