// Name rules of archives: stored names, decoded names, safe names and the
// UTF-8 test.
#include "archive/archive_names.h"

#include <cstring>

#include "archive/zip_fields.h"
#include "archive/zip_format.h"
#include "foundation/path.h"
#include "storage/crc32.h"

namespace qn {

namespace {

// The ranges are compared directly, so the result does not depend on the locale, and a byte above
// 0x7F is not a letter whether char is signed or not.
bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// name[1] is read only after name[0] proved to be a letter, so an empty name is not read past its
// terminator.
bool HasDrivePrefix(const char* name) {
  return IsAsciiLetter(name[0]) && name[1] == ':';
}

// The component is not ended by a NUL, so its length is tested before its characters.
bool IsDotComponent(const char* start, size_t length) {
  return (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.');
}

// Length of the UTF-8 sequence that starts at `text`, 0 when it is invalid.
int Utf8SequenceLength(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  int length;
  unsigned int code;
  // Leads 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and
  // leads from 0xF5 on would pass U+10FFFF; all of them end in the last branch.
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
    code = (code << 6) | (text[i] & 0x3F);
  }
  // Indexed by sequence length: the smallest code that needs that many bytes. E0 80 80 decodes to
  // 0, below 0x800, and is refused as overlong.
  const unsigned int shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < shortest[length] || code > 0x10FFFF) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}

// The characters of code page 437's bytes 0x80 to 0xFF.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The shift leaves only the host number of the field. For a host not listed, DecodeStoredText
// keeps the stored bytes as they are.
bool IsCp437Host(uint16_t versionMadeBy) {
  switch (versionMadeBy >> zip::kMadeByHostShift) {
    case zip::kHostFat:
    case zip::kHostHpfs:
    case zip::kHostNtfsAlternate:
    case zip::kHostNtfs:
    case zip::kHostVfat:
      return true;
    default:
      return false;
  }
}

bool IsAscii(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(bytes[i]) > 0x7F) return false;
  }
  return true;
}

// The UTF-8 text of the first field tagged `text.unicodeTag` when it is of
// version 1, its CRC-32 is that of the stored bytes and it is valid UTF-8;
// null otherwise, `*length` its length.
const char* UnicodeFieldText(const StoredText& text, size_t* length) {
  const uint8_t* fields = text.extraFields;
  // The offset is 32 bits wide while the lengths are 16, so the sums below cannot wrap around.
  for (uint32_t at = 0; at + zip::kExtraHeaderSize <= text.extraLength;) {
    const uint16_t tag = zip::GetShort(fields + at, zip::kExtraTag);
    const uint16_t dataSize = zip::GetShort(fields + at, zip::kExtraDataSize);
    // A field that claims more bytes than remain ends the search, since the start of the next
    // field cannot be known.
    if (at + zip::kExtraHeaderSize + dataSize > text.extraLength) return nullptr;
    if (tag == text.unicodeTag) {
      // The field must reach at least to where its text begins; otherwise the version and CRC
      // reads would leave it and the text length would drop below zero.
      if (zip::kExtraHeaderSize + dataSize < zip::kUnicodeText) return nullptr;
      const uint8_t* field = fields + at;
      // The CRC ties the field to the stored bytes: if the name was changed without the field, the
      // two differ and the field no longer counts. The running value starts as all ones and is
      // inverted at the end.
      const uint32_t storedCrc =
          ~UpdateCrc32(~0u, reinterpret_cast<const uint8_t*>(text.bytes), text.length);
      if (field[zip::kUnicodeVersion] != zip::kUnicodeVersionOne) return nullptr;
      if (zip::GetLong(field, zip::kUnicodeCrc32) != storedCrc) return nullptr;
      *length = zip::kExtraHeaderSize + dataSize - zip::kUnicodeText;
      // The result points into the extra fields and has no terminator, so the caller has to copy
      // it by its length.
      return reinterpret_cast<const char*>(field + zip::kUnicodeText);
    }
    at += zip::kExtraHeaderSize + dataSize;
  }
  return nullptr;
}

void CopyBytes(const char* bytes, size_t length, char* out) {
  std::memcpy(out, bytes, length);
  out[length] = '\0';
}

}  // namespace

void Cp437ToUtf8(const char* text, size_t length, char* out) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      *out++ = static_cast<char>(byte);
      continue;
    }
    // Byte 0x80 gives U+00C7, written as C3 87; byte 0xB0 gives U+2591, written as E2 96 91. No
    // table entry needs more than three bytes, which is what the room asked of the caller rests
    // on.
    const uint16_t code = kCp437High[byte - 0x80];
    if (code < 0x800) {
      *out++ = static_cast<char>(0xC0 | (code >> 6));
    } else {
      *out++ = static_cast<char>(0xE0 | (code >> 12));
      *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  *out = '\0';
}

void DecodeStoredText(const StoredText& text, bool cp437, char* out) {
  if ((text.flags & zip::kFlagUtf8) != 0) return CopyBytes(text.bytes, text.length, out);
  size_t unicodeLength = 0;
  const char* unicode = UnicodeFieldText(text, &unicodeLength);
  // The field's text is copied first because IsValidUtf8 needs a terminator. When the test fails,
  // one of the copies below overwrites it from the start of the buffer.
  if (unicode != nullptr) {
    CopyBytes(unicode, unicodeLength, out);
    if (IsValidUtf8(out)) return;  // else the field is ignored
  }
  // ASCII bytes read the same in code page 437, so they take the plain copy.
  if (!cp437 || !IsCp437Host(text.versionMadeBy) || IsAscii(text.bytes, text.length)) {
    return CopyBytes(text.bytes, text.length, out);
  }
  Cp437ToUtf8(text.bytes, text.length, out);
}

const char* PathlessName(const char* name) {
  const char* start = FinalComponent(name);
  // The colon counts only when no separator shortened the name: 'C:a.txt' becomes 'a.txt', while
  // 'dir/a:b' stays 'a:b'.
  if (start == name) {
    const char* colon = std::strrchr(name, ':');
    if (colon != nullptr) start = colon + 1;
  }
  return start;
}

const char* ZipStoredName(const char* name) {
  // The length test keeps a bare 'C:' from becoming an empty name. 'C:\dir\a.txt' becomes
  // 'dir\a.txt', and '//' keeps its last separator.
  if (std::strlen(name) > 2 && HasDrivePrefix(name)) name += 2;
  while (IsSeparator(name[0]) && name[1] != '\0')
    ++name;
  return name;
}

const char* ZipStoredPathlessName(const char* name) {
  // The path goes first, so a drive prefix in the final component is dropped too: 'dir/C:x'
  // becomes 'C:x', then 'x'.
  return ZipStoredName(PathlessName(name));
}

void MakeSafeName(char* name) {
  const char* read = name;
  if (HasDrivePrefix(read)) read += 2;
  // Kept components move towards the front. `write` never passes `read`, so no unread byte is
  // overwritten. 'C:\..\a\.\b' ends as 'a\b'.
  char* write = name;
  while (*read != '\0') {
    const char* end = read;
    while (*end != '\0' && !IsSeparator(*end))
      ++end;
    const size_t length = static_cast<size_t>(end - read);
    // Empty components count only inside the name: leading separators go.
    const bool keep = !IsDotComponent(read, length) && !(length == 0 && write == name);
    if (keep) {
      // A component takes its own separator along, so 'a/..' ends as 'a/'. The source and target
      // may overlap, hence memmove.
      const size_t copied = length + (*end != '\0' ? 1 : 0);
      std::memmove(write, read, copied);
      write += copied;
    }
    read = *end != '\0' ? end + 1 : end;
  }
  *write = '\0';
}

bool HasUnsafeParts(const char* name) {
  if (HasDrivePrefix(name) || IsSeparator(name[0])) return true;
  for (const char* start = name;;) {
    const char* end = start;
    while (*end != '\0' && !IsSeparator(*end))
      ++end;
    // Only a component of exactly two dots counts: 'a/../b' is reported, 'a..b' and './a' are not.
    // The test precedes the terminator check so that a final '..' is seen.
    if (end - start == 2 && start[0] == '.' && start[1] == '.') return true;
    if (*end == '\0') return false;
    start = end + 1;
  }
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
  // Validity alone is not enough, as plain ASCII is valid UTF-8 too. The bytes C3 A9 give true, a
  // lone 82 gives false.
  bool beyondAscii = false;
  for (const unsigned char* at = reinterpret_cast<const unsigned char*>(text); *at != '\0'; ++at) {
    if (*at > 0x7F) {
      beyondAscii = true;
      break;
    }
  }
  return beyondAscii && IsValidUtf8(text);
}

}  // namespace qn
