// Directory records and entries, both ways.
#include "flat/directory_records.h"

#include <cstring>
#include <ctime>

#include "flat/flat_internal.h"
#include "foundation/allocator.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/storage.h"

namespace qn {
namespace flat {

namespace {

// Bits of the packed attribute word (attributes.h).
const uint16_t kPackedReadOnly = 0x0001;
const uint16_t kPackedSystem = 0x0002;
const uint16_t kPackedHidden = 0x0004;
const uint16_t kPackedArchive = 0x0008;
const uint16_t kPackedDirectory = 0x4000;

// Turns any nonzero attribute into -1. Narrowing the 16-bit value to 8 bits directly could lose
// it: 0x0100 would become 0.
int8_t Flag(int16_t attribute) {
  return attribute ? -1 : 0;
}

// Tests each flag only for nonzero, so 1 and -1 pack alike and UpdateChangedFields can compare two
// records by one word. Read-only plus archive gives 0x0001 | 0x0008 = 0x0009.
uint16_t PackedAttributesOf(const QNZipDir& record) {
  uint16_t packed = 0;
  if (record.readOnly) packed |= kPackedReadOnly;
  if (record.archive) packed |= kPackedArchive;
  if (record.system) packed |= kPackedSystem;
  if (record.hidden) packed |= kPackedHidden;
  if (record.directory) packed |= kPackedDirectory;
  return packed;
}

// True for the engines a level describes: none, copy or deflate.
bool LevelDescribes(const QNDecompressor* decompressor) {
  // With no decompressor the answer is false, so StoredFormOf keeps the entry's stored method
  // instead of -1.
  if (decompressor == nullptr) return false;
  const QNCompressionType type = decompressor->GetCompressionType();
  return type == QN_COMPRESSION_COPY || type == QN_COMPRESSION_DEFLATE;
}

}  // namespace

uint8_t LevelOf(const QNEntry& entry) {
  const QNDecompressor* decompressor = entry.GetDecompressor();
  // The type check must come first: the cast below is valid only for a deflate decompressor.
  // Option 0 gives level 1, which leaves level 0 for entries without deflate.
  if (decompressor == nullptr || decompressor->GetCompressionType() != QN_COMPRESSION_DEFLATE) {
    return 0;
  }
  return static_cast<uint8_t>(static_cast<const QNPkDecompressor*>(decompressor)->deflateOption +
                              1);
}

StoredForm StoredFormOf(const QNEntry& entry) {
  const bool own = LevelDescribes(entry.GetDecompressor());
  return {own ? -1 : entry.GetStoredMethod(), entry.GetStoredFlags(), LevelOf(entry)};
}

void FillRecord(QNZipDir& record, const QNEntry& entry) {
  record.compressedSize = entry.GetCompressedSize();
  record.position = entry.GetCompressedPosition();
  record.crc = entry.GetCrc32();
  record.mark = 1;
  record.level = LevelOf(entry);
  const QNStorage* storage = entry.GetStorage();
  // Without a storage object the entry has no size, date or attributes to read. Zeros replace
  // whatever the record held, and month 0 cannot be mistaken for a real date.
  if (storage == nullptr) {
    record.size = 0;
    record.month = record.day = record.year = 0;
    record.hour = record.minute = record.second = 0;
    record.readOnly = record.archive = record.system = record.hidden = record.directory = 0;
    return;
  }
  record.size = storage->size;
  struct tm calendar;
  std::memset(&calendar, 0, sizeof calendar);
  storage->timeDate.GetTimeDate(&calendar);
  // struct tm counts months from 0 and years from 1900, so March 2024 arrives as 2 and 124 and is
  // recorded as 3 and 2024. SetTime reverses this.
  record.month = static_cast<int16_t>(calendar.tm_mon + 1);
  record.day = static_cast<int16_t>(calendar.tm_mday);
  record.year = static_cast<int16_t>(calendar.tm_year + 1900);
  record.hour = static_cast<int16_t>(calendar.tm_hour);
  record.minute = static_cast<int16_t>(calendar.tm_min);
  record.second = static_cast<int16_t>(calendar.tm_sec);
  const QNFileAttributes& attributes = storage->attributes;
  record.readOnly = Flag(attributes.readOnly);
  record.archive = Flag(attributes.archive);
  record.system = Flag(attributes.system);
  record.hidden = Flag(attributes.hidden);
  record.directory = Flag(attributes.directory);
}

namespace {

void SetTime(QNStorage& storage, const QNZipDir& record) {
  struct tm calendar;
  // Only six fields are set below; clearing the rest, such as tm_isdst and tm_wday, keeps
  // indeterminate values out of SetTimeDate.
  std::memset(&calendar, 0, sizeof calendar);
  calendar.tm_year = record.year - 1900;
  calendar.tm_mon = record.month - 1;
  calendar.tm_mday = record.day;
  calendar.tm_hour = record.hour;
  calendar.tm_min = record.minute;
  calendar.tm_sec = record.second;
  storage.timeDate.SetTimeDate(&calendar);
}

bool SameTime(const QNZipDir& a, const QNZipDir& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

bool SameFigures(const QNZipDir& a, const QNZipDir& b) {
  return a.compressedSize == b.compressedSize && a.position == b.position && a.crc == b.crc;
}

}  // namespace

int16_t UpdateEntry(QNEntry& entry, const QNZipDir& record, const char* comment) {
  // A failed comment copy does not stop the update: the result is held to the end, so the other
  // fields are applied either way.
  const int16_t result = entry.SetComment(Text(comment));
  entry.SetArchivedFigures(record.compressedSize, record.position, record.crc);
  entry.SetMarkState(record.mark);
  QNStorage* storage = entry.GetStorage();
  if (storage != nullptr) {
    storage->size = record.size;
    storage->attributes.SetFromPackedAttributes(PackedAttributesOf(record));
    SetTime(*storage, record);
  }
  return result < 0 ? QN_MEMORY_ALLOCATION_FAILURE : QN_SUCCESS;
}

int16_t UpdateChangedFields(QNEntry& entry, const QNZipDir& record) {
  QNZipDir stored;
  // The snapshot must be taken before any setter runs, because the comparisons below need the
  // values as read. FillRecord leaves name and comment unset, so those two are compared with the
  // entry's own texts.
  FillRecord(stored, entry);
  // Set without a comparison, since FillRecord puts 1 in the snapshot's mark whatever the entry's
  // own mark is.
  entry.SetMarkState(record.mark);
  if (!SameFigures(stored, record)) {
    entry.SetArchivedFigures(record.compressedSize, record.position, record.crc);
  }
  // Null and empty comments compare equal. On failure the mark and figures have already been
  // applied, while name, attributes, size and time are not yet touched.
  if (std::strcmp(Text(entry.GetComment()), Text(record.comment)) != 0 &&
      entry.SetComment(Text(record.comment)) < 0) {
    return QN_MEMORY_ALLOCATION_FAILURE;
  }
  QNStorage* storage = entry.GetStorage();
  if (storage == nullptr) return QN_SUCCESS;
  if (std::strcmp(storage->name.GetSafeName(), Text(record.name)) != 0) {
    storage->name = Text(record.name);
  }
  if (PackedAttributesOf(stored) != PackedAttributesOf(record)) {
    storage->attributes.SetFromPackedAttributes(PackedAttributesOf(record));
  }
  const bool localChanged = stored.size != record.size || !SameTime(stored, record);
  if (stored.size != record.size) storage->size = record.size;
  if (!SameTime(stored, record)) SetTime(*storage, record);
  return localChanged ? 1 : QN_SUCCESS;
}

QNCompressor* CompressorFor(uint8_t level) {
  if (level == 0) return new QNCopyCompressor();
  QNPkCompressor* compressor = new QNPkCompressor(6, 13, 6);
  // The record's level selects only the deflate option, so level 3 gives option 2; the
  // constructor's arguments stay the same for every nonzero level.
  if (compressor != nullptr) compressor->deflateOption = static_cast<int16_t>(level - 1);
  return compressor;
}

// The option goes to the decompressor too, so that an entry made from a
// record gives the same level back.
QNDecompressor* DecompressorFor(uint8_t level) {
  if (level == 0) return new QNCopyDecompressor();
  QNPkDecompressor* decompressor = new QNPkDecompressor();
  if (decompressor != nullptr) decompressor->deflateOption = static_cast<int16_t>(level - 1);
  return decompressor;
}

char* CopyText(const char* text) {
  text = Text(text);
  // The length includes the terminator, so a null text still yields a one-byte copy and a null
  // result is left to mean that memory ran out.
  return qn::DuplicateText(text, std::strlen(text) + 1);
}

}  // namespace flat
}  // namespace qn
