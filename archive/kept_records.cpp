// Records kept from a ZIP archive: fingerprints, lengths and the extra fields
// of other tools.
#include "archive/kept_records.h"

#include <cstring>

#include "archive/zip_format.h"
#include "quarnelite/entry.h"
#include "quarnelite/storage.h"
#include "storage/crc32.h"

namespace qn {
namespace zip {

uint32_t SizeField(const QNEntry& entry) {
  const int32_t size = entry.GetStorage() != nullptr ? entry.GetStorage()->size : -1;
  // A missing storage object counts as -1 here, so an entry that is not oversized then yields
  // 0xFFFFFFFF, not 0.
  return size >= 0 || !entry.IsOversized() ? static_cast<uint32_t>(size) : entry.GetStoredSize();
}

uint32_t CompressedSizeField(const QNEntry& entry) {
  const int32_t size = entry.GetCompressedSize();
  return size >= 0 || !entry.IsOversized() ? static_cast<uint32_t>(size)
                                           : entry.GetStoredCompressedSize();
}

StorageFields StorageFieldsOf(const QNEntry& entry) {
  StorageFields fields;
  const QNStorage* storage = entry.GetStorage();
  // Set before the early return, because SharedFieldsCrc reads this many bytes of times: an entry
  // without a storage object must add none.
  fields.times.length = 0;
  if (storage == nullptr) {
    fields.stamp = DosStampOf(QNTimeDate());
    fields.size = 0;
    fields.externalAttributes = 0;
    fields.madeBy = kVersionMadeBy;
    return fields;
  }
  fields.stamp = DosStampOf(storage->timeDate);
  fields.size = SizeField(entry);
  fields.externalAttributes = ExternalAttributesOf(*storage);
  fields.madeBy = VersionMadeByOf(*storage);
  fields.times = TimeFieldsOf(*storage);
  return fields;
}

namespace {

// The CRC-32 of the fields that local header and central record share.
uint32_t SharedFieldsCrc(const QNEntry& entry, const StorageFields& fields, const char* name) {
  // The five fields fill all 16 bytes (2 + 2 + 4 + 4 + 4), so no uninitialised byte reaches the
  // CRC.
  uint8_t figures[16];
  PutShort(figures, 0, fields.stamp.time);
  PutShort(figures, 2, fields.stamp.date);
  PutLong(figures, 4, entry.GetCrc32());
  PutLong(figures, 8, CompressedSizeField(entry));
  PutLong(figures, 12, fields.size);
  uint32_t crc = UpdateCrc32(0, figures, sizeof figures);
  crc = UpdateCrc32(crc, fields.times.bytes, fields.times.length);
  // The name's terminator keeps "ab" + "c" apart from "a" + "bc".
  return UpdateCrc32(crc, reinterpret_cast<const uint8_t*>(name), std::strlen(name) + 1);
}

}  // namespace

// Continues the shared fields' CRC with what only the central record holds: attributes, madeBy and
// comment. Fingerprints compare only if both were taken with the same fields in the same order.
uint32_t FingerprintOf(const QNEntry& entry, const char* name) {
  const StorageFields fields = StorageFieldsOf(entry);
  uint8_t figures[6];
  PutLong(figures, 0, fields.externalAttributes);
  PutShort(figures, 4, fields.madeBy);
  const char* comment = entry.GetComment() != nullptr ? entry.GetComment() : "";
  uint32_t crc = UpdateCrc32(SharedFieldsCrc(entry, fields, name), figures, sizeof figures);
  // A null comment gives the same fingerprint as an empty one. The comment comes last, so it needs
  // no terminator to set it apart.
  return UpdateCrc32(crc, reinterpret_cast<const uint8_t*>(comment), std::strlen(comment));
}

uint32_t LocalFingerprintOf(const QNEntry& entry, const char* name) {
  return SharedFieldsCrc(entry, StorageFieldsOf(entry), name);
}

// Reads the three lengths from the fixed part, so all of that must be readable. Three 16-bit
// lengths cannot overflow the 32-bit sum.
uint32_t CentralRecordLength(const uint8_t* record) {
  return kCentralHeaderSize + GetShort(record, kCentralNameLength) +
         GetShort(record, kCentralExtraLength) + GetShort(record, kCentralCommentLength);
}

const uint8_t* CentralExtraFields(const uint8_t* record) {
  return record + kCentralHeaderSize + GetShort(record, kCentralNameLength);
}

// Each length includes the field's own header: a foreign field with 5 data bytes adds 9.
uint32_t ForeignFieldsLength(const uint8_t* fields, uint16_t length) {
  uint32_t total = 0;
  ForEachForeignField(fields, length, [&](const uint8_t*, uint32_t size) { total += size; });
  return total;
}

uint32_t DescriptorLength(const uint8_t* at, uint32_t available, uint32_t crc) {
  // The length is tested before anything is read. A signature alone is not enough: without a
  // matching CRC the bytes are tried as the bare form.
  if (available >= kDataDescriptorSize && HasSignature(at, kDataDescriptorTag) &&
      GetLong(at, kDescriptorCrc32) == crc) {
    return kDataDescriptorSize;
  }
  const uint32_t bareSize = kDataDescriptorSize - kSignatureSize;
  // With 12 to 15 bytes available only this form can match. The sizes that follow the CRC are not
  // compared.
  if (available >= bareSize && GetLong(at, 0) == crc) return bareSize;
  return 0;
}

}  // namespace zip
}  // namespace qn
