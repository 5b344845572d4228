// Name rules of archives: stored names, safe names and the UTF-8 test.
#include "archive/archive_names.h"

#include <cstring>

#include "foundation/path.h"

namespace qn {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool HasDrivePrefix(const char* name) {
  // An empty name fails the first test, so name[1] is never read beyond the terminator.
  return IsAsciiLetter(name[0]) && name[1] == ':';
}

bool IsDotComponent(const char* start, size_t length) {
  return (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.');
}

// Length of the UTF-8 sequence that starts at `text`, 0 when it is invalid.
int Utf8SequenceLength(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  int length;
  unsigned int code;
  // Bytes 0x80 to 0xC1 fall through to the last branch: continuation bytes cannot lead, and 0xC0
  // and 0xC1 could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;  // also stops at the terminator
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (text[i] & 0x3F);
  }
  const unsigned int shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by length, so E0 80 AF, which decodes to 0x2F, fails against 0x800.
  if (code < shortest[length] || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}

}  // namespace

const char* PathlessName(const char* name) {
  const char* start = FinalComponent(name);
  if (start == name) {
    // Without a separator a colon ends the path: "C:a.txt" gives "a.txt", while "dir/a:b" keeps
    // "a:b".
    const char* colon = std::strrchr(name, ':');
    if (colon != nullptr) start = colon + 1;
  }
  return start;
}

const char* ZipStoredName(const char* name) {
  if (std::strlen(name) > 2 && HasDrivePrefix(name)) name += 2;
  while (IsSeparator(name[0]) && name[1] != '\0')
    ++name;
  return name;
}

const char* ZipStoredPathlessName(const char* name) {
  // The path goes first, so a drive prefix inside the last component is dropped too: "dir/C:x"
  // gives "x".
  return ZipStoredName(PathlessName(name));
}

void MakeSafeName(char* name) {
  const char* read = name;
  if (HasDrivePrefix(read)) read += 2;
  char* write = name;
  while (*read != '\0') {
    const char* end = read;
    while (*end != '\0' && !IsSeparator(*end))
      ++end;
    const size_t length = static_cast<size_t>(end - read);
    // Empty components count only inside the name: leading separators go.
    const bool keep = !IsDotComponent(read, length) && !(length == 0 && write == name);
    if (keep) {
      const size_t copied = length + (*end != '\0' ? 1 : 0);
      // The write position trails the read position in the same buffer, so the ranges may overlap.
      // "C:/a/../b//c" becomes "a/b//c": ".." vanishes without removing "a".
      std::memmove(write, read, copied);
      write += copied;
    }
    read = *end != '\0' ? end + 1 : end;
  }
  *write = '\0';
}

bool IsValidUtf8(const char* text) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  while (*at != '\0') {
    const int length = Utf8SequenceLength(at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool IsNonAsciiUtf8(const char* text) {
  bool beyondAscii = false;
  // The cast matters: where char is signed, no byte would compare above 0x7F.
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != '\0'; ++at) {
    if (*at > 0x7F) {
      beyondAscii = true;
      break;
    }
  }
  return beyondAscii && IsValidUtf8(text);
}

}  // namespace qn
