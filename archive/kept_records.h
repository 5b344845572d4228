// Records of entries read from a ZIP archive, kept as they stand so that a
// rewrite reproduces what it need not change. Every entry read keeps its
// central record; an entry copied into another archive carries its source's
// local header, and the data descriptor behind its data, from the source's
// PreCopyInput to the destination's PostCompress.
//
// Whether an entry is unchanged is told by a fingerprint: a CRC-32 of every
// field a writer takes from the entry (name, comment, times, attributes, CRC
// and sizes), taken when the directory is read and again when the entry is
// written. Equal fingerprints mean the caller changed nothing a header would
// show, and the kept bytes are written again; otherwise both headers are made
// from the entry's fields and keep the extra fields of other tools.
#ifndef QUARNELITE_ARCHIVE_KEPT_RECORDS_H_
#define QUARNELITE_ARCHIVE_KEPT_RECORDS_H_

#include <cstdint>

#include "archive/zip_fields.h"

class QNEntry;

namespace qn {
namespace zip {

// The size fields: an oversized entry, whose sizes read -1, keeps the fields
// it was read with.
uint32_t SizeField(const QNEntry& entry);
uint32_t CompressedSizeField(const QNEntry& entry);

// The fields of a central record that a writer takes from an entry's
// storage object.
struct StorageFields {
  DosStamp stamp;
  uint32_t size;
  uint32_t externalAttributes;
  uint16_t madeBy;
  TimeFields times;
};
StorageFields StorageFieldsOf(const QNEntry& entry);

// The fingerprint of the entry as a writer would record it under `name`;
// LocalFingerprintOf takes only the fields its local header holds too (name,
// time, CRC, sizes, time fields). While the latter still matches, the local
// header describes the entry, and a changed central record keeps the fields
// the two headers share as they were read.
uint32_t FingerprintOf(const QNEntry& entry, const char* name);
uint32_t LocalFingerprintOf(const QNEntry& entry, const char* name);

// The whole length of a central record whose fixed part is `record`, and
// where its extra fields begin.
uint32_t CentralRecordLength(const uint8_t* record);
const uint8_t* CentralExtraFields(const uint8_t* record);

// The extra fields of other tools: every field but the times and the segment
// table, which the library writes itself. `take(field, fieldLength)` is
// called for each of them in order; a damaged tail (a field running past
// `length`) is left out. ForeignFieldsLength adds their lengths.
inline bool IsOwnField(uint16_t tag) {
  return tag == kExtendedTimestampTag || tag == kNtfsTag || tag == kSegmentTableTag;
}
template <typename Take>
void ForEachForeignField(const uint8_t* fields, uint16_t length, Take take) {
  for (uint32_t at = 0; at + kExtraHeaderSize <= length;) {
    const uint32_t fieldLength = kExtraHeaderSize + GetShort(fields + at, kExtraDataSize);
    if (at + fieldLength > length) return;
    if (!IsOwnField(GetShort(fields + at, kExtraTag))) take(fields + at, fieldLength);
    at += fieldLength;
  }
}
uint32_t ForeignFieldsLength(const uint8_t* fields, uint16_t length);

// The local header of an entry being copied, in one block: this head, then
// the header's bytes (fixed part, name, extra fields), then the data
// descriptor's. `verbatim` is set by the destination when it writes them
// unchanged.
struct CopiedLocal {
  uint32_t headerLength;
  uint32_t descriptorLength;
  bool verbatim;
};
const uint32_t kCopiedLocalHead = (sizeof(CopiedLocal) + 7) / 8 * 8;
inline CopiedLocal& CopiedLocalOf(uint8_t* block) {
  return *reinterpret_cast<CopiedLocal*>(block);
}
inline uint8_t* CopiedLocalHeader(uint8_t* block) {
  return block + kCopiedLocalHead;
}
inline uint8_t* CopiedDescriptor(uint8_t* block) {
  return CopiedLocalHeader(block) + CopiedLocalOf(block).headerLength;
}

// How long the data descriptor at `at` (`available` bytes read) of an entry
// with the central CRC field `crc` is: 16 with its signature, 12 without,
// 0 when the bytes are neither.
uint32_t DescriptorLength(const uint8_t* at, uint32_t available, uint32_t crc);

}  // namespace zip
}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_KEPT_RECORDS_H_
