// Quarnelite: status codes and the library's enumerations.
//
// Every operation that can fail returns a 16-bit signed value: QN_SUCCESS or a
// count on success, one of the negative codes below on failure. The same code
// stays in the failing object's QNStatus (status.h) with a detail message.
//
// The header is C as well as C++, so that callers of the flat interface
// (flat.h) share these constants; in C the enumerations are plain ones.
#ifndef QUARNELITE_CODES_H_
#define QUARNELITE_CODES_H_

#include <stdint.h>

#ifdef __cplusplus
#define QN_ENUM(name) enum name : int16_t
#else
#define QN_ENUM(name) enum name
#endif

// The status code table: name, value, fixed text. The texts are what
// QNStatus::GetStatusString returns for each code.
#define QN_STATUS_CODE_TABLE(X)                                          \
  X(QN_SUCCESS, 0, "Success")                                            \
  X(QN_END_OF_FILE, -1, "End of file")                                   \
  X(QN_CANT_ALLOCATE_BUFFER, -1200, "Can't allocate buffer")             \
  X(QN_MEMORY_ALLOCATION_FAILURE, -1199, "Memory allocation failure")    \
  X(QN_CANT_CREATE_ENGINE, -1198, "Can't create compression engine")     \
  X(QN_CANT_CREATE_STORAGE_OBJECT, -1197, "Can't create storage object") \
  X(QN_RENAME_ERROR, -1196, "Error renaming file")                       \
  X(QN_CANT_OPEN_FILE, -1195, "Can't open file")                         \
  X(QN_SEEK_ERROR, -1194, "Seek error")                                  \
  X(QN_READ_ERROR, -1193, "Read error")                                  \
  X(QN_WRITE_ERROR, -1192, "Write error")                                \
  X(QN_DELETE_ERROR, -1191, "File deletion error")                       \
  X(QN_ILLEGAL_PARAMETER, -1190, "Illegal parameter")                    \
  X(QN_INTERNAL_ERROR, -1189, "Internal error")                          \
  X(QN_USER_ABORT, -1188, "User abort")                                  \
  X(QN_SERVER_NOT_PRESENT, -1187, "Server not present")                  \
  X(QN_COMPRESSION_TYPE_MISMATCH, -1186, "Mismatch in compression type") \
  X(QN_NEED_LENGTH, -1185, "Missing length parameter")                   \
  X(QN_CRC_ERROR, -1184, "CRC Error")                                    \
  X(QN_COMPARE_ERROR, -1183, "Comparison error")                         \
  X(QN_UNKNOWN_COMPRESSION_TYPE, -1182, "Unknown compression type")      \
  X(QN_UNKNOWN_STORAGE_OBJECT_TYPE, -1181, "Unknown type of storage object") \
  X(QN_INVALID_ARCHIVE, -1180, "Invalid archive")                        \
  X(QN_LOGIC_ERROR, -1179, "Logic error")                                \
  X(QN_BACKUP_FAILURE, -1178, "Could not create backup")                 \
  X(QN_GETSEL_ERROR, -1177, "Error getting selections from list box")    \
  X(QN_DUPLICATE_ENTRY, -1176, "Duplicate entry")

QN_ENUM(QNStatusCode) {
#define QN_STATUS_CODE_ENUMERATOR(name, value, text) name = value,
  QN_STATUS_CODE_TABLE(QN_STATUS_CODE_ENUMERATOR)
#undef QN_STATUS_CODE_ENUMERATOR
};

// Case policy of a QNName (name.h): how stored text is folded and how
// wildcard patterns are compared with it. Folding is ASCII only.
QN_ENUM(QNCase) {
  QN_UPPER = 0,         // stored text folded to upper case
  QN_LOWER = 1,         // stored text folded to lower case
  QN_MIXED = 2,         // stored as given, matched exactly
  QN_MIXED_NOCASE = 3,  // stored as given, matched without regard to case
};

// Kinds of storage objects (storage.h). QN_STORAGE_ANY is a request value
// only: asked of Clone, it means "an object of the prototype's own kind".
QN_ENUM(QNStorageType) {
  QN_STORAGE_ANY = -1,
  QN_STORAGE_MEMORY = 0,
  QN_STORAGE_FILE = 1,
};

// What a monitor's percentage measures (monitor.h). Every value other than
// QN_MONITOR_JOB behaves as QN_MONITOR_OBJECT.
QN_ENUM(QNMonitorType) {
  QN_MONITOR_OBJECT = 0,
  QN_MONITOR_JOB = 1,
};

// The job events that archives send to their monitor (monitor.h).
QN_ENUM(QNArchiveOperation) {
  QN_JOB_BEGIN = 0,
  QN_JOB_END = 1,
  QN_EXTRACT_BEGIN = 2,
  QN_EXTRACT_END = 3,
  QN_INSERT_BEGIN = 4,
  QN_INSERT_END = 5,
  QN_COPY_BEGIN = 6,
  QN_COPY_END = 7,
  QN_WRITE_DIR_BEGIN = 8,
  QN_WRITE_DIR_END = 9,
  QN_READ_DIR_BEGIN = 10,
  QN_READ_DIR_END = 11,
  // Addition: the entry's file changed its length or modification time
  // while it was read into the archive (sent before QN_INSERT_END). The
  // entry is sound, its CRC and sizes those of the bytes read, but they may
  // mix the file's old and new data.
  QN_FILE_CHANGED = 12,
  // Addition: the entry's name as its archive gives it was made safe before
  // it named the output (QNEntry::NameWasMadeSafe): the entry is extracted
  // under its storage object's name, inside the target. Sent after
  // QN_EXTRACT_BEGIN.
  QN_NAME_MADE_SAFE = 13,
};

// Compression type codes. Engines hold QN_COMPRESSION_COPY or
// QN_COMPRESSION_DEFLATE; the other values are requests to Clone only: ANY
// asks for an engine of the prototype's own kind, STORED for ZIP method 0,
// and the DEFLATE family for ZIP method 8 with one of its four options.
// DEFLATE_PARALLEL asks for method 8, option 0, deflated on worker threads
// (QNPkParallelCompressor, deflate.h); like ANY it is negative because it is
// a request only, never a stored method (100 + method is the code of one).
QN_ENUM(QNCompressionType) {
  QN_COMPRESSION_DEFLATE_PARALLEL = -108,
  QN_COMPRESSION_ANY = -1,
  QN_COMPRESSION_COPY = 0,
  QN_COMPRESSION_STORED = 100,
  QN_COMPRESSION_DEFLATE = 108,
  QN_COMPRESSION_DEFLATE_MAXIMUM = 109,
  QN_COMPRESSION_DEFLATE_FAST = 110,
  QN_COMPRESSION_DEFLATE_SUPER_FAST = 111,
};

// The side a progress gauge's bar grows from (gauge.h); values other than 1
// to 3 fill from the left.
QN_ENUM(QNGaugeDirection) {
  QN_GAUGE_LEFT_TO_RIGHT = 0,
  QN_GAUGE_RIGHT_TO_LEFT = 1,
  QN_GAUGE_BOTTOM_TO_TOP = 2,
  QN_GAUGE_TOP_TO_BOTTOM = 3,
};

// The messages of the "QNGauge" window class (gauge.h), from WM_USER on.
QN_ENUM(QNGaugeMessage) {
  QN_GAUGE_SET_RANGE = 0x400,
  QN_GAUGE_GET_RANGE = 0x401,
  QN_GAUGE_SET_POSITION = 0x402,
  QN_GAUGE_GET_POSITION = 0x403,
  QN_GAUGE_SET_DIRECTION = 0x404,
  QN_GAUGE_GET_DIRECTION = 0x405,
  QN_GAUGE_SET_BAR_COLOR = 0x406,
  QN_GAUGE_GET_BAR_COLOR = 0x407,
  QN_GAUGE_SET_BACK_COLOR = 0x408,
  QN_GAUGE_GET_BACK_COLOR = 0x409,
  QN_GAUGE_ADVANCE = 0x40A,
};

#endif  // QUARNELITE_CODES_H_
