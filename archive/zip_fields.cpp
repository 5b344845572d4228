// Field values of ZIP records shared by the reader and the writer.
#include "archive/zip_fields.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "archive/archive_names.h"
#include "archive/zip_format.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/storage.h"

namespace qn {
namespace zip {

namespace {

// The deflate option a compression level stands for: 9 maximum, 1 fast,
// every other level normal.
int16_t OptionOfLevel(int16_t level) {
  if (level == 9) return 1;
  if (level == 1) return 2;
  return 0;
}

// Option 1 becomes 0x0002, 2 becomes 0x0004 and 3 becomes 0x0006. The range check comes before the
// mask because the mask alone would turn a stray 5 into option 1 instead of 0.
uint16_t DeflateFlags(int16_t option) {
  if (option < 0 || option > 3) return 0;
  return static_cast<uint16_t>(option << kFlagDeflateOptionShift) & kFlagDeflateOptionMask;
}

// The method and flags of a copy or deflate engine; false for other engines.
// Deflate engines of either direction are the library's own classes, which
// their type code identifies.
bool FromEngine(QNCompressionType type, int16_t option, MethodAndFlags& result) {
  if (type == QN_COMPRESSION_COPY) {
    result = {kMethodStored, 0};
    return true;
  }
  if (type == QN_COMPRESSION_DEFLATE) {
    result = {kMethodDeflated, DeflateFlags(option)};
    return true;
  }
  return false;
}

// A compressor decides alone: when it is neither a copy nor a deflate engine the result is false,
// and the decompressor is not asked. On false, `result` is left as the caller set it.
bool FromEngines(const QNEntry& entry, Header header, MethodAndFlags& result) {
  if (const QNCompressor* compressor = entry.GetCompressor()) {
    const QNCompressionType type = compressor->GetCompressionType();
    int16_t option = 0;
    if (type == QN_COMPRESSION_DEFLATE) {
      // The downcast relies on the type code just tested; with any other engine it would read
      // fields the object does not have.
      const QNPkCompressor* deflate = static_cast<const QNPkCompressor*>(compressor);
      option =
          header == Header::kLocal ? OptionOfLevel(deflate->GetLevel()) : deflate->deflateOption;
    }
    return FromEngine(type, option, result);
  }
  if (const QNDecompressor* decompressor = entry.GetDecompressor()) {
    const QNCompressionType type = decompressor->GetCompressionType();
    int16_t option = 0;
    if (type == QN_COMPRESSION_DEFLATE) {
      option = static_cast<const QNPkDecompressor*>(decompressor)->deflateOption;
    }
    return FromEngine(type, option, result);
  }
  return false;
}

}  // namespace

void PutSignature(uint8_t* record, int32_t offset, const uint8_t tag[2]) {
  record[offset] = kSignaturePrefix[0];
  record[offset + 1] = kSignaturePrefix[1];
  record[offset + 2] = tag[0];
  record[offset + 3] = tag[1];
}

bool HasSignature(const uint8_t* at, const uint8_t tag[2]) {
  return at[0] == kSignaturePrefix[0] && at[1] == kSignaturePrefix[1] && at[2] == tag[0] &&
         at[3] == tag[1];
}

MethodAndFlags ChooseMethodAndFlags(const QNEntry& entry, const char* name, Header header) {
  MethodAndFlags result = {kMethodUnknown, 0};
  if (!FromEngines(entry, header, result)) {
    // Zero is a real method (stored), so only a negative value means that the entry carries no
    // method from an archive.
    if (entry.GetStoredMethod() >= 0) {
      return {static_cast<uint16_t>(entry.GetStoredMethod()), entry.GetStoredFlags()};
    }
    return {kMethodUnknown, 0};
  }
  const char* comment = entry.GetComment() != nullptr ? entry.GetComment() : "";
  const bool beyondAscii = IsNonAsciiUtf8(name) || IsNonAsciiUtf8(comment);
  // One flag bit speaks for both texts, so both must be valid: a UTF-8 name beside a comment in
  // some other encoding leaves it clear. The bit is OR-ed in to keep the deflate option already in
  // the flags.
  if (beyondAscii && IsValidUtf8(name) && IsValidUtf8(comment)) result.flags |= kFlagUtf8;
  return result;
}

int16_t TypeCodeFor(uint16_t method, uint16_t flags) {
  // Encryption is tested before the method, so that even a stored entry gets the encrypted code
  // when its data is encrypted.
  if (flags & kFlagEncrypted) return kEncryptedTypeCode;
  if (method == kMethodDeflated) {
    // Flags of 0x0004 hold option 2, which asks for the deflate code plus 2.
    return static_cast<int16_t>(QN_COMPRESSION_DEFLATE +
                                ((flags & kFlagDeflateOptionMask) >> kFlagDeflateOptionShift));
  }
  // The sum needs 32 bits: method 0xFFFF gives 65635, which the test below must see unwrapped.
  // Method 9 gives 109, a deflate code, and is turned away; method 12 gives 112 and passes
  // through.
  const int32_t code = kMethodTypeCodeBase + method;
  const bool servedByEngines =
      code >= QN_COMPRESSION_DEFLATE && code <= QN_COMPRESSION_DEFLATE_SUPER_FAST;
  if (method != kMethodStored && (servedByEngines || code > INT16_MAX)) {
    return kUnservedMethodTypeCode;
  }
  return static_cast<int16_t>(code);
}

DosStamp DosStampOf(const QNTimeDate& stamp) {
  if (stamp.year < kDosFirstYear) {
    // Month and day count from 1, so the earliest date word is 0x0021 and not 0, which would name
    // month 0 and day 0.
    return {0, static_cast<uint16_t>((1 << kDosMonthShift) | (1 << kDosDayShift))};
  }
  // The year has seven bits counted from 1980; 2108 would need the value 128 and spill out of the
  // word. The clamped stamp is time 0xBF7D and date 0xFF9F.
  if (stamp.year > kDosLastYear) {
    const uint16_t time = static_cast<uint16_t>((23 << kDosHourShift) | (59 << kDosMinuteShift) |
                                                ((58 / 2) << kDosSecondShift));
    const uint16_t date = static_cast<uint16_t>(((kDosLastYear - kDosFirstYear) << kDosYearShift) |
                                                (12 << kDosMonthShift) | (31 << kDosDayShift));
    return {time, date};
  }
  return {stamp.GetDosTime(), stamp.GetDosDate()};
}

void SetFromDos(QNTimeDate& stamp, uint16_t time, uint16_t date) {
  struct tm calendar;
  // Clears the members not set below, such as tm_isdst, which would otherwise hold indeterminate
  // values.
  std::memset(&calendar, 0, sizeof calendar);
  // Seconds are stored halved, so a stamp comes back with an even count: 37 seconds is kept as 18
  // and read as 36.
  calendar.tm_sec = ((time >> kDosSecondShift) & kDosHalfSecondMask) * 2;
  calendar.tm_min = (time >> kDosMinuteShift) & kDosMinuteMask;
  calendar.tm_hour = (time >> kDosHourShift) & kDosHourMask;
  calendar.tm_mday = (date >> kDosDayShift) & kDosDayMask;
  // struct tm counts months from 0 and years from 1900, while the date word counts from 1 and
  // 1980. A year field of 44 thus becomes 124, meaning 2024.
  calendar.tm_mon = ((date >> kDosMonthShift) & kDosMonthMask) - 1;
  calendar.tm_year = ((date >> kDosYearShift) & kDosYearMask) + (kDosFirstYear - 1900);
  stamp.SetTimeDate(&calendar);
}

uint8_t DosAttributesOf(const QNFileAttributes& attributes) {
  uint8_t dos = 0;
  if (attributes.readOnly) dos |= kDosReadOnly;
  if (attributes.hidden) dos |= kDosHidden;
  if (attributes.system) dos |= kDosSystem;
  if (attributes.directory) dos |= kDosDirectory;
  if (attributes.archive) dos |= kDosArchive;
  return dos;
}

void SetFromDosAttributes(QNFileAttributes& attributes, uint8_t dos) {
  // Bits of the packed attribute word (attributes.h).
  const uint16_t kPackedReadOnly = 0x0001;
  const uint16_t kPackedSystem = 0x0002;
  const uint16_t kPackedHidden = 0x0004;
  const uint16_t kPackedArchive = 0x0008;
  const uint16_t kPackedDirectory = 0x4000;
  // The byte cannot be copied across, because hidden and system trade places between the two
  // layouts and directory moves to a high bit. A byte of 0x12 (directory and hidden) becomes
  // 0x4004.
  uint16_t packed = 0;
  if (dos & kDosReadOnly) packed |= kPackedReadOnly;
  if (dos & kDosHidden) packed |= kPackedHidden;
  if (dos & kDosSystem) packed |= kPackedSystem;
  if (dos & kDosDirectory) packed |= kPackedDirectory;
  if (dos & kDosArchive) packed |= kPackedArchive;
  attributes.SetFromPackedAttributes(packed);
}

uint16_t VersionMadeByOf(const QNStorage& storage) {
  // This test must stay the same as the one in ExternalAttributesOf, since the host byte tells
  // readers whether the high 16 bits hold a mode.
  return storage.unixMode != 0 ? kVersionMadeByUnix : kVersionMadeBy;
}

uint32_t ExternalAttributesOf(const QNStorage& storage) {
  const uint32_t dos = DosAttributesOf(storage.attributes);
  if (storage.unixMode == 0) return dos;
  // A regular file of mode 0100644 (0x81A4) with the archive bit gives 0x81A40020.
  return (static_cast<uint32_t>(storage.unixMode & 0xFFFF) << kExternalUnixModeShift) | dos;
}

namespace {

void PutLongLong(uint8_t* record, int32_t offset, uint64_t value) {
  PutLong(record, offset, static_cast<uint32_t>(value));
  PutLong(record, offset + 4, static_cast<uint32_t>(value >> 32));
}

uint64_t GetLongLong(const uint8_t* record, int32_t offset) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
  return GetLong(record, offset) | (static_cast<uint64_t>(GetLong(record, offset + 4)) << 32);
}

// The 32 bits of the extended timestamp: signed up to 2038, unsigned up to
// 2106 (readers take the DOS date as the sign's tie-breaker); times beyond
// get the nearest the field holds.
uint32_t TimestampBits(int64_t seconds, bool* exact) {
  *exact = seconds >= INT32_MIN && seconds <= static_cast<int64_t>(UINT32_MAX);
  if (seconds < INT32_MIN) return static_cast<uint32_t>(INT32_MIN);
  if (seconds > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
  // -1 and 4294967295 both come out as 0xFFFFFFFF, and both count as exact.
  return static_cast<uint32_t>(seconds);
}

}  // namespace

TimeFields TimeFieldsOf(const QNStorage& storage) {
  TimeFields fields;
  // Only the first `length` bytes are ever filled in; the rest of the array stays uninitialized.
  fields.length = 0;
  if (!storage.HasExactTime()) return fields;
  bool exact = false;
  const uint32_t bits = TimestampBits(storage.exactTime, &exact);
  uint8_t* at = fields.bytes;
  PutShort(at, kExtraTag, kExtendedTimestampTag);
  // The size counts the data after the tag and size words: 9 - 4 = 5 bytes.
  PutShort(at, kExtraDataSize, kTimestampFieldSize - kExtraHeaderSize);
  at[kTimestampFlags] = kTimestampHasModified;
  PutLong(at, kTimestampModified, bits);
  fields.length = kTimestampFieldSize;
  if (exact) return fields;
  at += kTimestampFieldSize;
  // Moves the count from 1970 back to 1601 before scaling. For 4294967296, the first second past
  // the 32-bit range, the sum is 15939440896 seconds, or 159394408960000000 ticks.
  const uint64_t ticks =
      static_cast<uint64_t>(storage.exactTime + kNtfsSecondsBefore1970) * kNtfsTicksPerSecond;
  // Zeroes the four reserved bytes, which no later line writes.
  std::memset(at, 0, kNtfsFieldSize);
  PutShort(at, kExtraTag, kNtfsTag);
  PutShort(at, kExtraDataSize, kNtfsFieldSize - kExtraHeaderSize);
  PutShort(at, kNtfsAttributeTag, kNtfsTimesTag);
  PutShort(at, kNtfsAttributeSize, kNtfsTimesSize);
  // Only one time is known, so it fills all three slots.
  PutLongLong(at, kNtfsModified, ticks);
  PutLongLong(at, kNtfsAccessed, ticks);
  PutLongLong(at, kNtfsCreated, ticks);
  fields.length = kLongestTimeFields;
  return fields;
}

namespace {

int64_t TimestampTime(const uint8_t* field, uint16_t dataSize, uint16_t dosDate) {
  // Longer data is accepted, since access and creation times may follow the modification time.
  if (dataSize < kTimestampFieldSize - kExtraHeaderSize) return kNoTime;
  if (!(field[kTimestampFlags] & kTimestampHasModified)) return kNoTime;
  const uint32_t bits = GetLong(field, kTimestampModified);
  // Bits of 0x80000000 read as January 2038 when the DOS year is 2038 or later, and as December
  // 1901 otherwise. Times before 1980 are clamped to 1980 in the DOS date and so read as signed.
  const int year = ((dosDate >> kDosYearShift) & kDosYearMask) + kDosFirstYear;
  if (year >= kUnsignedTimestampYear) return bits;
  return static_cast<int32_t>(bits);
}

// Only times that 64-bit seconds can count are taken.
int64_t NtfsTime(const uint8_t* field, uint16_t dataSize) {
  if (dataSize < kNtfsFieldSize - kExtraHeaderSize) return kNoTime;
  // Only the first attribute is looked at; the times are not found behind another one.
  if (GetShort(field, kNtfsAttributeTag) != kNtfsTimesTag ||
      GetShort(field, kNtfsAttributeSize) < kNtfsTimesSize) {
    return kNoTime;
  }
  const uint64_t ticks = GetLongLong(field, kNtfsModified);
  if (ticks == 0) return kNoTime;
  // Dividing first brings any 64-bit count into signed range before the subtraction; fractions of
  // a second are dropped.
  return static_cast<int64_t>(ticks / kNtfsTicksPerSecond) - kNtfsSecondsBefore1970;
}

}  // namespace

// The NTFS times hold any year, so they win over the extended timestamp.
int64_t TimeFromExtraFields(const uint8_t* fields, uint16_t length, uint16_t dosDate) {
  int64_t timestamp = kNoTime;
  int64_t ntfs = kNoTime;
  for (uint32_t at = 0; at + kExtraHeaderSize <= length;) {
    const uint16_t tag = GetShort(fields + at, kExtraTag);
    const uint16_t dataSize = GetShort(fields + at, kExtraDataSize);
    // A field that claims more bytes than remain ends the walk, but times already found still
    // count.
    if (at + kExtraHeaderSize + dataSize > length) break;
    // When a tag repeats, the last field wins, even if it yields kNoTime.
    if (tag == kExtendedTimestampTag) timestamp = TimestampTime(fields + at, dataSize, dosDate);
    if (tag == kNtfsTag) ntfs = NtfsTime(fields + at, dataSize);
    // Advances by at least the 4 header bytes, so empty fields cannot stall the loop.
    at += kExtraHeaderSize + dataSize;
  }
  return ntfs != kNoTime ? ntfs : timestamp;
}

uint32_t SegmentFieldLength(const QNSegmentTable& table, uint32_t room) {
  if (table.GetCount() < 2) return 0;
  // Computed in 64 bits so that a huge count cannot wrap to a small length. Three segments take 8
  // + 12 = 20 bytes; a room of 65535 admits up to 16381 segments.
  const uint64_t length =
      kSegmentLengths + uint64_t{kSegmentLengthSize} * table.GetCount();
  return length <= room ? static_cast<uint32_t>(length) : 0;
}

void WriteSegmentField(QNStorage& storage, const QNSegmentTable& table) {
  // The limit here is the longest field, not the room left in a particular header, so a caller
  // with less room has to decide before calling.
  const uint32_t length = SegmentFieldLength(table, kLongestField);
  if (length == 0) return;
  uint8_t head[kSegmentLengths];
  PutShort(head, kExtraTag, kSegmentTableTag);
  PutShort(head, kExtraDataSize, static_cast<uint16_t>(length - kExtraHeaderSize));
  PutLong(head, kSegmentSize, table.GetSegmentSize());
  storage.WriteBuffer(head, sizeof head);
  uint8_t piece[kSegmentLengthSize];
  for (uint32_t i = 0; i < table.GetCount(); ++i) {
    PutLong(piece, 0, table.GetLength(i));
    storage.WriteBuffer(piece, sizeof piece);
  }
}

void SegmentsFromExtraFields(const uint8_t* fields, uint16_t length, QNSegmentTable& table) {
  // Empties the table first, so that each early return before the field is found leaves nothing
  // from earlier use.
  table.Reset(0);
  for (uint32_t at = 0; at + kExtraHeaderSize <= length;) {
    const uint16_t tag = GetShort(fields + at, kExtraTag);
    const uint16_t dataSize = GetShort(fields + at, kExtraDataSize);
    if (at + kExtraHeaderSize + dataSize > length) return;
    if (tag == kSegmentTableTag) {
      const uint32_t fixed = kSegmentLengths - kExtraHeaderSize;
      // The lower bound is tested first because the unsigned subtraction would wrap. A data size
      // of 16 leaves 12 bytes, three lengths.
      if (dataSize < fixed || (dataSize - fixed) % kSegmentLengthSize != 0) return;
      const uint8_t* field = fields + at;
      table.Reset(GetLong(field, kSegmentSize));
      for (uint32_t i = 0; i < (dataSize - fixed) / kSegmentLengthSize; ++i) {
        if (!table.Add(GetLong(field, kSegmentLengths + kSegmentLengthSize * i))) return;
      }
      return;
    }
    at += kExtraHeaderSize + dataSize;
  }
}

void DescribeUnservedMethod(uint16_t method, uint16_t flags, char* text, size_t size) {
  // Tested first, as in TypeCodeFor, so an encrypted entry is reported as encrypted whatever its
  // method.
  if (flags & kFlagEncrypted) {
    std::snprintf(text, size, "it is encrypted");
  } else if (method == kMethodStored || method == kMethodDeflated) {
    // These two methods have engines in the library, so the message points to the missing
    // decompressor and not to the method.
    std::snprintf(text, size, "no decompressor was given for its method %u", (unsigned)method);
  } else if (method == kMethodDeflate64) {
    std::snprintf(text, size, "it is compressed with Deflate64 (method %u)", (unsigned)method);
  } else if (method == kMethodBzip2) {
    std::snprintf(text, size, "it is compressed with bzip2 (method %u)", (unsigned)method);
  } else {
    std::snprintf(text, size, "it is compressed with method %u", (unsigned)method);
  }
}

}  // namespace zip
}  // namespace qn
