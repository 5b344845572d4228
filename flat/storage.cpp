// The flat functions of storage objects: status, creation and state, data
// transfer and CRC, names, time stamp and attributes. Each checks the handle
// and forwards to one operation of the object.
#include <ctime>

#include "flat/flat_internal.h"
#include "quarnelite/file.h"
#include "quarnelite/flat.h"
#include "quarnelite/memory.h"
#include "quarnelite/storage.h"

using qn::flat::HostString;
using qn::flat::Text;

namespace {

// What an operation answers for a null handle.
const int16_t kNullHandle = QN_ILLEGAL_PARAMETER;

// The name's text after a change; null when the name could not be stored.
const char* ChangedName(const QNStorage* storage) {
  // The absence test must come first, because GetSafeName turns an absent name into "" and would
  // hide the failure.
  return storage->name.IsAbsent() ? nullptr : storage->name.GetSafeName();
}

// The Julian day number of 1970-01-01.
const int32_t kFirstCalendarDay = 2440588;

// The calendar record of the stamp, which the split functions read and the
// setters change a part of. The record reads a stamp dated before 1970 as
// 1970-01-01 00:00:00, which would make a setter lose the half it should
// keep; such a stamp gives its own fields.
struct tm CalendarOf(const QNStorage* storage) {
  const QNTimeDate& stamp = storage->timeDate;
  // Zeroing the record first gives the members that GetTimeDate may not fill a defined value.
  struct tm calendar = {};
  stamp.GetTimeDate(&calendar);
  // Year 0 marks a stamp that isn't set, so it is kept out of the day comparison. 1969-12-31 is
  // day 2440587 and takes this branch; 1970-01-01 is day 2440588 and keeps the record from
  // GetTimeDate.
  if (stamp.year != 0 && stamp.ToJulian() < kFirstCalendarDay) {
    // struct tm counts years from 1900 and months from 0, so 1965-03-09 becomes tm_year 65, tm_mon
    // 2 and tm_mday 9.
    calendar.tm_year = stamp.year - 1900;
    calendar.tm_mon = stamp.month - 1;
    calendar.tm_mday = stamp.day;
    calendar.tm_hour = stamp.hour;
    calendar.tm_min = stamp.minute;
    calendar.tm_sec = stamp.second;
  }
  return calendar;
}

}  // namespace

// ---- Status ----------------------------------------------------------------

void QNStorageClearError(QNStorageHandle storage) { qn::flat::ClearError(storage); }

// Storage objects let the caller set an error, which the entry list functions do not offer. The
// code and text go to the shared status helper together with the handle, null or not.
int16_t QNStorageSetError(QNStorageHandle storage, int16_t code, const char* text) {
  return qn::flat::SetError(storage, code, text);
}

int16_t QNStorageGetStatusCode(QNStorageHandle storage) { return qn::flat::StatusCode(storage); }

const char* QNStorageGetStatusString(QNStorageHandle storage) {
  return qn::flat::StatusString(storage);
}

QNHostString QNStorageGetStatusStringVB(QNStorageHandle storage) {
  return HostString(qn::flat::StatusString(storage));
}

const char* QNStorageGetStatusDetail(QNStorageHandle storage) {
  return qn::flat::StatusDetail(storage);
}

QNHostString QNStorageGetStatusDetailVB(QNStorageHandle storage) {
  return HostString(qn::flat::StatusDetail(storage));
}

// ---- Creation, deletion and state --------------------------------------------

// This file system tells names apart by case, so the name is kept as given.
QNStorageHandle NewQNFile(const char* fileName) {
  return new QNFile(fileName, QNStorage::kDefaultBufferSize, QN_MIXED);
}

// Without a size the object manages a block of its own, so a stray address
// must not be taken for the caller's block.
QNStorageHandle NewQNMemory(const char* name, void* block, uint16_t size) {
  return new QNMemory(name, size ? block : nullptr, size, QN_MIXED);
}

// Takes handles from both NewQNFile and NewQNMemory; deleting a null handle does nothing.
void DeleteQNStorage(QNStorageHandle storage) { delete storage; }

int16_t QNStorageOpen(QNStorageHandle storage) {
  return storage ? storage->Open() : kNullHandle;
}

int16_t QNStorageCreate(QNStorageHandle storage, int32_t expectedSize) {
  if (!storage) return kNullHandle;
  // An expected size of -2 reaches Create as -1. Other values, 0 and -1 among them, pass
  // unchanged.
  return storage->Create(expectedSize == -2 ? -1 : expectedSize);
}

int16_t QNStorageClose(QNStorageHandle storage) {
  return storage ? storage->Close() : kNullHandle;
}

int16_t QNStorageDelete(QNStorageHandle storage) {
  return storage ? storage->Delete() : kNullHandle;
}

int16_t QNStorageRename(QNStorageHandle storage, const char* newName, int16_t deleteFlag) {
  return storage ? storage->Rename(newName, deleteFlag) : kNullHandle;
}

int16_t QNStorageUnRename(QNStorageHandle storage, int16_t deleteFlag) {
  return storage ? storage->UnRename(deleteFlag) : kNullHandle;
}

int16_t QNStorageRenameToBackup(QNStorageHandle storage, int16_t deleteFlag) {
  return storage ? storage->RenameToBackup(deleteFlag) : kNullHandle;
}

int16_t QNStorageIsOpen(QNStorageHandle storage) {
  // The answer is reduced to 1 or 0, and a null handle counts as not open instead of giving an
  // error code.
  return storage && storage->IsOpen() ? 1 : 0;
}

int16_t QNStorageGetType(QNStorageHandle storage) {
  // A null handle gives -1 here and in QNStorageGetSize and QNStorageTell, not kNullHandle, since
  // these results are values and not status codes.
  return storage ? static_cast<int16_t>(storage->storageType) : -1;
}

int32_t QNStorageGetSize(QNStorageHandle storage) { return storage ? storage->size : -1; }

void QNStorageSetMonitor(QNStorageHandle storage, QNMonitorHandle monitor) {
  // Just the pointer is stored, so the monitor isn't copied. A null monitor is accepted and
  // replaces the one set before.
  if (storage) storage->monitor = monitor;
}

// ---- Data transfer and CRC -------------------------------------------------

uint16_t QNStorageReadBuffer(QNStorageHandle storage, void* buffer, uint16_t count) {
  // A null handle reports 0 bytes, not an error code, because the result is an unsigned count. The
  // count is 16 bits wide, so one call can ask for at most 65535 bytes and larger transfers need a
  // loop.
  return storage ? storage->ReadBuffer(buffer, count) : 0;
}

uint16_t QNStorageWriteBuffer(QNStorageHandle storage, const void* buffer, uint16_t count) {
  return storage ? storage->WriteBuffer(buffer, count) : 0;
}

int16_t QNStorageReadChar(QNStorageHandle storage) {
  return storage ? storage->ReadChar() : kNullHandle;
}

int16_t QNStorageWriteChar(QNStorageHandle storage, int16_t byte) {
  return storage ? storage->WriteChar(byte) : kNullHandle;
}

int16_t QNStorageWriteString(QNStorageHandle storage, const char* text) {
  return storage ? storage->WriteString(text) : kNullHandle;
}

int16_t QNStorageSeek(QNStorageHandle storage, int32_t position) {
  return storage ? storage->Seek(position) : kNullHandle;
}

int32_t QNStorageTell(QNStorageHandle storage) { return storage ? storage->Tell() : -1; }

int16_t QNStorageLoadBuffer(QNStorageHandle storage, int32_t position) {
  return storage ? storage->LoadBuffer(position) : kNullHandle;
}

int16_t QNStorageFlushBuffer(QNStorageHandle storage) {
  return storage ? storage->FlushBuffer() : kNullHandle;
}

int32_t QNStorageGetCrc32(QNStorageHandle storage) {
  // The cast keeps the 32 bits but makes the result signed: a CRC of 0xFFFFFFFF comes back as -1,
  // and casting to uint32_t restores it. The 0 for a null handle can't be told from a CRC that is
  // really 0.
  return storage ? static_cast<int32_t>(storage->GetCrc32()) : 0;
}

void QNStorageInitCrc32(QNStorageHandle storage, uint32_t seed) {
  if (storage) storage->InitCrc32(seed);
}

int16_t QNStorageReadPkShort(QNStorageHandle storage, int16_t* value) {
  // The method takes a reference, so value must point to a variable; the handle alone is checked.
  // With a null handle the variable keeps its old contents. The other three functions that read
  // through a value pointer work the same way.
  return storage ? storage->ReadPkShort(*value) : kNullHandle;
}

int16_t QNStorageReadPkLong(QNStorageHandle storage, int32_t* value) {
  return storage ? storage->ReadPkLong(*value) : kNullHandle;
}

int16_t QNStorageWritePkShort(QNStorageHandle storage, int16_t value) {
  return storage ? storage->WritePkShort(value) : kNullHandle;
}

int16_t QNStorageWritePkLong(QNStorageHandle storage, int32_t value) {
  return storage ? storage->WritePkLong(value) : kNullHandle;
}

int16_t QNStorageReadKwShort(QNStorageHandle storage, int16_t* value) {
  return storage ? storage->ReadKwShort(*value) : kNullHandle;
}

int16_t QNStorageReadKwLong(QNStorageHandle storage, int32_t* value) {
  return storage ? storage->ReadKwLong(*value) : kNullHandle;
}

int16_t QNStorageWriteKwShort(QNStorageHandle storage, int16_t value) {
  return storage ? storage->WriteKwShort(value) : kNullHandle;
}

int16_t QNStorageWriteKwLong(QNStorageHandle storage, int32_t value) {
  return storage ? storage->WriteKwLong(value) : kNullHandle;
}

// ---- Names -----------------------------------------------------------------

void QNStorageSetName(QNStorageHandle storage, const char* name) {
  // The assignment changes the stored text and does not rename anything on disk, which is the task
  // of QNStorageRename. The previous text becomes the old name: setting "b.txt" over "a.txt"
  // leaves "a.txt" for QNStorageGetOldName.
  if (storage) storage->name = Text(name);
}

const char* QNStorageGetName(QNStorageHandle storage) {
  // The result is never null, but it points into the object's own text. The next name change turns
  // that text into the old name and the one after it frees it, so a caller who needs it longer
  // must copy it.
  return storage ? storage->name.GetSafeName() : "";
}

QNHostString QNStorageGetNameVB(QNStorageHandle storage) {
  return HostString(QNStorageGetName(storage));
}

const char* QNStorageGetOldName(QNStorageHandle storage) {
  // This text is freed by the next change that retires a name. It is "" when no name has been
  // replaced yet.
  return storage ? storage->name.GetSafeOldName() : "";
}

QNHostString QNStorageGetOldNameVB(QNStorageHandle storage) {
  return HostString(QNStorageGetOldName(storage));
}

const char* QNStorageChangeExtension(QNStorageHandle storage, const char* extension) {
  if (!storage) return "";
  // The new text replaces the extension from its dot onward, so it must bring its own dot:
  // "data.txt" with ".zip" gives "data.zip", but with "zip" it gives "datazip". A name without an
  // extension gets the text appended.
  storage->name.ChangeExtension(Text(extension));
  // A null result means the new name could not be allocated, and the previous text is then still
  // held as the old name. A null handle gives "" instead, so the two cases stay apart.
  return ChangedName(storage);
}

QNHostString QNStorageChangeExtensionVB(QNStorageHandle storage, const char* extension) {
  return HostString(QNStorageChangeExtension(storage, extension));
}

const char* QNStorageChangeTrailingChar(QNStorageHandle storage, int16_t character) {
  if (!storage) return "";
  // The mask keeps the low byte, so 0x0141 is used as 0x41, 'A'. With '1', "data.zip" becomes
  // "data.zi1", "data." becomes "data.1" and "data" also becomes "data.1".
  storage->name.ChangeTrailingChar(static_cast<char>(character & 0xFF));
  return ChangedName(storage);
}

QNHostString QNStorageChangeTrailingCharVB(QNStorageHandle storage, int16_t character) {
  return HostString(QNStorageChangeTrailingChar(storage, character));
}

int16_t QNStorageWildCardMatch(QNStorageHandle storage, const char* pattern) {
  // A result of 0 covers more than a mismatch: a null handle, an invalid pattern and a failed
  // allocation of the working copies give it too.
  return storage ? storage->name.WildCardMatch(Text(pattern)) : 0;
}

// ---- Time stamp ------------------------------------------------------------

void QNStorageGetTime(QNStorageHandle storage, int16_t* hour, int16_t* minute,
                      int16_t* second) {
  // With a null handle the three outputs stay untouched, so callers should initialise them.
  // Otherwise the pointers must be non-null, as they are written without a test.
  if (!storage) return;
  const struct tm calendar = CalendarOf(storage);
  *hour = static_cast<int16_t>(calendar.tm_hour);
  *minute = static_cast<int16_t>(calendar.tm_min);
  *second = static_cast<int16_t>(calendar.tm_sec);
}

void QNStorageSetTime(QNStorageHandle storage, int16_t hour, int16_t minute, int16_t second) {
  if (!storage) return;
  // SetTimeDate takes date and time together, so the full record is read first and its date half
  // goes back unchanged. Setting 10:30:00 on a stamp of 1965-03-09 passes on that date, not
  // 1970-01-01.
  struct tm calendar = CalendarOf(storage);
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  storage->timeDate.SetTimeDate(&calendar);
}

void QNStorageGetDate(QNStorageHandle storage, int16_t* month, int16_t* day, int16_t* year) {
  if (!storage) return;
  // The record's offsets are undone below: tm_mon 0 is returned as month 1 and tm_year 124 as
  // 2024.
  const struct tm calendar = CalendarOf(storage);
  *month = static_cast<int16_t>(calendar.tm_mon + 1);
  *day = static_cast<int16_t>(calendar.tm_mday);
  *year = static_cast<int16_t>(calendar.tm_year + 1900);
}

void QNStorageSetDate(QNStorageHandle storage, int16_t month, int16_t day, int16_t year) {
  if (!storage) return;
  // The counterpart of QNStorageSetTime: the hours, minutes and seconds come from the present
  // stamp and only the date is replaced.
  struct tm calendar = CalendarOf(storage);
  // The caller counts months from 1 and gives the full year, so 3, 15, 2024 is stored as tm_mon 2,
  // tm_mday 15 and tm_year 124. No range is checked here.
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_year = year - 1900;
  storage->timeDate.SetTimeDate(&calendar);
}

void QNStorageSetTimeDateFromStruc(QNStorageHandle storage, const struct tm* calendar) {
  if (storage) storage->timeDate.SetTimeDate(calendar);
}

void QNStorageGetStrucFromTimeDate(QNStorageHandle storage, struct tm* calendar) {
  // This calls GetTimeDate directly, without the correction in CalendarOf. A stamp before 1970
  // therefore reads as 1970-01-01 00:00:00 here, while QNStorageGetDate gives its real date.
  if (storage) storage->timeDate.GetTimeDate(calendar);
}

void QNStorageSetTimeDateFromUnix(QNStorageHandle storage, int32_t seconds) {
  // The integer argument selects the overload that takes seconds, not the one that takes a
  // calendar record.
  if (storage) storage->timeDate.SetTimeDate(seconds);
}

int32_t QNStorageGetUnixTime(QNStorageHandle storage) {
  // The 0 for a null handle is also the Unix time of 1970-01-01 00:00:00, so it does not by itself
  // show an error.
  return storage ? storage->timeDate.GetUnixTime() : 0;
}

int32_t QNStorageToJulian(QNStorageHandle storage) {
  return storage ? storage->timeDate.ToJulian() : 0;
}

void QNStorageFromJulian(QNStorageHandle storage, int32_t julianDay) {
  if (storage) storage->timeDate.FromJulian(julianDay);
}

uint16_t QNStorageGetDosTime(QNStorageHandle storage) {
  return storage ? storage->timeDate.GetDosTime() : 0;
}

uint16_t QNStorageGetDosDate(QNStorageHandle storage) {
  return storage ? storage->timeDate.GetDosDate() : 0;
}

int16_t QNStorageValidTimeDate(QNStorageHandle storage) {
  // Only the year is tested, by the same rule that CalendarOf uses for a stamp that isn't set;
  // month, day and time are not checked.
  return storage && storage->timeDate.year != 0 ? 1 : 0;
}

// ---- Attributes (the one-bit fields read -1 when set) -------------------------

int16_t QNStorageReadOnly(QNStorageHandle storage) {
  // Callers should test this and the four results below against 0, not against 1.
  return storage ? storage->attributes.readOnly : 0;
}

int16_t QNStorageSystem(QNStorageHandle storage) {
  return storage ? storage->attributes.system : 0;
}

int16_t QNStorageHidden(QNStorageHandle storage) {
  return storage ? storage->attributes.hidden : 0;
}

int16_t QNStorageArchive(QNStorageHandle storage) {
  return storage ? storage->attributes.archive : 0;
}

int16_t QNStorageDirectory(QNStorageHandle storage) {
  return storage ? storage->attributes.directory : 0;
}

uint16_t QNStoragePackedAttributes(QNStorageHandle storage) {
  // Bit 15 is masked out, so the result lies between 0 and 0x7FFF; a null handle looks like a set
  // with no flags.
  return storage ? storage->attributes.PackedAttributes() : 0;
}

void QNStorageSetFromPackedAtts(QNStorageHandle storage, uint16_t packed) {
  // Bits 0 to 14 are replaced together and bit 15 keeps its state: 0x8001 sets the first flag,
  // clears the other fourteen and leaves bit 15 as it was.
  if (storage) storage->attributes.SetFromPackedAttributes(packed);
}
