// Entry names on their way into and out of archives: the name an archive
// stores for a storage name, the name its writer meant by the bytes a header
// stores, the safe form of a name read from an archive, and the test that
// decides the UTF-8 flag.
#ifndef QUARNELITE_ARCHIVE_ARCHIVE_NAMES_H_
#define QUARNELITE_ARCHIVE_ARCHIVE_NAMES_H_

#include <cstddef>
#include <cstdint>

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

// A name or comment as a central header stores it, with what tells how to
// read its bytes.
struct StoredText {
  const char* bytes;  // `length` bytes, not ended by a NUL
  size_t length;
  uint16_t flags;  // general purpose flags
  uint16_t versionMadeBy;
  const uint8_t* extraFields;  // the header's extra fields
  uint16_t extraLength;
  uint16_t unicodeTag;  // kUnicodePathTag or kUnicodeCommentTag
};

// The room DecodeStoredText needs for any text a header holds: three bytes
// for each of the longest field's bytes, and a terminator.
const size_t kLongestDecodedText = 3 * 0xFFFF + 1;

// Writes to `out` (kLongestDecodedText bytes) the text its writer meant, as
// UTF-8 where it can be told, ended by a NUL (a NUL byte in it ends it
// early): the bytes themselves under flag bit 11; else the UTF-8 of a
// Unicode Path or Comment field whose CRC-32 matches the bytes; else, from a
// DOS or Windows host (FAT, HPFS, NTFS, VFAT) and beyond ASCII, the bytes
// read as code page 437; else the bytes themselves. `cp437` applies that
// last rule.
void DecodeStoredText(const StoredText& text, bool cp437, char* out);

// Writes the UTF-8 form of `length` code page 437 bytes to `out`, ended by a
// NUL: bytes below 0x80 stay, the others become their characters. `out` has
// room for 3 * length + 1 bytes.
void Cp437ToUtf8(const char* text, size_t length, char* out);

// True when MakeSafeName drops more than '.' components from `name`: a drive
// prefix, leading separators or a '..' component, any of which could lead
// outside the directory the name is taken in.
bool HasUnsafeParts(const char* name);

// True when `text` holds bytes above 0x7F and all of it is valid UTF-8
// (shortest forms, no surrogates, nothing above U+10FFFF).
bool IsNonAsciiUtf8(const char* text);

// True when `text` is valid UTF-8 (plain ASCII included).
bool IsValidUtf8(const char* text);

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_ARCHIVE_NAMES_H_
