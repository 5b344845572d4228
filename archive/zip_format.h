// Record layouts of the ZIP format: signatures, field offsets, fixed lengths
// and flag bits, named after the format's own fields. The writer and the
// reader both use these, so the two cannot drift apart.
#ifndef QUARNELITE_ARCHIVE_ZIP_FORMAT_H_
#define QUARNELITE_ARCHIVE_ZIP_FORMAT_H_

#include <cstdint>

namespace qn {
namespace zip {

// Signatures as the four bytes "P", "K", a, b.
const uint8_t kSignaturePrefix[2] = {'P', 'K'};
const uint8_t kLocalHeaderTag[2] = {3, 4};
const uint8_t kCentralHeaderTag[2] = {1, 2};
const uint8_t kEndRecordTag[2] = {5, 6};
const uint8_t kZip64EndRecordTag[2] = {6, 6};

// Local file header.
const int32_t kLocalHeaderSize = 30;              // fixed part, before the name
const int32_t kLocalHeaderSkipToNameLength = 26;  // signature through uncompressed size

// Central directory file header.
const int32_t kCentralHeaderSize = 46;  // fixed part, before the name

// End of central directory record.
const int32_t kEndRecordSize = 22;         // fixed part, before the comment
const int32_t kEndRecordSearchSpan = 66000;  // how far back from the end the search looks
const int32_t kEndRecordSearchBlock = 256;

// Field values the library writes.
const uint16_t kVersionMadeBy = 20;  // host byte 0, version 2.0
const uint16_t kVersionNeeded = 20;
const uint16_t kMethodStored = 0;
const uint16_t kMethodDeflated = 8;
const uint16_t kMethodUnknown = 0xFFFF;

// General purpose flag bits.
const uint16_t kFlagEncrypted = 0x0001;
const uint16_t kFlagDeflateOptionMask = 0x0006;  // bits 1-2: the deflate option
const int kFlagDeflateOptionShift = 1;
const uint16_t kFlagUtf8 = 0x0800;  // bit 11: name and comment are UTF-8

// A value of 0xFFFFFFFF in a size or offset field marks a ZIP64 record.
const uint32_t kZip64Marker = 0xFFFFFFFF;

// DOS attribute byte bits in the low byte of the external attributes.
const uint8_t kDosReadOnly = 0x01;
const uint8_t kDosHidden = 0x02;
const uint8_t kDosSystem = 0x04;
const uint8_t kDosVolumeLabel = 0x08;
const uint8_t kDosDirectory = 0x10;
const uint8_t kDosArchive = 0x20;

// Time stamps the DOS date word can hold.
const int kDosFirstYear = 1980;
const int kDosLastYear = 2107;

}  // namespace zip
}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_ZIP_FORMAT_H_
