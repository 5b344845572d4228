// Every function of the flat interface given null handles: none may crash,
// and each answers as the header's null-argument convention says.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "quarnelite/flat.h"
#include "scratch_directory.h"

namespace {

// One row of the table: the call as source text, for the failure message, and a function that
// makes the call and judges its answer. The function is a plain pointer, so the lambdas may not
// capture anything; whatever they need beyond constants has to live at namespace scope.
struct NullCase {
  const char* call;
  bool (*answersAsDocumented)();
};

// Takes over the string and frees it, so the host cases in the table need no cleanup. The answer
// is worked out before the string is freed, because both the length and the text are read from it.
// A null string passes as empty too, since the host string functions answer 0 and "" for it, as
// the last rows of the table check.
bool IsEmptyHostString(QNHostString string) {
  const bool empty = QNHostStringLength(string) == 0 && std::string(QNHostStringText(string)).empty();
  QNFreeHostString(string);
  return empty;
}

// A null pointer does not count as empty text: functions that return a text must give a readable
// "" even for a null handle, so that callers can print the result without a check.
bool IsEmptyText(const char* text) { return text != nullptr && *text == '\0'; }

// One macro per kind of answer, so that the table reads as the convention.
#define CODE(call) {#call, [] { return (call) == QN_ILLEGAL_PARAMETER; }}
// Each macro puts the call in twice, once as text through # and once as code. Commas between the
// arguments of the call do no harm, because they stand inside its own parentheses and so do not
// split the macro's argument.
#define TEXT(call) {#call, [] { return IsEmptyText(call); }}
// For functions that return a new host string; IsEmptyHostString frees it.
#define HOST(call) {#call, [] { return IsEmptyHostString(call); }}
// The comma operator drops the result, which may be void, and yields true. Such a row can fail
// only by not returning, so it checks that the call survives a null handle and nothing more.
#define NONE(call) {#call, [] { return ((call), true); }}
// For functions with a neutral answer of their own. VALUE(QNStorageGetSize(nullptr), -1), for
// instance, becomes the text "QNStorageGetSize(nullptr)" and a lambda that returns whether the
// call equals -1.
#define VALUE(call, answer) {#call, [] { return (call) == (answer); }}

// Targets for the output parameters in the table, at namespace scope because lambdas without
// captures can still reach them there. One variable may serve as several outputs of the same call,
// for example the three parts of a time, as their contents are never looked at.
int16_t small;
int32_t large;
// Used in both directions, as the source of one call and the target of another. Having static
// storage it starts out zeroed, so the call that takes it as input is not given indeterminate
// fields.
struct tm calendar;
// Gives the block read and write calls a real 16-byte area, so that the handle is the one null
// argument and the answer 0 comes from it.
char buffer[16];

// Building the table runs none of the calls; they are made when the test walks through it. Where a
// row passes other arguments, they are mostly valid ones, so that the null handle accounts for the
// answer. The error setters show this well: they are given QN_READ_ERROR and must still answer
// QN_ILLEGAL_PARAMETER. Sizes, positions and type codes answer -1, while flags, marks and
// checksums answer 0. A new function of the interface needs a row here, through the macro for its
// kind of answer.
const NullCase kCases[] = {
    // Status functions of the five families.
    NONE(QNStorageClearError(nullptr)),
    CODE(QNStorageSetError(nullptr, QN_READ_ERROR, "%s%n")),
    CODE(QNStorageGetStatusCode(nullptr)),
    TEXT(QNStorageGetStatusString(nullptr)),
    HOST(QNStorageGetStatusStringVB(nullptr)),
    TEXT(QNStorageGetStatusDetail(nullptr)),
    HOST(QNStorageGetStatusDetailVB(nullptr)),
    NONE(QNEntryListClearError(nullptr)),
    CODE(QNEntryListGetStatusCode(nullptr)),
    TEXT(QNEntryListGetStatusString(nullptr)),
    HOST(QNEntryListGetStatusStringVB(nullptr)),
    TEXT(QNEntryListGetStatusDetail(nullptr)),
    HOST(QNEntryListGetStatusDetailVB(nullptr)),
    NONE(QNCompressorClearError(nullptr)),
    CODE(QNCompressorSetError(nullptr, QN_READ_ERROR, "text")),
    CODE(QNCompressorGetStatusCode(nullptr)),
    TEXT(QNCompressorGetStatusString(nullptr)),
    HOST(QNCompressorGetStatusStringVB(nullptr)),
    TEXT(QNCompressorGetStatusDetail(nullptr)),
    HOST(QNCompressorGetStatusDetailVB(nullptr)),
    NONE(QNDecompressorClearError(nullptr)),
    CODE(QNDecompressorSetError(nullptr, QN_READ_ERROR, "text")),
    CODE(QNDecompressorGetStatusCode(nullptr)),
    TEXT(QNDecompressorGetStatusString(nullptr)),
    HOST(QNDecompressorGetStatusStringVB(nullptr)),
    TEXT(QNDecompressorGetStatusDetail(nullptr)),
    HOST(QNDecompressorGetStatusDetailVB(nullptr)),
    NONE(QNArchiveClearError(nullptr)),
    CODE(QNArchiveSetError(nullptr, QN_READ_ERROR, "text")),
    CODE(QNArchiveGetStatusCode(nullptr)),
    TEXT(QNArchiveGetStatusString(nullptr)),
    HOST(QNArchiveGetStatusStringVB(nullptr)),
    TEXT(QNArchiveGetStatusDetail(nullptr)),
    HOST(QNArchiveGetStatusDetailVB(nullptr)),

    // Storage objects.
    NONE(DeleteQNStorage(nullptr)),
    CODE(QNStorageOpen(nullptr)),
    CODE(QNStorageCreate(nullptr, -2)),
    CODE(QNStorageClose(nullptr)),
    CODE(QNStorageDelete(nullptr)),
    CODE(QNStorageRename(nullptr, "name", 1)),
    CODE(QNStorageUnRename(nullptr, 1)),
    CODE(QNStorageRenameToBackup(nullptr, 1)),
    VALUE(QNStorageIsOpen(nullptr), 0),
    VALUE(QNStorageGetType(nullptr), -1),
    VALUE(QNStorageGetSize(nullptr), -1),
    NONE(QNStorageSetMonitor(nullptr, nullptr)),
    VALUE(QNStorageReadBuffer(nullptr, buffer, sizeof buffer), 0),
    VALUE(QNStorageWriteBuffer(nullptr, buffer, sizeof buffer), 0),
    CODE(QNStorageReadChar(nullptr)),
    CODE(QNStorageWriteChar(nullptr, 'x')),
    CODE(QNStorageWriteString(nullptr, "text")),
    CODE(QNStorageSeek(nullptr, 0)),
    VALUE(QNStorageTell(nullptr), -1),
    CODE(QNStorageLoadBuffer(nullptr, 0)),
    CODE(QNStorageFlushBuffer(nullptr)),
    VALUE(QNStorageGetCrc32(nullptr), 0),
    NONE(QNStorageInitCrc32(nullptr, 0xFFFFFFFFu)),
    CODE(QNStorageReadPkShort(nullptr, &small)),
    CODE(QNStorageReadPkLong(nullptr, &large)),
    CODE(QNStorageWritePkShort(nullptr, 1)),
    CODE(QNStorageWritePkLong(nullptr, 1)),
    CODE(QNStorageReadKwShort(nullptr, &small)),
    CODE(QNStorageReadKwLong(nullptr, &large)),
    CODE(QNStorageWriteKwShort(nullptr, 1)),
    CODE(QNStorageWriteKwLong(nullptr, 1)),
    NONE(QNStorageSetName(nullptr, "name")),
    TEXT(QNStorageGetName(nullptr)),
    HOST(QNStorageGetNameVB(nullptr)),
    TEXT(QNStorageGetOldName(nullptr)),
    HOST(QNStorageGetOldNameVB(nullptr)),
    TEXT(QNStorageChangeExtension(nullptr, ".bak")),
    HOST(QNStorageChangeExtensionVB(nullptr, ".bak")),
    TEXT(QNStorageChangeTrailingChar(nullptr, '$')),
    HOST(QNStorageChangeTrailingCharVB(nullptr, '$')),
    VALUE(QNStorageWildCardMatch(nullptr, "*"), 0),
    NONE(QNStorageGetTime(nullptr, &small, &small, &small)),
    NONE(QNStorageSetTime(nullptr, 1, 2, 3)),
    NONE(QNStorageGetDate(nullptr, &small, &small, &small)),
    NONE(QNStorageSetDate(nullptr, 1, 2, 2000)),
    NONE(QNStorageSetTimeDateFromStruc(nullptr, &calendar)),
    NONE(QNStorageGetStrucFromTimeDate(nullptr, &calendar)),
    NONE(QNStorageSetTimeDateFromUnix(nullptr, 0)),
    VALUE(QNStorageGetUnixTime(nullptr), 0),
    VALUE(QNStorageToJulian(nullptr), 0),
    NONE(QNStorageFromJulian(nullptr, 2450000)),
    VALUE(QNStorageGetDosTime(nullptr), 0),
    VALUE(QNStorageGetDosDate(nullptr), 0),
    VALUE(QNStorageValidTimeDate(nullptr), 0),
    VALUE(QNStorageReadOnly(nullptr), 0),
    VALUE(QNStorageSystem(nullptr), 0),
    VALUE(QNStorageHidden(nullptr), 0),
    VALUE(QNStorageArchive(nullptr), 0),
    VALUE(QNStorageDirectory(nullptr), 0),
    VALUE(QNStoragePackedAttributes(nullptr), 0),
    NONE(QNStorageSetFromPackedAtts(nullptr, 1)),

    // Expanders: a null expander has no file left.
    NONE(DeleteQNExpander(nullptr)),
    VALUE(QNExpanderGetNextFile(nullptr), nullptr),
    HOST(QNExpanderGetNextFileVB(nullptr)),

    // Entries.
    VALUE(NewQNEntry(nullptr, nullptr, nullptr, nullptr), nullptr),
    NONE(DeleteQNEntry(nullptr)),
    VALUE(QNEntryDuplicate(nullptr, nullptr), 0),
    VALUE(QNEntryGetNextEntry(nullptr), nullptr),
    VALUE(QNEntryGetCompressedSize(nullptr), -1),
    VALUE(QNEntryGetCompressedPosition(nullptr), -1),
    VALUE(QNEntryGetCrc32(nullptr), 0),
    VALUE(QNEntryCompressionRatio(nullptr), -1),
    TEXT(QNEntryGetComment(nullptr)),
    HOST(QNEntryGetCommentVB(nullptr)),
    CODE(QNEntrySetComment(nullptr, "text")),
    NONE(QNEntrySetMark(nullptr)),
    NONE(QNEntryClearMark(nullptr)),
    NONE(QNEntrySetMarkState(nullptr, 5)),
    VALUE(QNEntryGetMark(nullptr), 0),
    VALUE(QNEntryChangedWhileRead(nullptr), 0),
    TEXT(QNEntryGetStoredName(nullptr)),
    HOST(QNEntryGetStoredNameVB(nullptr)),
    TEXT(QNEntryGetDecodedName(nullptr)),
    HOST(QNEntryGetDecodedNameVB(nullptr)),
    VALUE(QNEntryNameWasMadeSafe(nullptr), 0),
    VALUE(QNEntryGetStorage(nullptr), nullptr),
    NONE(QNEntrySetStorage(nullptr, nullptr)),
    VALUE(QNEntryGetCompressor(nullptr), nullptr),
    NONE(QNEntrySetCompressor(nullptr, nullptr)),
    VALUE(QNEntryGetDecompressor(nullptr), nullptr),
    NONE(QNEntrySetDecompressor(nullptr, nullptr)),

    // Entry lists.
    NONE(DeleteQNEntryList(nullptr)),
    VALUE(QNEntryListGetFirstEntry(nullptr), nullptr),
    CODE(QNEntryListSetMarks(nullptr, "*")),
    CODE(QNEntryListClearMarks(nullptr, "*")),
    CODE(QNEntryListToggleMarks(nullptr)),
    CODE(QNEntryListDeleteUnmarked(nullptr)),
    NONE(QNEntryListUnmarkDuplicates(nullptr, nullptr, "text")),
    CODE(QNEntryListAddWildCardFiles(nullptr, "*", 0)),

    // Archives.
    VALUE(NewQNPkArchiveFromStorage(nullptr), nullptr),
    NONE(DeleteQNArchive(nullptr)),
    CODE(QNArchiveCreate(nullptr, nullptr)),
    CODE(QNArchiveCreateFromArchive(nullptr, nullptr, nullptr)),
    CODE(QNArchiveAppend(nullptr, nullptr)),
    CODE(QNArchiveDelete(nullptr, nullptr, nullptr)),
    CODE(QNArchiveExtract(nullptr, nullptr)),
    CODE(QNArchiveReadDirectory(nullptr, nullptr)),
    CODE(QNArchiveWriteDirectory(nullptr, nullptr)),
    TEXT(QNArchiveGetComment(nullptr)),
    HOST(QNArchiveGetCommentVB(nullptr)),
    CODE(QNArchiveSetComment(nullptr, "text")),
    VALUE(QNArchiveGetStorage(nullptr), nullptr),
    VALUE(QNArchiveGetVersion(nullptr), 0),
    NONE(QNArchiveSetStripOnInsert(nullptr, 1)),
    NONE(QNArchiveSetStripOnExtract(nullptr, 1)),
    NONE(QNArchiveSetWorkerCount(nullptr, 4)),
    VALUE(QNArchiveGetWorkerCount(nullptr), 0),

    // Engines, toolkits and monitors.
    NONE(DeleteQNCompressor(nullptr)),
    CODE(QNCompress(nullptr, nullptr, nullptr)),
    VALUE(QNCompressorGetTypeCode(nullptr), -1),
    TEXT(QNCompressorGetTypeString(nullptr)),
    HOST(QNCompressorGetTypeStringVB(nullptr)),
    VALUE(QNPkCompressorLevel(nullptr), 0),
    NONE(QNPkCompressorSetLevel(nullptr, 2)),
    NONE(DeleteQNDecompressor(nullptr)),
    CODE(QNDecompress(nullptr, nullptr, nullptr, -1)),
    VALUE(QNDecompressorGetTypeCode(nullptr), -1),
    TEXT(QNDecompressorGetTypeString(nullptr)),
    HOST(QNDecompressorGetTypeStringVB(nullptr)),
    VALUE(QNPkDecompressorLevel(nullptr), 0),
    NONE(DeleteQNToolKit(nullptr)),
    NONE(DeleteQNMonitor(nullptr)),
    // Without a function the monitor reports nowhere; a job on it runs on.
    {"NewQNAbortableMonitor(nullptr)",
     [] {
       // Written out by hand because the macros hold a single expression and this case needs
       // several objects. Here the null argument must not lead to a null result: the monitor has
       // to exist and has to carry a job.
       QNMonitorHandle monitor = NewQNAbortableMonitor(nullptr);
       QNEntryListHandle list = NewQNListPkCompressFileTools(monitor, -2, -2, -2);
       // The pattern is meant to match nothing, so the list stays empty and Create is expected to
       // return 0 entries. Any failure would give a negative code, which the comparison with 0
       // rejects.
       QNEntryListAddWildCardFiles(list, "none-such-*.txt", 0);
       QNArchiveHandle archive = NewQNPkArchive("abort.zip");
       // The verdict is stored first because the objects it depends on are deleted next. The
       // monitor goes last, since the list was made with a pointer to it.
       const bool ran = monitor != nullptr && QNArchiveCreate(archive, list) == 0;
       DeleteQNArchive(archive);
       DeleteQNEntryList(list);
       DeleteQNMonitor(monitor);
       return ran;
     }},

    // Name functions: nothing to change in a null text.
    VALUE(StripPath(nullptr), nullptr),
    VALUE(StripFileName(nullptr), nullptr),
    HOST(StripPathVB(nullptr)),
    HOST(StripFileNameVB(nullptr)),

    // Directory arrays and their records.
    VALUE(QNReadDir(nullptr, &small, &small), nullptr),
    NONE(QNFreeDir(nullptr)),
    CODE(QNWriteDir(nullptr)),
    CODE(QNExtract(nullptr, 1, nullptr)),
    CODE(QNDelete(nullptr, nullptr)),
    NONE(QNSetName(nullptr, "name")),
    NONE(QNSetComment(nullptr, "text")),
    NONE(QNReadDirEntryVB(nullptr, nullptr)),
    NONE(QNWriteDirEntryVB(nullptr, "name", "text", nullptr)),
    NONE(QNWriteDirEntryDelphi(nullptr, nullptr)),
    NONE(_UpdateEntry(nullptr, nullptr)),

    // Host strings of the default service.
    TEXT(QNHostStringText(nullptr)),
    VALUE(QNHostStringLength(nullptr), 0),
    NONE(QNFreeHostString(nullptr)),
};

#undef CODE
#undef TEXT
#undef HOST
#undef NONE
#undef VALUE

// All rows run in one process and in table order. The expectation does not stop the loop, so a
// single run reports every wrong answer.
TEST(FlatNullHandles, EveryFunctionAnswersAsDocumented) {
  ScratchDirectory scratch;  // for the archive of the monitor's job
  for (const NullCase& test : kCases) {
    // The row's source text goes into the failure message; without it a failed expectation would
    // name only the function pointer, the same for every row.
    SCOPED_TRACE(test.call);
    EXPECT_TRUE(test.answersAsDocumented());
  }
}

// Null texts and a null progress function where the rest is valid: the job
// functions take them as "" and run (an archive name "" cannot name a file).
TEST(FlatNullHandles, JobsTakeNullTextsAsEmpty) {
  ScratchDirectory scratch;
  // With null for both texts the archive name is empty, so nothing can be created or opened. Any
  // negative code will do here; FailingJobsReturnTheirCode checks the exact one for QNCreate with
  // a null archive name.
  EXPECT_LT(QNCreate(nullptr, nullptr, 0, nullptr), 0);
  EXPECT_LT(QNAppend(nullptr, nullptr, 0, nullptr), 0);
  // The window variants get three null windows besides the null texts, and must fail with a code
  // in the same way.
  EXPECT_LT(QNCreateVB(nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_LT(QNAppendVB(nullptr, nullptr, 0, nullptr, nullptr, nullptr), 0);
  // Once the archive has a name, the other nulls are no error: a null specification selects no
  // files, and the job succeeds with an archive without entries. It is written into the scratch
  // directory, which must therefore exist before this call.
  EXPECT_EQ(QNCreate("empty.zip", nullptr, 1, nullptr), QN_SUCCESS);
}

}  // namespace
