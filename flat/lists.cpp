// Flat functions of entry lists: lists with a given or a ready-made toolkit,
// marks, duplicates, entries from wildcard specifications, and the list's
// status (which callers clear and read but never set).
#include "flat/flat_internal.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/flat.h"
#include "quarnelite/toolkit.h"

using qn::flat::HostString;
using qn::flat::Text;

// The conditional yields a temporary toolkit, either a copy of *toolkit or a default QNToolKit for
// a null handle. The list never takes over the handle, so the caller still releases it with
// DeleteQNToolKit.
QNEntryListHandle NewQNEntryList(QNMonitorHandle monitor, QNToolKitHandle toolkit) {
  return new QNEntryList(monitor, toolkit ? *toolkit : QNToolKit());
}

QNEntryListHandle NewQNListPkCompressFileTools(QNMonitorHandle monitor, int16_t level,
                                               int16_t windowBits, int16_t memoryLevel) {
  // The three numbers pass through the helper that the toolkit functions also use, so equal
  // arguments give equal settings whichever way the list gets its toolkit.
  const qn::flat::DeflateSettings settings =
      qn::flat::DeflateSettingsOf(level, windowBits, memoryLevel);
  return new QNEntryList(
      monitor, PkCompressFileTools(settings.level, settings.windowBits, settings.memoryLevel));
}

QNEntryListHandle NewQNListPkDecompressFileTools(QNMonitorHandle monitor) {
  return new QNEntryList(monitor, PkDecompressFileTools());
}

void DeleteQNEntryList(QNEntryListHandle list) { delete list; }

// A null list gives a null entry, so a walk over the entries ends before it starts.
QNEntryHandle QNEntryListGetFirstEntry(QNEntryListHandle list) {
  return list ? list->GetFirstEntry() : nullptr;
}

// A null pattern selects every entry, as in the class.
int16_t QNEntryListSetMarks(QNEntryListHandle list, const char* pattern) {
  if (!list) return QN_ILLEGAL_PARAMETER;
  return list->SetMarks(pattern);
}

// The pattern goes on unaltered, null included, just as in QNEntryListSetMarks.
int16_t QNEntryListClearMarks(QNEntryListHandle list, const char* pattern) {
  if (!list) return QN_ILLEGAL_PARAMETER;
  return list->ClearMarks(pattern);
}

int16_t QNEntryListToggleMarks(QNEntryListHandle list) {
  if (!list) return QN_ILLEGAL_PARAMETER;
  return list->ToggleMarks();
}

int16_t QNEntryListDeleteUnmarked(QNEntryListHandle list) {
  if (!list) return QN_ILLEGAL_PARAMETER;
  return list->DeleteUnmarked();
}

// UnmarkDuplicates takes the other list by reference, so both handles must be non-null. If either
// is null the call does nothing, and with no result the caller isn't told.
void QNEntryListUnmarkDuplicates(QNEntryListHandle list, QNEntryListHandle other,
                                 const char* message) {
  if (list && other) list->UnmarkDuplicates(*other, message);
}

int16_t QNEntryListAddWildCardFiles(QNEntryListHandle list, const char* specifications,
                                    int16_t traverse) {
  if (!list) return QN_ILLEGAL_PARAMETER;
  // Unlike the patterns of the mark functions, the specifications go through Text first.
  return list->AddWildCardFiles(Text(specifications), traverse);
}

void QNEntryListClearError(QNEntryListHandle list) { qn::flat::ClearError(list); }

int16_t QNEntryListGetStatusCode(QNEntryListHandle list) { return qn::flat::StatusCode(list); }

const char* QNEntryListGetStatusString(QNEntryListHandle list) {
  return qn::flat::StatusString(list);
}

// The VB twin builds its host string from the same text that QNEntryListGetStatusString returns.
QNHostString QNEntryListGetStatusStringVB(QNEntryListHandle list) {
  return HostString(qn::flat::StatusString(list));
}

const char* QNEntryListGetStatusDetail(QNEntryListHandle list) {
  return qn::flat::StatusDetail(list);
}

QNHostString QNEntryListGetStatusDetailVB(QNEntryListHandle list) {
  return HostString(qn::flat::StatusDetail(list));
}
