// Entry names on their way into and out of archives: the name an archive
// stores for a storage name, the safe form of a name read from an archive,
// and the test that decides the UTF-8 flag.
#ifndef QUARNELITE_ARCHIVE_ARCHIVE_NAMES_H_
#define QUARNELITE_ARCHIVE_ARCHIVE_NAMES_H_

namespace qn {

// The name without its path, as QNName::StripPath leaves it: what follows
// the last '\' or '/', else what follows the last ':'. A suffix of `name`.
const char* PathlessName(const char* name);

// The name a ZIP header carries: a drive prefix (a letter and ':' at the
// start of a name longer than 2 characters) is dropped, then leading '\' and
// '/' while at least 2 characters remain. A suffix of `name`.
const char* ZipStoredName(const char* name);

// ZipStoredName of PathlessName: the stored name under stripOnInsert.
const char* ZipStoredPathlessName(const char* name);

// Makes a name read from an archive safe to name a file, in place: drops a
// drive prefix, leading '\' and '/', and every '.' and '..' component with
// the separator after it (both separators count). A name that is safe is
// left byte for byte; the result may be empty.
void MakeSafeName(char* name);

// True when `text` holds bytes above 0x7F and all of it is valid UTF-8
// (shortest forms, no surrogates, nothing above U+10FFFF).
bool IsNonAsciiUtf8(const char* text);

// True when `text` is valid UTF-8 (plain ASCII included).
bool IsValidUtf8(const char* text);

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_ARCHIVE_NAMES_H_
