// Field values of ZIP records: little-endian codecs for records built in
// memory, the method and flags an entry's engines stand for, DOS time stamps
// and the DOS attribute byte. The reader and the writer share them.
#ifndef QUARNELITE_ARCHIVE_ZIP_FIELDS_H_
#define QUARNELITE_ARCHIVE_ZIP_FIELDS_H_

#include <cstddef>
#include <cstdint>

#include "archive/zip_format.h"
#include "quarnelite/attributes.h"
#include "quarnelite/timedate.h"

class QNEntry;
class QNSegmentTable;
class QNStorage;

namespace qn {
namespace zip {

inline void PutShort(uint8_t* record, int32_t offset, uint16_t value) {
  record[offset] = static_cast<uint8_t>(value);
  record[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLong(uint8_t* record, int32_t offset, uint32_t value) {
  PutShort(record, offset, static_cast<uint16_t>(value));
  PutShort(record, offset + 2, static_cast<uint16_t>(value >> 16));
}

inline uint16_t GetShort(const uint8_t* record, int32_t offset) {
  return static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8));
}

inline uint32_t GetLong(const uint8_t* record, int32_t offset) {
  return GetShort(record, offset) | (static_cast<uint32_t>(GetShort(record, offset + 2)) << 16);
}

// Writes "P", "K" and the two bytes of `tag` at `offset`.
void PutSignature(uint8_t* record, int32_t offset, const uint8_t tag[2]);
// True when the four bytes at `at` are "P", "K" and `tag`.
bool HasSignature(const uint8_t* at, const uint8_t tag[2]);

struct MethodAndFlags {
  uint16_t method;
  uint16_t flags;
};

// Which header a method and flags are chosen for: the local header takes
// deflate flags from the compressor's level, the central header from the
// engine's deflate option.
enum class Header { kLocal, kCentral };

// The method and flags for `entry`: from its compressor, else its
// decompressor, when that engine is a copy or deflate engine; else the
// method and flags it was read with; else method 0xFFFF and flags 0. Flag
// bit 11 is added to engine-chosen flags when `name` and the entry's comment
// are valid UTF-8 and one of them goes beyond ASCII; flags read with the
// entry are written back as they were.
MethodAndFlags ChooseMethodAndFlags(const QNEntry& entry, const char* name, Header header);

// The toolkit type code for a central header's method and flags.
int16_t TypeCodeFor(uint16_t method, uint16_t flags);

// DOS time and date words of a stamp, clamped to what the date word can
// hold: before 1980 (and unset) gives 1980-01-01 00:00:00, after 2107 gives
// 2107-12-31 23:59:58.
struct DosStamp {
  uint16_t time;
  uint16_t date;
};
DosStamp DosStampOf(const QNTimeDate& stamp);

// Unpacks DOS time and date words into the stamp.
void SetFromDos(QNTimeDate& stamp, uint16_t time, uint16_t date);

// The DOS attribute byte of an attribute set, and the reverse mapping (the
// volume label bit is dropped).
uint8_t DosAttributesOf(const QNFileAttributes& attributes);
void SetFromDosAttributes(QNFileAttributes& attributes, uint8_t dos);

// Version made by and external attributes of a storage object: made on Unix
// with the mode in the high 16 bits when it has a Unix mode, else host 0 with
// the DOS attribute byte alone.
uint16_t VersionMadeByOf(const QNStorage& storage);
uint32_t ExternalAttributesOf(const QNStorage& storage);

// The time extra fields of a storage object with an exact time: the
// extended timestamp, and the NTFS times when its 32 bits cannot hold the
// time. Empty (length 0) without an exact time.
struct TimeFields {
  uint8_t bytes[kLongestTimeFields];
  uint16_t length;
};
TimeFields TimeFieldsOf(const QNStorage& storage);

// The modification time the extra fields of a central or local header hold,
// seconds since 1970 (UTC); `dosDate` decides how the extended timestamp's
// 32 bits read. kNoTime when no field holds one (or one is damaged).
const int64_t kNoTime = INT64_MIN;
int64_t TimeFromExtraFields(const uint8_t* fields, uint16_t length, uint16_t dosDate);

// The segment table field (kSegmentTableTag) of a central header: its
// length with its header, 0 for a table of fewer than two segments or one
// longer than `room` bytes; writing it puts that many bytes into `storage`.
// Reading takes the first segment table field among a header's extra fields
// into `table`, which stays empty when there is none, it is malformed or
// memory runs out; its numbers are the archive's, still to be checked.
uint32_t SegmentFieldLength(const QNSegmentTable& table, uint32_t room);
void WriteSegmentField(QNStorage& storage, const QNSegmentTable& table);
void SegmentsFromExtraFields(const uint8_t* fields, uint16_t length, QNSegmentTable& table);

// Why an entry of this method and these flags has no engines, in words:
// "it is encrypted", "it is compressed with Deflate64 (method 9)", ...
void DescribeUnservedMethod(uint16_t method, uint16_t flags, char* text, size_t size);

}  // namespace zip
}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_ZIP_FIELDS_H_
