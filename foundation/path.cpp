/*
 * Scans names in place and returns pointers into the caller's text; the writable overloads reuse
 * the const ones.
 */
#include "foundation/path.h"

#include <cstring>

namespace qn {

const char* FinalComponent(const char* text) {
  const char* start = text;
  for (const char* c = text; *c; ++c) {
    // After a trailing separator, start reaches the terminating NUL, giving an empty component.
    if (IsSeparator(*c)) start = c + 1;
  }
  return start;
}

char* FinalComponent(char* text) {
  return const_cast<char*>(FinalComponent(static_cast<const char*>(text)));
}

const char* ExtensionDot(const char* text) {
  return std::strrchr(FinalComponent(text), '.');
}

char* ExtensionDot(char* text) {
  return const_cast<char*>(ExtensionDot(static_cast<const char*>(text)));
}

}  // namespace qn
