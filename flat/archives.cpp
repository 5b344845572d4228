// Flat functions of archives: ZIP archives on a file name or on the caller's
// storage object, the jobs, the directory, the comment and strip flags, and
// the archive's status.
#include "flat/flat_internal.h"
#include "quarnelite/archive.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/flat.h"
#include "quarnelite/pkarchive.h"

using qn::flat::HostString;
using qn::flat::Text;

QNArchiveHandle NewQNPkArchive(const char* fileName) { return new QNPkArchive(Text(fileName)); }

// A null storage handle gives a null archive handle, which the functions below refuse or ignore.
QNArchiveHandle NewQNPkArchiveFromStorage(QNStorageHandle storage) {
  return storage ? new QNPkArchive(*storage) : nullptr;
}

// Deleting null does nothing, so the result of a failed creation may be passed.
void DeleteQNArchive(QNArchiveHandle archive) { delete archive; }

// The jobs check their handles before dereferencing them. A refusal is only in the return value:
// the archive's status is left as it was, so QNArchiveGetStatusCode does not show it. Otherwise
// the result is the class's own.
int16_t QNArchiveCreate(QNArchiveHandle archive, QNEntryListHandle list) {
  if (!archive || !list) return QN_ILLEGAL_PARAMETER;
  return archive->Create(*list);
}

int16_t QNArchiveCreateFromArchive(QNArchiveHandle archive, QNArchiveHandle source,
                                   QNEntryListHandle list) {
  if (!archive || !source || !list) return QN_ILLEGAL_PARAMETER;
  return archive->Create(*source, *list);
}

int16_t QNArchiveAppend(QNArchiveHandle archive, QNEntryListHandle list) {
  if (!archive || !list) return QN_ILLEGAL_PARAMETER;
  return archive->Append(*list);
}

// The destination is as necessary as the other two handles: null refuses the job and does not mean
// deleting in place.
int16_t QNArchiveDelete(QNArchiveHandle archive, QNEntryListHandle list,
                        QNArchiveHandle destination) {
  if (!archive || !list || !destination) return QN_ILLEGAL_PARAMETER;
  return archive->Delete(*list, *destination);
}

int16_t QNArchiveExtract(QNArchiveHandle archive, QNEntryListHandle list) {
  if (!archive || !list) return QN_ILLEGAL_PARAMETER;
  return archive->Extract(*list);
}

int16_t QNArchiveReadDirectory(QNArchiveHandle archive, QNEntryListHandle list) {
  if (!archive || !list) return QN_ILLEGAL_PARAMETER;
  return archive->ReadDirectory(*list);
}

int16_t QNArchiveWriteDirectory(QNArchiveHandle archive, QNEntryListHandle list) {
  if (!archive || !list) return QN_ILLEGAL_PARAMETER;
  return archive->WriteDirectory(*list);
}

// A null handle gives an empty string, not null, so the caller can print the result without
// testing the handle first.
const char* QNArchiveGetComment(QNArchiveHandle archive) {
  return archive ? archive->GetComment() : "";
}

// Here a null handle reaches HostString as null text, not as the empty string QNArchiveGetComment
// returns.
QNHostString QNArchiveGetCommentVB(QNArchiveHandle archive) {
  return HostString(archive ? archive->GetComment() : nullptr);
}

int16_t QNArchiveSetComment(QNArchiveHandle archive, const char* text) {
  if (!archive) return QN_ILLEGAL_PARAMETER;
  return archive->SetComment(Text(text));
}

// Gives the pointer the class returns, not a copy, so a change made through it reaches that same
// object.
QNStorageHandle QNArchiveGetStorage(QNArchiveHandle archive) {
  return archive ? archive->GetStorage() : nullptr;
}

int16_t QNArchiveGetVersion(QNArchiveHandle archive) {
  return archive ? archive->GetVersion() : 0;
}

// The class takes the lowest bit, so 1 and -1 set the flag and 2 clears it.
void QNArchiveSetStripOnInsert(QNArchiveHandle archive, int16_t flag) {
  if (archive) archive->SetStripOnInsert(flag);
}

// The flag is handed to the class unchanged, as for insertion; with no return value, a null handle
// is ignored silently.
void QNArchiveSetStripOnExtract(QNArchiveHandle archive, int16_t flag) {
  if (archive) archive->SetStripOnExtract(flag);
}

// The count is not checked against a range here; QNArchiveGetWorkerCount reads back what the class
// reports.
void QNArchiveSetWorkerCount(QNArchiveHandle archive, int16_t count) {
  if (archive) archive->SetWorkerCount(count);
}

int16_t QNArchiveGetWorkerCount(QNArchiveHandle archive) {
  return archive ? archive->GetWorkerCount() : 0;
}

// An error left on the archive makes it refuse later jobs, so a caller that wants to go on after a
// failure clears it first. From here on the handle goes untested to the helpers in qn::flat.
void QNArchiveClearError(QNArchiveHandle archive) { qn::flat::ClearError(archive); }

int16_t QNArchiveSetError(QNArchiveHandle archive, int16_t code, const char* text) {
  return qn::flat::SetError(archive, code, text);
}

int16_t QNArchiveGetStatusCode(QNArchiveHandle archive) { return qn::flat::StatusCode(archive); }

const char* QNArchiveGetStatusString(QNArchiveHandle archive) {
  return qn::flat::StatusString(archive);
}

// The same text as QNArchiveGetStatusString, converted for hosts that take a QNHostString.
QNHostString QNArchiveGetStatusStringVB(QNArchiveHandle archive) {
  return HostString(qn::flat::StatusString(archive));
}

const char* QNArchiveGetStatusDetail(QNArchiveHandle archive) {
  return qn::flat::StatusDetail(archive);
}

QNHostString QNArchiveGetStatusDetailVB(QNArchiveHandle archive) {
  return HostString(qn::flat::StatusDetail(archive));
}
