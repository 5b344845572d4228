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
const uint8_t kDataDescriptorTag[2] = {7, 8};
const int32_t kSignatureSize = 4;

// Local file header: field offsets.
const int32_t kLocalSignature = 0;
const int32_t kLocalVersionNeeded = 4;
const int32_t kLocalFlags = 6;
const int32_t kLocalMethod = 8;
const int32_t kLocalTime = 10;
const int32_t kLocalDate = 12;
const int32_t kLocalCrc32 = 14;
const int32_t kLocalCompressedSize = 18;
const int32_t kLocalUncompressedSize = 22;
const int32_t kLocalNameLength = 26;
const int32_t kLocalExtraLength = 28;
const int32_t kLocalHeaderSize = 30;  // fixed part, before the name

// Data descriptor, with its signature: field offsets.
const int32_t kDescriptorSignature = 0;
const int32_t kDescriptorCrc32 = 4;
const int32_t kDescriptorCompressedSize = 8;
const int32_t kDescriptorUncompressedSize = 12;
const int32_t kDataDescriptorSize = 16;

// Central directory file header: field offsets.
const int32_t kCentralSignature = 0;
const int32_t kCentralVersionMadeBy = 4;
const int32_t kCentralVersionNeeded = 6;
const int32_t kCentralFlags = 8;
const int32_t kCentralMethod = 10;
const int32_t kCentralTime = 12;
const int32_t kCentralDate = 14;
const int32_t kCentralCrc32 = 16;
const int32_t kCentralCompressedSize = 20;
const int32_t kCentralUncompressedSize = 24;
const int32_t kCentralNameLength = 28;
const int32_t kCentralExtraLength = 30;
const int32_t kCentralCommentLength = 32;
const int32_t kCentralDiskNumberStart = 34;
const int32_t kCentralInternalAttributes = 36;
const int32_t kCentralExternalAttributes = 38;
const int32_t kCentralLocalHeaderOffset = 42;
const int32_t kCentralHeaderSize = 46;  // fixed part, before the name

// End of central directory record: field offsets.
const int32_t kEndSignature = 0;
const int32_t kEndThisDisk = 4;
const int32_t kEndDirectoryStartDisk = 6;
const int32_t kEndEntriesOnThisDisk = 8;
const int32_t kEndTotalEntries = 10;
const int32_t kEndDirectorySize = 12;
const int32_t kEndDirectoryOffset = 16;
const int32_t kEndCommentLength = 20;
const int32_t kEndRecordSize = 22;           // fixed part, before the comment
const int32_t kEndRecordSearchSpan = 66000;  // how far back from the end the search looks

// Field values the library writes.
const uint16_t kVersionMadeBy = 20;  // host byte 0, version 2.0
// The high byte of version made by names the host whose attributes the
// external attributes hold; 3 is Unix, whose mode fills their high 16 bits.
const int kMadeByHostShift = 8;
const uint16_t kHostUnix = 3;
// Hosts whose names without flag bit 11 are in code page 437: FAT, HPFS,
// NTFS (Info-ZIP's number 11 and 10, the other number in use) and VFAT.
const uint16_t kHostFat = 0;
const uint16_t kHostHpfs = 6;
const uint16_t kHostNtfsAlternate = 10;
const uint16_t kHostNtfs = 11;
const uint16_t kHostVfat = 14;
const uint16_t kVersionMadeByUnix = (kHostUnix << kMadeByHostShift) | 20;
const int kExternalUnixModeShift = 16;
// The type bits of a Unix mode, and the types that matter to the archive.
const uint32_t kUnixTypeMask = 0170000;
const uint32_t kUnixDirectory = 0040000;
const uint32_t kUnixSymbolicLink = 0120000;
const uint16_t kVersionNeeded = 20;
const uint16_t kMethodStored = 0;
const uint16_t kMethodDeflated = 8;
const uint16_t kMethodUnknown = 0xFFFF;
// Methods read but not served, named in messages.
const uint16_t kMethodDeflate64 = 9;
const uint16_t kMethodBzip2 = 12;

// Names, extra fields and comments carry unsigned 16-bit lengths.
const int32_t kLongestField = 0xFFFF;

// General purpose flag bits.
const uint16_t kFlagEncrypted = 0x0001;
const uint16_t kFlagDataDescriptor = 0x0008;  // bit 3: sizes and CRC follow the data
const uint16_t kFlagDeflateOptionMask = 0x0006;  // bits 1-2: the deflate option
const int kFlagDeflateOptionShift = 1;
const uint16_t kFlagUtf8 = 0x0800;  // bit 11: name and comment are UTF-8

// Toolkit type codes asked for when reading a central header: encrypted
// entries get one code of their own, method 8 asks for 108 plus its deflate
// option (108 to 111), and every other method m for base + m, unless that
// code is one the library's engines serve (methods 9 to 11 would ask for the
// deflate options) or does not fit 16 bits: such methods share the unserved
// code, so that their entries get no engines.
const int16_t kEncryptedTypeCode = 99;
const int16_t kUnservedMethodTypeCode = 98;
const int16_t kMethodTypeCodeBase = 100;

// Extra fields: each a tag and the size of the data that follows.
const int32_t kExtraTag = 0;
const int32_t kExtraDataSize = 2;
const int32_t kExtraHeaderSize = 4;

// Extended timestamp (0x5455): a flags byte announcing which times follow,
// then each as 32-bit seconds since 1970 (UTC). Only the modification time
// is written, the same in both headers. The count reads as signed, unless
// the DOS date says the time lies past 2038, when it reads as unsigned.
const uint16_t kExtendedTimestampTag = 0x5455;
const int32_t kTimestampFlags = 4;
const int32_t kTimestampModified = 5;
const int32_t kTimestampFieldSize = 9;  // header, flags and modification time
const uint8_t kTimestampHasModified = 0x01;
const int kUnsignedTimestampYear = 2038;

// NTFS times (0x000A): 4 reserved bytes, then attributes as tag and size;
// attribute 1 holds the modification, access and creation times as 64-bit
// counts of 100 ns since 1601. Written beside the extended timestamp only
// for times its 32 bits cannot hold.
const uint16_t kNtfsTag = 0x000A;
const int32_t kNtfsAttributeTag = 8;
const int32_t kNtfsAttributeSize = 10;
const int32_t kNtfsModified = 12;
const int32_t kNtfsAccessed = 20;
const int32_t kNtfsCreated = 28;
const int32_t kNtfsFieldSize = 36;
const uint16_t kNtfsTimesTag = 1;
const uint16_t kNtfsTimesSize = 24;
const int64_t kNtfsTicksPerSecond = 10000000;
const int64_t kNtfsSecondsBefore1970 = 11644473600;

// Unicode Path (0x7075) and Unicode Comment (0x6375): a version byte (1),
// the CRC-32 of the header's name (or comment) bytes, then that text in
// UTF-8. The field stands for the header's text only while the CRC matches:
// a tool that changed the text without knowing the field left a stale one.
const uint16_t kUnicodePathTag = 0x7075;
const uint16_t kUnicodeCommentTag = 0x6375;
const int32_t kUnicodeVersion = 4;
const int32_t kUnicodeCrc32 = 5;
const int32_t kUnicodeText = 9;
const uint8_t kUnicodeVersionOne = 1;

// Segment table (0x4E51, the bytes "QN"), a field of this library's own,
// written in central headers only, for entries whose deflate stream is cut
// into segments that can be inflated apart (QNSegmentTable, engine.h):
//   offset 4: plain bytes per segment (the last segment holds the rest)
//   offset 8: each segment's compressed length, in order
// all 32-bit little-endian, so the data size is 4 + 4 per segment. Other
// readers skip it as any field they do not know. Left out when the header
// has no room for it (a header's extra fields hold 65,535 bytes at most).
const uint16_t kSegmentTableTag = 0x4E51;
const int32_t kSegmentSize = 4;
const int32_t kSegmentLengths = 8;
const int32_t kSegmentLengthSize = 4;

// The time fields the library writes, at most.
const int32_t kLongestTimeFields = kTimestampFieldSize + kNtfsFieldSize;

// A value of 0xFFFFFFFF in a size or offset field marks a ZIP64 record.
const uint32_t kZip64Marker = 0xFFFFFFFF;

// The low byte of the external attributes holds the DOS attribute byte.
const uint32_t kExternalDosAttributeMask = 0xFF;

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
// DOS date and time words: day, month, year - 1980; second / 2, minute, hour.
const int kDosDayShift = 0;
const int kDosMonthShift = 5;
const int kDosYearShift = 9;
const int kDosSecondShift = 0;
const int kDosMinuteShift = 5;
const int kDosHourShift = 11;
const uint16_t kDosDayMask = 0x1F;
const uint16_t kDosMonthMask = 0x0F;
const uint16_t kDosYearMask = 0x7F;
const uint16_t kDosHalfSecondMask = 0x1F;
const uint16_t kDosMinuteMask = 0x3F;
const uint16_t kDosHourMask = 0x1F;

}  // namespace zip
}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_ZIP_FORMAT_H_
