/* Quarnelite: the flat C interface.
 *
 * Every object and job of the library, reached through handles and plain
 * values, for programs in C and in any language with a C foreign-function
 * interface. Each function is a thin wrapper over one class operation.
 *
 * Conventions
 *
 * 1. Handles. A handle is the address of a library object; callers never look
 *    inside. Each family has its own handle type (an incomplete type in C, the
 *    class pointer in C++), so that a compiler catches an archive handle
 *    passed where a storage handle belongs. The null handle is 0.
 * 2. Widths. The integers of this header are exactly as wide as their types
 *    say: int16_t where a 16-bit int was meant, uint16_t for unsigned int,
 *    int32_t for long, uint32_t for unsigned long. Sizes, positions, CRC
 *    values and times are 32-bit. No C `long` appears: it is 64-bit on this host.
 * 3. Status results. Operations return a 16-bit status code: QN_SUCCESS (0)
 *    or a count where one is meaningful, a negative code (codes.h) on
 *    failure. The code and a detail text stay in the object's status, which
 *    the status functions (K ClearError ... K GetStatusDetailVB) read.
 * 4. Defaults. Where a class operation has a default argument, -2 asks for
 *    it: QNStorageCreate passes -2 as -1 (size unknown); the engine and
 *    toolkit makers turn -2 into level 6, window bits 15, memory level 8.
 * 5. Creation and deletion. NewQN... functions return a new object's handle,
 *    or null when memory runs out; the caller deletes it with the DeleteQN...
 *    function of its family, unless an owner named below deletes it (an
 *    entry owns its storage object and engines; an entry list owns its
 *    entries; an archive made from a file name owns its file object).
 *    Deletion functions ignore a null handle.
 * 6. Text results. Plain functions return pointers into memory the library
 *    owns (a member of the object, or a fixed text), valid until the object
 *    changes or is deleted; never free them. Each function says whether a
 *    missing text comes back null or "".
 * 7. VB variants. A function whose name ends in VB returns the text of its
 *    plain twin as a host string made by the host string service: "" when
 *    the text is missing. The caller owns it; with the default service it
 *    reads it with QNHostStringText and QNHostStringLength and frees it with
 *    QNFreeHostString.
 * 8. Flags. The strip flags (QNArchiveSetStripOnInsert, ...OnExtract,
 *    QNCreate, QNAppend, QNExtract) use the lowest bit only: 1 and -1 mean
 *    on, 2 means off. Attribute queries answer -1 (set) or 0; other yes/no
 *    results are 1 or 0.
 * 9. Null arguments. A null handle never crashes a function: operations
 *    and status-code readers return QN_ILLEGAL_PARAMETER, text readers
 *    return "" (or an empty host string), handle readers null, numeric
 *    readers 0 (-1 for sizes, positions and ratios), setters do nothing. A null text where a text is expected counts as "".
 *    Addresses of results (counts, time fields) must be valid unless a
 *    function says they may be null.
 * 10. Threads. Objects carry no locks: use an object from one thread at a
 *    time.
 */
#ifndef QUARNELITE_FLAT_H_
#define QUARNELITE_FLAT_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "quarnelite/codes.h"

#ifndef QN_EXPORT
#define QN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
class QNArchive;
class QNCompressor;
class QNDecompressor;
class QNEntry;
class QNEntryList;
class QNMonitor;
class QNStorage;
class QNToolKit;
class QNWildCardExpander;
namespace qnhost {
struct Window;
}
typedef QNArchive* QNArchiveHandle;
typedef QNCompressor* QNCompressorHandle;
typedef QNDecompressor* QNDecompressorHandle;
typedef QNEntry* QNEntryHandle;
typedef QNEntryList* QNEntryListHandle;
typedef QNMonitor* QNMonitorHandle;
typedef QNStorage* QNStorageHandle;
typedef QNToolKit* QNToolKitHandle;
typedef QNWildCardExpander* QNExpanderHandle;
typedef qnhost::Window* QNWindowHandle;
#else
typedef struct QNArchiveObject* QNArchiveHandle;
typedef struct QNCompressorObject* QNCompressorHandle;
typedef struct QNDecompressorObject* QNDecompressorHandle;
typedef struct QNEntryObject* QNEntryHandle;
typedef struct QNEntryListObject* QNEntryListHandle;
typedef struct QNMonitorObject* QNMonitorHandle;
typedef struct QNStorageObject* QNStorageHandle;
typedef struct QNToolKitObject* QNToolKitHandle;
typedef struct QNExpanderObject* QNExpanderHandle;
typedef struct QNWindowObject* QNWindowHandle;
#endif

/* A host string (convention 7). The same type as in host.h. */
typedef struct QNHostStringData* QNHostString;

/* The caller's progress function: (entry name, -1, -1) when an entry starts,
 * (null, object percentage, job percentage) as its bytes move; a percentage
 * that cannot be computed is -1. */
typedef void (*QNProgressFunction)(const char* name, int16_t objectPercent, int16_t jobPercent);
/* The same calls to a function that may stop the job: 0 goes on, any other
 * answer stops it (NewQNAbortableMonitor). */
typedef int16_t (*QNAbortableProgressFunction)(const char* name, int16_t objectPercent,
                                               int16_t jobPercent);

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Host strings of the default service ------------------------------- */

/* The text (NUL-terminated) and length of a host string; null reads as "". */
QN_EXPORT const char* QNHostStringText(QNHostString string);
QN_EXPORT uint16_t QNHostStringLength(QNHostString string);
/* Frees a host string of the default service; null is ignored. */
QN_EXPORT void QNFreeHostString(QNHostString string);

/* ---- Status functions ---------------------------------------------------
 * For each family K: K ClearError sets QN_SUCCESS without detail; K SetError
 * records the code with the text verbatim (never read as a format) and
 * returns the code; K GetStatusCode reads the code; K GetStatusString the
 * fixed text of the code and K GetStatusDetail the detail, both never null.
 * Entry lists have no SetError. */

QN_EXPORT void QNStorageClearError(QNStorageHandle storage);
QN_EXPORT int16_t QNStorageSetError(QNStorageHandle storage, int16_t code, const char* text);
QN_EXPORT int16_t QNStorageGetStatusCode(QNStorageHandle storage);
QN_EXPORT const char* QNStorageGetStatusString(QNStorageHandle storage);
QN_EXPORT QNHostString QNStorageGetStatusStringVB(QNStorageHandle storage);
QN_EXPORT const char* QNStorageGetStatusDetail(QNStorageHandle storage);
QN_EXPORT QNHostString QNStorageGetStatusDetailVB(QNStorageHandle storage);

QN_EXPORT void QNEntryListClearError(QNEntryListHandle list);
QN_EXPORT int16_t QNEntryListGetStatusCode(QNEntryListHandle list);
QN_EXPORT const char* QNEntryListGetStatusString(QNEntryListHandle list);
QN_EXPORT QNHostString QNEntryListGetStatusStringVB(QNEntryListHandle list);
QN_EXPORT const char* QNEntryListGetStatusDetail(QNEntryListHandle list);
QN_EXPORT QNHostString QNEntryListGetStatusDetailVB(QNEntryListHandle list);

QN_EXPORT void QNCompressorClearError(QNCompressorHandle compressor);
QN_EXPORT int16_t QNCompressorSetError(QNCompressorHandle compressor, int16_t code,
                                       const char* text);
QN_EXPORT int16_t QNCompressorGetStatusCode(QNCompressorHandle compressor);
QN_EXPORT const char* QNCompressorGetStatusString(QNCompressorHandle compressor);
QN_EXPORT QNHostString QNCompressorGetStatusStringVB(QNCompressorHandle compressor);
QN_EXPORT const char* QNCompressorGetStatusDetail(QNCompressorHandle compressor);
QN_EXPORT QNHostString QNCompressorGetStatusDetailVB(QNCompressorHandle compressor);

QN_EXPORT void QNDecompressorClearError(QNDecompressorHandle decompressor);
QN_EXPORT int16_t QNDecompressorSetError(QNDecompressorHandle decompressor, int16_t code,
                                         const char* text);
QN_EXPORT int16_t QNDecompressorGetStatusCode(QNDecompressorHandle decompressor);
QN_EXPORT const char* QNDecompressorGetStatusString(QNDecompressorHandle decompressor);
QN_EXPORT QNHostString QNDecompressorGetStatusStringVB(QNDecompressorHandle decompressor);
QN_EXPORT const char* QNDecompressorGetStatusDetail(QNDecompressorHandle decompressor);
QN_EXPORT QNHostString QNDecompressorGetStatusDetailVB(QNDecompressorHandle decompressor);

QN_EXPORT void QNArchiveClearError(QNArchiveHandle archive);
QN_EXPORT int16_t QNArchiveSetError(QNArchiveHandle archive, int16_t code, const char* text);
QN_EXPORT int16_t QNArchiveGetStatusCode(QNArchiveHandle archive);
QN_EXPORT const char* QNArchiveGetStatusString(QNArchiveHandle archive);
QN_EXPORT QNHostString QNArchiveGetStatusStringVB(QNArchiveHandle archive);
QN_EXPORT const char* QNArchiveGetStatusDetail(QNArchiveHandle archive);
QN_EXPORT QNHostString QNArchiveGetStatusDetailVB(QNArchiveHandle archive);

/* ---- Storage objects: creation, deletion and state ---------------------- */

/* A closed disk file object: 4096-byte buffer, name kept as given. */
QN_EXPORT QNStorageHandle NewQNFile(const char* fileName);
/* A closed memory object (names kept as given). With size 0 the address is
 * ignored and the object allocates its own block at Create; otherwise it
 * works in the caller's `size` bytes at `block`, which must outlive it. */
QN_EXPORT QNStorageHandle NewQNMemory(const char* name, void* block, uint16_t size);
QN_EXPORT void DeleteQNStorage(QNStorageHandle storage);
QN_EXPORT int16_t QNStorageOpen(QNStorageHandle storage);
/* -2 asks for the default, -1 (size unknown). */
QN_EXPORT int16_t QNStorageCreate(QNStorageHandle storage, int32_t expectedSize);
QN_EXPORT int16_t QNStorageClose(QNStorageHandle storage);
QN_EXPORT int16_t QNStorageDelete(QNStorageHandle storage);
QN_EXPORT int16_t QNStorageRename(QNStorageHandle storage, const char* newName,
                                  int16_t deleteFlag);
QN_EXPORT int16_t QNStorageUnRename(QNStorageHandle storage, int16_t deleteFlag);
QN_EXPORT int16_t QNStorageRenameToBackup(QNStorageHandle storage, int16_t deleteFlag);
/* 1 while open, else 0. */
QN_EXPORT int16_t QNStorageIsOpen(QNStorageHandle storage);
/* QN_STORAGE_MEMORY or QN_STORAGE_FILE; -1 for a null handle. */
QN_EXPORT int16_t QNStorageGetType(QNStorageHandle storage);
/* The size in bytes; -1 when unknown. */
QN_EXPORT int32_t QNStorageGetSize(QNStorageHandle storage);
/* Attaches a monitor (not owned); null removes it. */
QN_EXPORT void QNStorageSetMonitor(QNStorageHandle storage, QNMonitorHandle monitor);

/* ---- Storage objects: data transfer and CRC ----------------------------- */

/* Bytes moved; short at the end of the data or after an error. */
QN_EXPORT uint16_t QNStorageReadBuffer(QNStorageHandle storage, void* buffer, uint16_t count);
QN_EXPORT uint16_t QNStorageWriteBuffer(QNStorageHandle storage, const void* buffer,
                                        uint16_t count);
/* The next byte (0-255), or QN_END_OF_FILE, or the code of a failed load. */
QN_EXPORT int16_t QNStorageReadChar(QNStorageHandle storage);
/* Writes the low byte and returns it (0-255), or the negative status code
 * when the full buffer could not be flushed (nothing is then stored). */
QN_EXPORT int16_t QNStorageWriteChar(QNStorageHandle storage, int16_t byte);
/* A string record: big-endian 16-bit length, then the bytes. */
QN_EXPORT int16_t QNStorageWriteString(QNStorageHandle storage, const char* text);
QN_EXPORT int16_t QNStorageSeek(QNStorageHandle storage, int32_t position);
QN_EXPORT int32_t QNStorageTell(QNStorageHandle storage);
QN_EXPORT int16_t QNStorageLoadBuffer(QNStorageHandle storage, int32_t position);
QN_EXPORT int16_t QNStorageFlushBuffer(QNStorageHandle storage);
/* Stops the CRC and returns the register, uncomplemented. */
QN_EXPORT int32_t QNStorageGetCrc32(QNStorageHandle storage);
/* Starts the CRC register at `seed` (0xFFFFFFFF for ZIP). */
QN_EXPORT void QNStorageInitCrc32(QNStorageHandle storage, uint32_t seed);
/* Pk: little-endian (ZIP); Kw: big-endian (the library's records). */
QN_EXPORT int16_t QNStorageReadPkShort(QNStorageHandle storage, int16_t* value);
QN_EXPORT int16_t QNStorageReadPkLong(QNStorageHandle storage, int32_t* value);
QN_EXPORT int16_t QNStorageWritePkShort(QNStorageHandle storage, int16_t value);
QN_EXPORT int16_t QNStorageWritePkLong(QNStorageHandle storage, int32_t value);
QN_EXPORT int16_t QNStorageReadKwShort(QNStorageHandle storage, int16_t* value);
QN_EXPORT int16_t QNStorageReadKwLong(QNStorageHandle storage, int32_t* value);
QN_EXPORT int16_t QNStorageWriteKwShort(QNStorageHandle storage, int16_t value);
QN_EXPORT int16_t QNStorageWriteKwLong(QNStorageHandle storage, int32_t value);

/* ---- Storage objects: names --------------------------------------------- */

/* Assigns the name (the object's case policy applies). */
QN_EXPORT void QNStorageSetName(QNStorageHandle storage, const char* name);
/* The name and the previous name; never null. */
QN_EXPORT const char* QNStorageGetName(QNStorageHandle storage);
QN_EXPORT QNHostString QNStorageGetNameVB(QNStorageHandle storage);
QN_EXPORT const char* QNStorageGetOldName(QNStorageHandle storage);
QN_EXPORT QNHostString QNStorageGetOldNameVB(QNStorageHandle storage);
/* Change the name, then return it; null when it could not be stored. */
QN_EXPORT const char* QNStorageChangeExtension(QNStorageHandle storage, const char* extension);
QN_EXPORT QNHostString QNStorageChangeExtensionVB(QNStorageHandle storage,
                                                  const char* extension);
QN_EXPORT const char* QNStorageChangeTrailingChar(QNStorageHandle storage, int16_t character);
QN_EXPORT QNHostString QNStorageChangeTrailingCharVB(QNStorageHandle storage,
                                                     int16_t character);
/* 1 when the name matches the wildcard pattern, else 0. */
QN_EXPORT int16_t QNStorageWildCardMatch(QNStorageHandle storage, const char* pattern);

/* ---- Storage objects: time stamp ----------------------------------------
 * Months are 1-12 and years full (1996) here; the setters change their three
 * fields and leave the other half of the stamp as it was. */

QN_EXPORT void QNStorageGetTime(QNStorageHandle storage, int16_t* hour, int16_t* minute,
                                int16_t* second);
QN_EXPORT void QNStorageSetTime(QNStorageHandle storage, int16_t hour, int16_t minute,
                                int16_t second);
QN_EXPORT void QNStorageGetDate(QNStorageHandle storage, int16_t* month, int16_t* day,
                                int16_t* year);
QN_EXPORT void QNStorageSetDate(QNStorageHandle storage, int16_t month, int16_t day,
                                int16_t year);
/* The C library's record: years since 1900, months 0-11. */
QN_EXPORT void QNStorageSetTimeDateFromStruc(QNStorageHandle storage, const struct tm* calendar);
QN_EXPORT void QNStorageGetStrucFromTimeDate(QNStorageHandle storage, struct tm* calendar);
QN_EXPORT void QNStorageSetTimeDateFromUnix(QNStorageHandle storage, int32_t seconds);
QN_EXPORT int32_t QNStorageGetUnixTime(QNStorageHandle storage);
QN_EXPORT int32_t QNStorageToJulian(QNStorageHandle storage);
QN_EXPORT void QNStorageFromJulian(QNStorageHandle storage, int32_t julianDay);
QN_EXPORT uint16_t QNStorageGetDosTime(QNStorageHandle storage);
QN_EXPORT uint16_t QNStorageGetDosDate(QNStorageHandle storage);
/* 1 when the stamp is set (its year is not 0), else 0. */
QN_EXPORT int16_t QNStorageValidTimeDate(QNStorageHandle storage);

/* ---- Storage objects: attributes (-1 set, 0 clear) ---------------------- */

QN_EXPORT int16_t QNStorageReadOnly(QNStorageHandle storage);
QN_EXPORT int16_t QNStorageSystem(QNStorageHandle storage);
QN_EXPORT int16_t QNStorageHidden(QNStorageHandle storage);
QN_EXPORT int16_t QNStorageArchive(QNStorageHandle storage);
QN_EXPORT int16_t QNStorageDirectory(QNStorageHandle storage);
/* Packed: read-only bit 0, system 1, hidden 2, archive 3, directory 14. */
QN_EXPORT uint16_t QNStoragePackedAttributes(QNStorageHandle storage);
QN_EXPORT void QNStorageSetFromPackedAtts(QNStorageHandle storage, uint16_t packed);

/* ---- Wildcard expander -------------------------------------------------- */

/* Specifications separated by space, comma or tab (or by `delimiters`, which
 * must outlive the expander); `traverse` nonzero descends into
 * subdirectories; `policy` is a QNCase. */
QN_EXPORT QNExpanderHandle NewQNExpander(const char* specifications, int16_t traverse,
                                         int16_t policy);
QN_EXPORT QNExpanderHandle NewQNExpanderWithDelimiters(const char* specifications,
                                                       const char* delimiters, int16_t traverse,
                                                       int16_t policy);
QN_EXPORT void DeleteQNExpander(QNExpanderHandle expander);
/* The next file name, valid until the next call; null when none is left. */
QN_EXPORT const char* QNExpanderGetNextFile(QNExpanderHandle expander);
/* The same; an empty host string when none is left. */
QN_EXPORT QNHostString QNExpanderGetNextFileVB(QNExpanderHandle expander);

/* ---- Library text ------------------------------------------------------- */

/* The copyright notice: two lines, each ending in a line feed; the second
   names the holders and the licence. */
QN_EXPORT const char* QNReadCopyright(void);
QN_EXPORT QNHostString QNReadCopyrightVB(void);

/* ---- Entries -------------------------------------------------------------
 * An entry owns its storage object, its engines and its comment. The setters
 * only replace a pointer: the object replaced is neither deleted nor
 * returned, and belongs to the caller again. */

/* With a storage object the entry joins the end of the list, marked, and the
 * list owns it; without one it is in no list and the caller deletes it. */
QN_EXPORT QNEntryHandle NewQNEntry(QNEntryListHandle list, QNStorageHandle storage,
                                   QNCompressorHandle compressor,
                                   QNDecompressorHandle decompressor);
/* Deletes the entry with its storage object, engines and comment, and
 * unlinks it from its list. */
QN_EXPORT void DeleteQNEntry(QNEntryHandle entry);
/* 1 when another marked entry of the list has the same storage name. */
QN_EXPORT int16_t QNEntryDuplicate(QNEntryHandle entry, QNEntryListHandle list);
/* The next entry of the list; null after the last. */
QN_EXPORT QNEntryHandle QNEntryGetNextEntry(QNEntryHandle entry);
/* -1 until a job or a directory read sets them. */
QN_EXPORT int32_t QNEntryGetCompressedSize(QNEntryHandle entry);
QN_EXPORT int32_t QNEntryGetCompressedPosition(QNEntryHandle entry);
/* The CRC register: the ones' complement of the ZIP CRC-32 field. */
QN_EXPORT int32_t QNEntryGetCrc32(QNEntryHandle entry);
/* Compressed size in percent of the size; -1 while either is unknown. */
QN_EXPORT int16_t QNEntryCompressionRatio(QNEntryHandle entry);
/* The comment; null when the entry has none ("" for an entry read from an
 * archive whose header holds no comment). */
QN_EXPORT const char* QNEntryGetComment(QNEntryHandle entry);
QN_EXPORT QNHostString QNEntryGetCommentVB(QNEntryHandle entry);
/* A null text gives an empty comment. */
QN_EXPORT int16_t QNEntrySetComment(QNEntryHandle entry, const char* text);
QN_EXPORT void QNEntrySetMark(QNEntryHandle entry);
QN_EXPORT void QNEntryClearMark(QNEntryHandle entry);
/* Stores the value unchanged; nonzero counts as marked. */
QN_EXPORT void QNEntrySetMarkState(QNEntryHandle entry, int16_t value);
QN_EXPORT int16_t QNEntryGetMark(QNEntryHandle entry);
/* Addition: 1 when the job that read the entry's file saw the file change
 * its length or time meanwhile (the entry holds the bytes read), else 0. */
QN_EXPORT int16_t QNEntryChangedWhileRead(QNEntryHandle entry);
/* Addition: the names of an entry read from an archive (QNEntry, entry.h),
 * null for other entries: the bytes its central header stores, and the name
 * its writer meant by them (UTF-8 flag, Unicode Path field, code page 437
 * from DOS and Windows writers) before extraction's safety rules. The
 * storage object's name is the decoded name made safe. */
QN_EXPORT const char* QNEntryGetStoredName(QNEntryHandle entry);
QN_EXPORT QNHostString QNEntryGetStoredNameVB(QNEntryHandle entry);
QN_EXPORT const char* QNEntryGetDecodedName(QNEntryHandle entry);
QN_EXPORT QNHostString QNEntryGetDecodedNameVB(QNEntryHandle entry);
/* Addition: 1 when making the decoded name safe dropped '..' components, a
 * drive or leading separators (QNEntry::NameWasMadeSafe), so that extraction
 * writes the entry under its storage object's name inside the target
 * instead; else 0. */
QN_EXPORT int16_t QNEntryNameWasMadeSafe(QNEntryHandle entry);
QN_EXPORT QNStorageHandle QNEntryGetStorage(QNEntryHandle entry);
QN_EXPORT void QNEntrySetStorage(QNEntryHandle entry, QNStorageHandle storage);
QN_EXPORT QNCompressorHandle QNEntryGetCompressor(QNEntryHandle entry);
QN_EXPORT void QNEntrySetCompressor(QNEntryHandle entry, QNCompressorHandle compressor);
QN_EXPORT QNDecompressorHandle QNEntryGetDecompressor(QNEntryHandle entry);
QN_EXPORT void QNEntrySetDecompressor(QNEntryHandle entry, QNDecompressorHandle decompressor);

/* ---- Entry lists ---------------------------------------------------------
 * A list owns its entries and a copy of its toolkit, not its monitor (null:
 * the library's default monitor, which computes no job percentage). */

/* Copies the toolkit: the caller keeps its own and deletes it. */
QN_EXPORT QNEntryListHandle NewQNEntryList(QNMonitorHandle monitor, QNToolKitHandle toolkit);
/* A list with the toolkit for making ZIP archives from disk files (deflate
 * and copy compressors, disk files); -2 for level 6, window bits 15, memory
 * level 8. */
QN_EXPORT QNEntryListHandle NewQNListPkCompressFileTools(QNMonitorHandle monitor, int16_t level,
                                                         int16_t windowBits,
                                                         int16_t memoryLevel);
/* A list with the toolkit for extracting ZIP archives into disk files. */
QN_EXPORT QNEntryListHandle NewQNListPkDecompressFileTools(QNMonitorHandle monitor);
QN_EXPORT void DeleteQNEntryList(QNEntryListHandle list);
/* Null for an empty list; go on with QNEntryGetNextEntry. */
QN_EXPORT QNEntryHandle QNEntryListGetFirstEntry(QNEntryListHandle list);
/* Mark or clear the entries whose names match the pattern (null: all);
 * return the number changed. */
QN_EXPORT int16_t QNEntryListSetMarks(QNEntryListHandle list, const char* pattern);
QN_EXPORT int16_t QNEntryListClearMarks(QNEntryListHandle list, const char* pattern);
/* Returns the number of entries. */
QN_EXPORT int16_t QNEntryListToggleMarks(QNEntryListHandle list);
/* Returns the number of entries deleted. */
QN_EXPORT int16_t QNEntryListDeleteUnmarked(QNEntryListHandle list);
/* Unmarks the marked entries whose names `other` (may be `list`) holds too,
 * recording QN_DUPLICATE_ENTRY with `message` unless it is null or "". */
QN_EXPORT void QNEntryListUnmarkDuplicates(QNEntryListHandle list, QNEntryListHandle other,
                                           const char* message);
/* Adds a marked entry per file the specification names (subdirectories too
 * when `traverse` is nonzero); returns the number of names found. */
QN_EXPORT int16_t QNEntryListAddWildCardFiles(QNEntryListHandle list, const char* specifications,
                                              int16_t traverse);

/* ---- Archives ------------------------------------------------------------
 * Jobs return a count (0 or more) or a negative code; the detail is in the
 * archive's status. */

/* A ZIP archive that makes and owns a disk file object of that name. */
QN_EXPORT QNArchiveHandle NewQNPkArchive(const char* fileName);
/* A ZIP archive on the caller's storage object, which it does not own. */
QN_EXPORT QNArchiveHandle NewQNPkArchiveFromStorage(QNStorageHandle storage);
QN_EXPORT void DeleteQNArchive(QNArchiveHandle archive);
QN_EXPORT int16_t QNArchiveCreate(QNArchiveHandle archive, QNEntryListHandle list);
/* Copies the marked entries of `list`, read from `source`, unchanged. */
QN_EXPORT int16_t QNArchiveCreateFromArchive(QNArchiveHandle archive, QNArchiveHandle source,
                                             QNEntryListHandle list);
QN_EXPORT int16_t QNArchiveAppend(QNArchiveHandle archive, QNEntryListHandle list);
/* Rebuilds the archive without the marked entries through `destination`. */
QN_EXPORT int16_t QNArchiveDelete(QNArchiveHandle archive, QNEntryListHandle list,
                                  QNArchiveHandle destination);
QN_EXPORT int16_t QNArchiveExtract(QNArchiveHandle archive, QNEntryListHandle list);
QN_EXPORT int16_t QNArchiveReadDirectory(QNArchiveHandle archive, QNEntryListHandle list);
QN_EXPORT int16_t QNArchiveWriteDirectory(QNArchiveHandle archive, QNEntryListHandle list);
/* The comment; never null. */
QN_EXPORT const char* QNArchiveGetComment(QNArchiveHandle archive);
QN_EXPORT QNHostString QNArchiveGetCommentVB(QNArchiveHandle archive);
/* A null text gives "". Returns the archive's status code. */
QN_EXPORT int16_t QNArchiveSetComment(QNArchiveHandle archive, const char* text);
/* The archive's storage object (owned by the archive when it made it). */
QN_EXPORT QNStorageHandle QNArchiveGetStorage(QNArchiveHandle archive);
/* 32 for ZIP archives. */
QN_EXPORT int16_t QNArchiveGetVersion(QNArchiveHandle archive);
QN_EXPORT void QNArchiveSetStripOnInsert(QNArchiveHandle archive, int16_t flag);
QN_EXPORT void QNArchiveSetStripOnExtract(QNArchiveHandle archive, int16_t flag);
/* Worker threads for Create, Append and Extract (1, the default, runs every
 * job on the calling thread; held to 1..256). The archive's bytes, the
 * monitor's events and the results do not depend on it; events still come
 * on the calling thread. The getter gives 0 for a null handle. */
QN_EXPORT void QNArchiveSetWorkerCount(QNArchiveHandle archive, int16_t count);
QN_EXPORT int16_t QNArchiveGetWorkerCount(QNArchiveHandle archive);

/* ---- Compressors -------------------------------------------------------- */

QN_EXPORT QNCompressorHandle NewQNCopyCompressor(void);
/* -2 for level 6, window bits 15, memory level 8. */
QN_EXPORT QNCompressorHandle NewQNPkCompressor(int16_t level, int16_t windowBits,
                                               int16_t memoryLevel);
QN_EXPORT void DeleteQNCompressor(QNCompressorHandle compressor);
QN_EXPORT int16_t QNCompress(QNCompressorHandle compressor, QNStorageHandle input,
                             QNStorageHandle output);
/* QN_COMPRESSION_COPY (0) or QN_COMPRESSION_DEFLATE (108). */
QN_EXPORT int16_t QNCompressorGetTypeCode(QNCompressorHandle compressor);
QN_EXPORT const char* QNCompressorGetTypeString(QNCompressorHandle compressor);
QN_EXPORT QNHostString QNCompressorGetTypeStringVB(QNCompressorHandle compressor);
/* The deflate option (0-3) plus 1; 0 for a copy engine. */
QN_EXPORT int16_t QNPkCompressorLevel(QNCompressorHandle compressor);
/* Sets the deflate option to `option` itself (the ZIP header flags only, not
 * the compression level); a copy engine is left alone. */
QN_EXPORT void QNPkCompressorSetLevel(QNCompressorHandle compressor, int16_t option);

/* ---- Decompressors ------------------------------------------------------ */

QN_EXPORT QNDecompressorHandle NewQNCopyDecompressor(void);
QN_EXPORT QNDecompressorHandle NewQNPkDecompressor(void);
QN_EXPORT void DeleteQNDecompressor(QNDecompressorHandle decompressor);
/* Reads at most `length` stored bytes (-1: no limit). */
QN_EXPORT int16_t QNDecompress(QNDecompressorHandle decompressor, QNStorageHandle input,
                               QNStorageHandle output, int32_t length);
QN_EXPORT int16_t QNDecompressorGetTypeCode(QNDecompressorHandle decompressor);
QN_EXPORT const char* QNDecompressorGetTypeString(QNDecompressorHandle decompressor);
QN_EXPORT QNHostString QNDecompressorGetTypeStringVB(QNDecompressorHandle decompressor);
/* The deflate option (0-3) plus 1; 0 for a copy engine. */
QN_EXPORT int16_t QNPkDecompressorLevel(QNDecompressorHandle decompressor);

/* ---- Toolkits and monitors ---------------------------------------------- */

/* The ready-made ZIP toolkits as handles, for NewQNEntryList. -2 for level
 * 6, window bits 15, memory level 8. */
QN_EXPORT QNToolKitHandle NewQNPkCompressFileTools(int16_t level, int16_t windowBits,
                                                   int16_t memoryLevel);
QN_EXPORT QNToolKitHandle NewQNPkDecompressFileTools(void);
/* The compressing toolkit whose deflate engine splits entries of 1 MB and
 * more into blocks deflated on `workers` threads (0: every processor this
 * process may use) and joined into one ordinary deflate stream. */
QN_EXPORT QNToolKitHandle NewQNPkParallelCompressFileTools(int16_t level, int16_t windowBits,
                                                           int16_t memoryLevel, int16_t workers);
/* Deletes the toolkit and its prototypes. */
QN_EXPORT void DeleteQNToolKit(QNToolKitHandle toolkit);
/* A job monitor that shows the entry's name and the object and job
 * percentages as window texts (null windows are skipped). */
QN_EXPORT QNMonitorHandle NewQNSimpleMonitor(QNWindowHandle nameWindow,
                                             QNWindowHandle objectPercentWindow,
                                             QNWindowHandle jobPercentWindow);
/* A job monitor that reports to `progress` as the
 * one-call jobs' function is called, and stops the job when it answers
 * nonzero. The job then ends with QN_USER_ABORT and undoes its work as after
 * a failure of its storage (an Append keeps the old directory, a Delete the
 * old archive, an Extract stops before its next output; a Create leaves the
 * entries written so far). The function is not called again after it asked
 * to stop. Null: a monitor that reports nowhere. */
QN_EXPORT QNMonitorHandle NewQNAbortableMonitor(QNAbortableProgressFunction progress);
QN_EXPORT void DeleteQNMonitor(QNMonitorHandle monitor);

/* ---- One-call jobs and name functions ------------------------------------
 * QNCreate makes a new archive, QNAppend adds to an existing one, from the
 * disk files the specification names (no subdirectories), deflated at level
 * 6; with the strip flag names lose their paths. A repeated name is stored
 * once (the last). Return 0 or the job's negative code. The VB twins show
 * progress in three windows instead of calling a function. */

QN_EXPORT int16_t QNCreate(const char* archiveName, const char* specifications, int16_t strip,
                           QNProgressFunction progress);
QN_EXPORT int16_t QNCreateVB(const char* archiveName, const char* specifications, int16_t strip,
                             QNWindowHandle nameWindow, QNWindowHandle objectPercentWindow,
                             QNWindowHandle jobPercentWindow);
QN_EXPORT int16_t QNAppend(const char* archiveName, const char* specifications, int16_t strip,
                           QNProgressFunction progress);
QN_EXPORT int16_t QNAppendVB(const char* archiveName, const char* specifications, int16_t strip,
                             QNWindowHandle nameWindow, QNWindowHandle objectPercentWindow,
                             QNWindowHandle jobPercentWindow);
/* In place: keep the file name ('D:\DIR\FILE.TXT' -> 'FILE.TXT') or the
 * directory part ('D:\DIR\'); return `name`. */
QN_EXPORT char* StripPath(char* name);
QN_EXPORT char* StripFileName(char* name);
/* The same results as host strings; `name` is left unchanged. */
QN_EXPORT QNHostString StripPathVB(const char* name);
QN_EXPORT QNHostString StripFileNameVB(const char* name);

/* ---- Directory arrays ----------------------------------------------------
 * QNReadDir returns an archive's directory as a block of QNZipDir records,
 * one per entry in directory order, then a terminating record whose `size`
 * is -1 and whose `name` and `comment` hold the archive's name and comment.
 * The caller may change the entry records (marks, names through QNSetName,
 * comments through QNSetComment, times, attributes, levels) and hand the
 * block to QNWriteDir, QNExtract and QNDelete, which act on the records whose
 * `mark` is nonzero; it frees the block, its texts and the archive behind it
 * with one QNFreeDir. The library counts the records and finds the archive
 * through a header of its own in front of the first record, so an entry
 * whose size reads -1 does not end the array. Addition: the library keeps
 * a registry of the blocks it handed out; a pointer that is not the first
 * record of one that is still allocated is refused (QN_ILLEGAL_PARAMETER,
 * or ignored by QNFreeDir) without reading the memory in front of it.
 *
 * Record layout, packed, little-endian (offset on x86-64 / on 32-bit x86):
 *   name 0/0 and comment 8/4: pointers to library-allocated texts
 *   compressedSize 16/8, position 20/12 (offset of the local header),
 *   size 24/16, crc 28/20 (the CRC register, the complement of the ZIP
 *   field): 32-bit each
 *   mark 32/24, month 34/26 (1-12), day 36/28, year 38/30 (full), hour 40/32,
 *   minute 42/34, second 44/36: 16-bit each
 *   readOnly 46/38, archive 47/39, system 48/40, hidden 49/41, directory
 *   50/42: one byte each, -1 set, 0 clear (any nonzero counts as set)
 *   level 51/43: 0 stored (or no decompressor), else the deflate option + 1
 *   size of a record: 52 / 44 bytes */

#pragma pack(push, 1)
typedef struct QNZipDir {
  char* name;
  char* comment;
  int32_t compressedSize;
  int32_t position;
  int32_t size;
  uint32_t crc;
  int16_t mark;
  int16_t month;
  int16_t day;
  int16_t year;
  int16_t hour;
  int16_t minute;
  int16_t second;
  int8_t readOnly;
  int8_t archive;
  int8_t system;
  int8_t hidden;
  int8_t directory;
  uint8_t level;
} QNZipDir;
#pragma pack(pop)

#ifdef __cplusplus
#define QN_FLAT_ASSERT(condition, name) static_assert(condition, #name)
#else
#define QN_FLAT_ASSERT(condition, name) typedef char name[(condition) ? 1 : -1]
#endif
#define QN_ZIPDIR_POINTER_END (2 * sizeof(char*))
QN_FLAT_ASSERT(sizeof(QNZipDir) == QN_ZIPDIR_POINTER_END + 36, qn_zipdir_size);
QN_FLAT_ASSERT(offsetof(QNZipDir, comment) == sizeof(char*), qn_zipdir_comment);
QN_FLAT_ASSERT(offsetof(QNZipDir, compressedSize) == QN_ZIPDIR_POINTER_END,
               qn_zipdir_compressed_size);
QN_FLAT_ASSERT(offsetof(QNZipDir, position) == QN_ZIPDIR_POINTER_END + 4, qn_zipdir_position);
QN_FLAT_ASSERT(offsetof(QNZipDir, size) == QN_ZIPDIR_POINTER_END + 8, qn_zipdir_size_field);
QN_FLAT_ASSERT(offsetof(QNZipDir, crc) == QN_ZIPDIR_POINTER_END + 12, qn_zipdir_crc);
QN_FLAT_ASSERT(offsetof(QNZipDir, mark) == QN_ZIPDIR_POINTER_END + 16, qn_zipdir_mark);
QN_FLAT_ASSERT(offsetof(QNZipDir, month) == QN_ZIPDIR_POINTER_END + 18, qn_zipdir_month);
QN_FLAT_ASSERT(offsetof(QNZipDir, day) == QN_ZIPDIR_POINTER_END + 20, qn_zipdir_day);
QN_FLAT_ASSERT(offsetof(QNZipDir, year) == QN_ZIPDIR_POINTER_END + 22, qn_zipdir_year);
QN_FLAT_ASSERT(offsetof(QNZipDir, hour) == QN_ZIPDIR_POINTER_END + 24, qn_zipdir_hour);
QN_FLAT_ASSERT(offsetof(QNZipDir, minute) == QN_ZIPDIR_POINTER_END + 26, qn_zipdir_minute);
QN_FLAT_ASSERT(offsetof(QNZipDir, second) == QN_ZIPDIR_POINTER_END + 28, qn_zipdir_second);
QN_FLAT_ASSERT(offsetof(QNZipDir, readOnly) == QN_ZIPDIR_POINTER_END + 30, qn_zipdir_read_only);
QN_FLAT_ASSERT(offsetof(QNZipDir, archive) == QN_ZIPDIR_POINTER_END + 31, qn_zipdir_archive);
QN_FLAT_ASSERT(offsetof(QNZipDir, system) == QN_ZIPDIR_POINTER_END + 32, qn_zipdir_system);
QN_FLAT_ASSERT(offsetof(QNZipDir, hidden) == QN_ZIPDIR_POINTER_END + 33, qn_zipdir_hidden);
QN_FLAT_ASSERT(offsetof(QNZipDir, directory) == QN_ZIPDIR_POINTER_END + 34, qn_zipdir_directory);
QN_FLAT_ASSERT(offsetof(QNZipDir, level) == QN_ZIPDIR_POINTER_END + 35, qn_zipdir_level);
#undef QN_ZIPDIR_POINTER_END
#undef QN_FLAT_ASSERT

/* Reads the directory of the named archive. Stores the number of entry
 * records at `count` and ReadDirectory's status at `status` (each may be
 * null). Returns the block, or null: the status then holds the code
 * (QN_ILLEGAL_PARAMETER for a null name, QN_MEMORY_ALLOCATION_FAILURE when
 * memory ran out) and the count is untouched. */
QN_EXPORT QNZipDir* QNReadDir(const char* archiveName, int16_t* count, int16_t* status);
/* Frees every text, the archive and the block; null is ignored. */
QN_EXPORT void QNFreeDir(QNZipDir* directory);
/* Writes the archive's directory anew from the marked records (names,
 * comments, times, attributes, levels as they now are) and the terminating
 * record's comment; the entries' data stay. When a marked record's name is
 * no longer the one in its entry's local header, the marked entries are
 * instead copied as stored into a new file beside the archive, whose local
 * headers carry the new names, and that file replaces the archive (no
 * backup; on failure the archive stays as it was). The records then
 * describe the new file; the unmarked ones, whose data are gone, get the
 * position -1, and marking them again is refused. Returns the status code.
 * Addition: an entry whose record is as read keeps its central record (and,
 * in a new file, its local header) byte for byte, extra fields of other
 * tools included; a changed one keeps those extra fields. QNDelete keeps the
 * entries it leaves in the same way. A record whose level changed makes the
 * whole directory anew from the records. */
QN_EXPORT int16_t QNWriteDir(QNZipDir* directory);
/* Extracts the marked records into the files their names name (without
 * their paths when bit 0 of `strip` is set). Returns 0 or a negative code. */
QN_EXPORT int16_t QNExtract(QNZipDir* directory, int16_t strip, QNProgressFunction progress);
/* Rebuilds the archive without the marked records (beside the old one, whose
 * ".bak" name it takes). Returns 0 or a negative code; afterwards the block's
 * positions no longer describe the archive: free it. */
QN_EXPORT int16_t QNDelete(QNZipDir* directory, QNProgressFunction progress);
/* Replace a record's name or comment with a library copy of `text` (null
 * gives ""); the field becomes null when memory runs out. */
QN_EXPORT void QNSetName(QNZipDir* record, const char* text);
QN_EXPORT void QNSetComment(QNZipDir* record, const char* text);
/* Fills a record from an entry as QNReadDir does, except `name` and
 * `comment`, which stay; `mark` becomes 1. */
QN_EXPORT void QNReadDirEntryVB(QNZipDir* record, QNEntryHandle entry);
/* Adds an entry to the list from the record, with a disk file of
 * `fileName` and the comment `comment` (null: ""), engines chosen by `level`
 * (0: copy engines; else deflate with option level - 1). */
QN_EXPORT void QNWriteDirEntryVB(const QNZipDir* record, const char* fileName,
                                 const char* comment, QNEntryListHandle list);
/* The same for a record that begins 4 bytes into `block` (which need not be
 * aligned), with the record's own name and comment. */
QN_EXPORT void QNWriteDirEntryDelphi(const void* block, QNEntryListHandle list);
/* Gives an entry the record's comment, sizes, position, CRC, mark,
 * attributes and time stamp. */
QN_EXPORT void _UpdateEntry(QNEntryHandle entry, const QNZipDir* record);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* QUARNELITE_FLAT_H_ */
