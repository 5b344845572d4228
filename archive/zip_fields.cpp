// Field values of ZIP records shared by the reader and the writer.
#include "archive/zip_fields.h"

#include <cstdint>
#include <cstring>
#include <ctime>

#include "archive/archive_names.h"
#include "archive/zip_format.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"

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

bool FromEngines(const QNEntry& entry, Header header, MethodAndFlags& result) {
  if (const QNCompressor* compressor = entry.GetCompressor()) {
    const QNCompressionType type = compressor->GetCompressionType();
    int16_t option = 0;
    if (type == QN_COMPRESSION_DEFLATE) {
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
    if (entry.GetStoredMethod() >= 0) {
      return {static_cast<uint16_t>(entry.GetStoredMethod()), entry.GetStoredFlags()};
    }
    return {kMethodUnknown, 0};
  }
  const char* comment = entry.GetComment() != nullptr ? entry.GetComment() : "";
  const bool beyondAscii = IsNonAsciiUtf8(name) || IsNonAsciiUtf8(comment);
  if (beyondAscii && IsValidUtf8(name) && IsValidUtf8(comment)) result.flags |= kFlagUtf8;
  return result;
}

int16_t TypeCodeFor(uint16_t method, uint16_t flags) {
  if (flags & kFlagEncrypted) return kEncryptedTypeCode;
  if (method == kMethodDeflated) {
    return static_cast<int16_t>(QN_COMPRESSION_DEFLATE +
                                ((flags & kFlagDeflateOptionMask) >> kFlagDeflateOptionShift));
  }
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
    return {0, static_cast<uint16_t>((1 << kDosMonthShift) | (1 << kDosDayShift))};
  }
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
  std::memset(&calendar, 0, sizeof calendar);
  calendar.tm_sec = ((time >> kDosSecondShift) & kDosHalfSecondMask) * 2;
  calendar.tm_min = (time >> kDosMinuteShift) & kDosMinuteMask;
  calendar.tm_hour = (time >> kDosHourShift) & kDosHourMask;
  calendar.tm_mday = (date >> kDosDayShift) & kDosDayMask;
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
  uint16_t packed = 0;
  if (dos & kDosReadOnly) packed |= kPackedReadOnly;
  if (dos & kDosHidden) packed |= kPackedHidden;
  if (dos & kDosSystem) packed |= kPackedSystem;
  if (dos & kDosDirectory) packed |= kPackedDirectory;
  if (dos & kDosArchive) packed |= kPackedArchive;
  attributes.SetFromPackedAttributes(packed);
}

}  // namespace zip
}  // namespace qn
