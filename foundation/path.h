// Splitting file names into their parts. Both '\' and '/' separate
// directories, wherever a name came from.
#ifndef QUARNELITE_FOUNDATION_PATH_H_
#define QUARNELITE_FOUNDATION_PATH_H_

namespace qn {

inline bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The final component of `text`: what follows its last separator, or the
// whole text when it has none.
const char* FinalComponent(const char* text);
char* FinalComponent(char* text);

// The '.' that starts the extension, the last '.' of the final component, or
// null when that component has none. A '.' in a directory never counts.
const char* ExtensionDot(const char* text);
char* ExtensionDot(char* text);

}  // namespace qn

#endif  // QUARNELITE_FOUNDATION_PATH_H_
