// Quarnelite: wildcard pattern matching.
//
// Four stateless functions decide whether a text matches a file-name
// wildcard pattern. A pattern holds ordinary bytes (matched exactly, '\'
// included, so paths can appear in patterns), '*' (any run of characters,
// none included), '?' (one character) and character sets: '[' members ']',
// where a leading '!' or '^' negates the set, 'a-z' is a range (ends in
// either order, compared as signed bytes) and '\' makes the next byte an
// ordinary member. Bytes are compared exactly; callers fold case first.
// A text matches when pattern and text are used up together; at the end of
// the text only a single remaining '*' still matches.
//
// The functions have C linkage so that callers in any language reach them by
// name. They never change their arguments; names of 65,534 bytes from
// hostile archives are answered in time linear in the text for each pattern
// element, with no recursion.
#ifndef QUARNELITE_WILDCARD_H_
#define QUARNELITE_WILDCARD_H_

#include <cstdint>

#include "quarnelite/base.h"

// Results of matche.
constexpr int16_t WILD_MATCH = 1;        // pattern and text used up together
constexpr int16_t WILD_TEXT_LEFT = 2;    // pattern used up, text left over
constexpr int16_t WILD_TEXT_SHORT = 3;   // text used up, pattern left (other than one '*')
constexpr int16_t WILD_SET_MISS = 4;     // a set did not accept the text character
constexpr int16_t WILD_CHAR_MISS = 5;    // an ordinary pattern byte differed
constexpr int16_t WILD_BAD_PATTERN = 6;  // a malformed set was met

// Faults that is_valid_pattern reports.
constexpr int16_t WILD_PATTERN_OK = 0;     // no fault found
constexpr int16_t WILD_BAD_ESCAPE = -1;    // '\' inside a set with nothing after it
constexpr int16_t WILD_BAD_RANGE = -2;     // '-' in a set followed by the end or ']'
constexpr int16_t WILD_UNCLOSED_SET = -3;  // a set not closed before the end
constexpr int16_t WILD_EMPTY_SET = -4;     // '[' directly followed by ']'

extern "C" {

// 1 when `text` contains '*', '?' or '[', else 0.
QN_EXPORT int16_t is_pattern(const char* text);

// Checks the sets of `pattern`. Stores WILD_PATTERN_OK or the fault found in
// `*error` and returns 1 when there is no fault, else 0. '[!]' and '[^]' pass
// here; matche reports them as WILD_BAD_PATTERN.
QN_EXPORT int16_t is_valid_pattern(const char* pattern, int16_t* error);

// Matches `text` against `pattern`; returns one of the six WILD_ results.
QN_EXPORT int16_t matche(const char* pattern, const char* text);

// 1 when matche gives WILD_MATCH, else 0.
QN_EXPORT int16_t match(const char* pattern, const char* text);

}  // extern "C"

#endif  // QUARNELITE_WILDCARD_H_
