// Directory records and entries: the conversions both ways, the engines a
// record's level stands for, and the texts records hold.
#ifndef QUARNELITE_FLAT_DIRECTORY_RECORDS_H_
#define QUARNELITE_FLAT_DIRECTORY_RECORDS_H_

#include <cstdint>

#include "quarnelite/flat.h"

class QNCompressor;
class QNDecompressor;
class QNEntry;

namespace qn {
namespace flat {

// How an entry was stored when its record was read. An entry the library
// has no engines for (encrypted, another method) is listed with level 0;
// while its record's level is still the one it was read with, it is written
// back in its own method and flags rather than as a stored entry.
struct StoredForm {
  int32_t method;  // the stored method, or -1 for an entry with the library's engines
  uint16_t flags;
  uint8_t level;  // the record's level when it was read
};

// The record's level for an entry: 0 for the copy engine or none, else the
// deflate option plus 1.
uint8_t LevelOf(const QNEntry& entry);
StoredForm StoredFormOf(const QNEntry& entry);

// Fills every field but `name` and `comment` from the entry; `mark` is 1.
void FillRecord(QNZipDir& record, const QNEntry& entry);

// Gives the entry the record's sizes, position, CRC, mark, attributes and
// time stamp, and a copy of `comment` (null: ""). Returns QN_SUCCESS, or
// QN_MEMORY_ALLOCATION_FAILURE when the comment could not be copied.
int16_t UpdateEntry(QNEntry& entry, const QNZipDir& record, const char* comment);

// Gives an entry read from an archive's directory what the record says
// differently (mark, figures, comment, name, size, attributes, time) and
// leaves every other field as read, so that an entry whose record is
// unchanged still shows the fields its stored records hold. Returns 1 when
// a field its local header holds too changed (time, size), so that the
// local header must be written again, else as UpdateEntry.
int16_t UpdateChangedFields(QNEntry& entry, const QNZipDir& record);

// The engines for a level: copy engines for 0, else deflate engines with
// the option level - 1 (the compressor made with level 6, window bits 13,
// memory level 6). Null when memory runs out.
QNCompressor* CompressorFor(uint8_t level);
QNDecompressor* DecompressorFor(uint8_t level);

// A library-allocated copy of `text` (null: ""), or null when memory runs
// out.
char* CopyText(const char* text);

}  // namespace flat
}  // namespace qn

#endif  // QUARNELITE_FLAT_DIRECTORY_RECORDS_H_
