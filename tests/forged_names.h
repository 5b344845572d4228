// Archives whose names other tools wrote: Python's zipfile writes each entry
// under a placeholder of the right length, with the host, flags and extra
// field asked for, and the placeholder is then replaced by the stored bytes
// in both headers. So a test gets exactly the bytes a DOS, Windows or Unix
// writer would have stored, with the general purpose flags it asks for.
#ifndef QUARNELITE_TESTS_FORGED_NAMES_H_
#define QUARNELITE_TESTS_FORGED_NAMES_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace forgednames {

// Version made by hosts.
const int kFat = 0;
const int kUnix = 3;
const int kHpfs = 6;
const int kNtfsAlternate = 10;
const int kNtfs = 11;
const int kVfat = 14;

const uint16_t kUtf8Flag = 0x0800;

// An extra field of the Unicode Path (0x7075) or Unicode Comment (0x6375)
// form: version, CRC-32 of the header's bytes (or a wrong one), text.
struct UnicodeField {
  uint16_t tag = 0;  // 0: no field
  int version = 1;
  bool crcMatches = true;
  std::string text;
};

struct ForgedEntry {
  int host;
  uint16_t flags;
  std::string stored;  // the name bytes both headers carry
  UnicodeField field;
  std::string comment;  // stored bytes of the entry comment
  size_t dataSize = 0;  // stored data of this length; 0: one short line
  size_t padding = 0;   // data size of an unknown field put before `field`
};

inline const char* ForgeProgram() {
  return R"PY(
import struct, sys, zipfile, zlib
path = sys.argv[1]
specs = [argument.split(':') for argument in sys.argv[2:]]
names = []
with zipfile.ZipFile(path, 'w') as archive:
    for index, (host, flags, stored, tag, version, crc, text, comment, size, padding) \
            in enumerate(specs):
        stored = bytes.fromhex(stored)
        placeholder = chr(ord('A') + index) * len(stored)
        names.append((placeholder.encode(), stored))
        info = zipfile.ZipInfo(placeholder, (2001, 2, 3, 4, 5, 6))
        info.create_system = int(host)
        info.extract_version = 10  # as Info-ZIP gives stored entries; the library writes 20
        info.external_attr = (0o644 << 16) if info.create_system == 3 else 0x20
        info.comment = bytes.fromhex(comment)
        if int(padding):
            info.extra = struct.pack('<HH', 0x6666, int(padding)) + b'p' * int(padding)
        if int(tag):
            text = bytes.fromhex(text)
            target = info.comment if int(tag) == 0x6375 else stored
            checksum = zlib.crc32(target) ^ (0 if crc == 'ok' else 1)
            data = struct.pack('<BI', int(version), checksum) + text
            info.extra += struct.pack('<HH', int(tag), len(data)) + data
        line = b'data %d\n' % index
        archive.writestr(info, (line * (int(size) // len(line) + 1))[:int(size)] or line)
# zipfile chooses the flags itself: they are put into both headers here,
# before the name of each (local header, then central header).
data = bytearray(open(path, 'rb').read())
for (placeholder, stored), spec in zip(names, specs):
    local = data.find(placeholder)
    central = data.find(placeholder, local + 1)
    assert local > 0 and central > 0 and data.count(placeholder) == 2, placeholder
    for at, flags_offset in ((local, 30 - 6), (central, 46 - 8)):
        data[at:at + len(stored)] = stored
        struct.pack_into('<H', data, at - flags_offset, int(spec[1]))
open(path, 'wb').write(data)
)PY";
}

inline std::string Hex(const std::string& bytes) {
  std::string text;
  char pair[3];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// Writes the archive of `entries` to `path`; true on success. The program
// goes into a file beside the archive.
inline bool Forge(const std::string& path, const std::vector<ForgedEntry>& entries) {
  const std::string program = path + ".forge.py";
  std::FILE* file = std::fopen(program.c_str(), "w");
  if (file == nullptr) return false;
  std::fputs(ForgeProgram(), file);
  std::fclose(file);
  std::string command = "python3 '" + program + "' '" + path + "'";
  for (const ForgedEntry& entry : entries) {
    command += " " + std::to_string(entry.host) + ":" + std::to_string(entry.flags) + ":" +
               Hex(entry.stored) + ":" + std::to_string(entry.field.tag) + ":" +
               std::to_string(entry.field.version) + ":" + (entry.field.crcMatches ? "ok" : "bad") +
               ":" + Hex(entry.field.text) + ":" + Hex(entry.comment) + ":" +
               std::to_string(entry.dataSize) + ":" + std::to_string(entry.padding);
  }
  const bool made = std::system(command.c_str()) == 0;
  std::remove(program.c_str());
  return made;
}

}  // namespace forgednames

#endif  // QUARNELITE_TESTS_FORGED_NAMES_H_
