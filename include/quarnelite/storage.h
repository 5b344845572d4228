// Quarnelite: QNStorage, the abstract storage object, and its open guards.
//
// A storage object is a named, buffered, byte-addressed container of data:
// a disk file (QNFile, file.h) or a block of memory (QNMemory, memory.h).
// Engines read from and write to storage objects; archives keep the archive
// itself and every entry's data in them. Besides the data, each object carries
// what an archive stores with an entry: name, time stamp, attributes, size.
//
// All data passes through one I/O buffer of `bufferSize` bytes. This class
// implements the buffer discipline, positioning, the CRC-32 of the data
// passing through the buffer, progress reporting to a monitor and message
// pumping; a subclass says how a block gets into the buffer (LoadBuffer), out
// of it (FlushBuffer), and how the object moves (Seek), opens and closes.
//
// At any time an open object is either reading (writeIndex 0; bytes readIndex
// up to loadedCount - 1 unread) or writing (writeIndex > 0). Switching between
// the two goes through Seek or FlushBuffer, which empty the buffer.
//
// Ownership: the object owns its I/O buffer, which exists exactly while the
// object is open, and the texts of its name and status. It does not own its
// monitor; whoever made the monitor deletes it after every object using it.
//
// Errors: an operation that fails records its code and a detail naming the
// object in `status` and returns the code. While the status is negative,
// Open, Create, LoadBuffer, FlushBuffer, Seek and WriteBuffer refuse to work
// and return it again; Close still works. Reaching the end of the data is not
// an error: LoadBuffer answers QN_END_OF_FILE and the status stays as it was.
// Transfers on an object that is not open fail with QN_LOGIC_ERROR, and so do
// Open and Create on an object that is already open.
#ifndef QUARNELITE_STORAGE_H_
#define QUARNELITE_STORAGE_H_

#include <cstdint>

#include "quarnelite/attributes.h"
#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/name.h"
#include "quarnelite/status.h"
#include "quarnelite/timedate.h"

class QNMonitor;
class QNCopyCompressor;
class QNCopyDecompressor;
class QNPkCompressor;
class QNPkDecompressor;
namespace qn {
struct BufferAccess;
}

class QN_EXPORT QNStorage : public QNHeapObject {
 public:
  // The buffer size of every storage object the library makes.
  static constexpr uint16_t kDefaultBufferSize = 4096;
  // The largest buffer a storage object uses: LoadBuffer answers the count it
  // loaded as a 16-bit signed value, so a larger block would read as an error
  // code. Larger sizes asked of a constructor are cut to this one.
  static constexpr uint16_t kLargestBufferSize = 0x7FFF;

  // Frees the buffer as the base Close does; flushes nothing. A subclass that
  // must write pending data closes itself in its own destructor.
  virtual ~QNStorage();

  QNStorage(const QNStorage&) = delete;
  QNStorage& operator=(const QNStorage&) = delete;

 protected:
  // The object's record for archive formats that keep one per entry: two
  // bytes 0x00 0x00 written into `target`. Returns target's status code
  // (QN_ILLEGAL_PARAMETER, recorded here, when `target` is null).
  virtual int16_t WriteStorageObjectData(QNStorage* target);

  // Reads the two-byte record from `source` and discards it. Returns what
  // source's ReadKwShort returns.
  virtual int16_t ReadStorageObjectData(QNStorage* source);

 public:
  // Opens for reading: allocates the buffer, positions at offset 0, disables
  // the CRC. A subclass sets `size`. Returns QN_SUCCESS, the negative status,
  // QN_CANT_ALLOCATE_BUFFER ("Allocation of buffer failed in Open()"), or
  // QN_LOGIC_ERROR when the object is already open.
  virtual int16_t Open();

  // Opens for writing from offset 0: as Open, and `size` becomes 0 and
  // `created` 1. `expectedSize` (-1: unknown) lets a subclass prepare room.
  virtual int16_t Create(int32_t expectedSize = -1);

  // Frees the buffer and returns the status code. The base flushes nothing;
  // the subclasses flush before they call it.
  virtual int16_t Close();

  // Fills the buffer from storage offset `offset` (the library always passes
  // `position`). Returns the count loaded (1 to bufferSize), QN_END_OF_FILE
  // when no data is left, or a recorded error code: QN_SEEK_ERROR for a
  // negative offset, QN_LOGIC_ERROR when not open.
  virtual int16_t LoadBuffer(int32_t offset) = 0;

  // Writes the pending bytes at `position` and empties the buffer (on an
  // object being read, the unread rest of the block is dropped). Returns
  // QN_SUCCESS or a recorded error code; after a failure the bytes stay
  // pending. QN_LOGIC_ERROR when not open.
  virtual int16_t FlushBuffer() = 0;

  // Flushes, then makes `offset` the place of the next read or write.
  // Returns QN_SUCCESS or a recorded error code (QN_SEEK_ERROR for a
  // negative offset or one the medium cannot reach).
  virtual int16_t Seek(int32_t offset) = 0;

  // Reports Tell() to the monitor, if any, then dispatches every waiting
  // host message. Runs after every buffer load and flush.
  virtual void YieldTime();

  // With `newName`, the object and its data move to that name; with null, a
  // change already made on `name` (its old name becomes the current one) is
  // carried out on the medium. `deleteFlag` asks to remove an existing object
  // of the target name first. QN_SUCCESS or a recorded error code.
  virtual int16_t Rename(const char* newName, int16_t deleteFlag) = 0;

  // Moves the object back to its old name, on the medium and in `name`.
  // QN_SUCCESS or a recorded error code.
  virtual int16_t UnRename(int16_t deleteFlag) = 0;

  // Changes the name's extension to ".bak" and renames the data to it.
  // QN_SUCCESS or a recorded error code.
  virtual int16_t RenameToBackup(int16_t deleteFlag) = 0;

  // Removes the object's data from where it lives. QN_SUCCESS or a
  // recorded error code.
  virtual int16_t Delete() = 0;

  // A new, closed object of the same class named `name` when `type` is
  // QN_STORAGE_ANY or this object's own type; null otherwise (or when memory
  // runs out). The caller owns the result.
  virtual QNStorage* Clone(const char* name, QNStorageType type) const = 0;

  // Cuts the data of an open object after `length` bytes: pending bytes are
  // flushed first, `size` becomes `length`, and an offset beyond the cut
  // moves back to it. A length below 0 or beyond the end of the data is
  // refused with QN_ILLEGAL_PARAMETER; QN_LOGIC_ERROR when not open or when
  // the kind of storage cannot be cut (the base implementation).
  virtual int16_t Truncate(int32_t length);

  // True exactly while the object is open (its buffer is present).
  bool IsOpen() const { return buffer != nullptr; }

  // The next byte as 0-255; QN_END_OF_FILE at the end of the data, or the
  // error code of the load that failed.
  int16_t ReadChar() {
    if (readIndex < loadedCount) return buffer[readIndex++];
    return ReadCharFromNextBlock();
  }

  // Writes the low 8 bits of `byte`; returns them as 0-255, or the negative
  // status code when the full buffer could not be flushed (the byte is then
  // dropped).
  int16_t WriteChar(int16_t byte) {
    if (writeIndex < writeLimit) {
      buffer[writeIndex++] = static_cast<uint8_t>(byte);
      return static_cast<uint8_t>(byte);
    }
    return WriteCharAfterFlush(byte);
  }

  // Copies up to `length` bytes to `destination`; returns the count
  // delivered, short at the end of the data or after a failed load.
  uint16_t ReadBuffer(void* destination, uint16_t length);

  // Copies `length` bytes from `source` into the buffer, flushing as it
  // fills; returns the count accepted (0 while the status is negative). Bytes
  // accepted may still be pending: a later flush failure shows in the status.
  uint16_t WriteBuffer(const void* source, uint16_t length);

  // Moves to `offset` for reading as Seek does, but keeps the loaded block
  // when the offset lies inside it (or at its end), so that nearby records
  // are reached without another load. Returns what Seek returns.
  int16_t SeekForReading(int32_t offset);

  // Puts `length` bytes over bytes written at `offset` that are still
  // pending in the buffer, all of them; returns false and changes nothing
  // when any of them has left the buffer (or cannot be changed there).
  bool RewritePending(int32_t offset, const void* source, uint16_t length);

  // Drops the pending bytes from `offset` on, which then never reach the
  // medium, and makes `offset` the place of the next write; returns false
  // and changes nothing when `offset` lies outside the pending bytes.
  bool DropPendingFrom(int32_t offset);

  // The current offset: where the next byte is read or written. Works on a
  // closed object too (it then reports `position`). Bytes pending beyond the
  // largest offset (their flush will fail) read as that offset, 2^31 - 1.
  int32_t Tell() const {
    if (writeIndex > 0) {
      const int64_t end = int64_t{position} + writeIndex;
      return end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
    }
    if (readIndex < loadedCount) return position - (loadedCount - readIndex);
    return position;
  }

  // Starts the CRC-32 register at `seed` (0xFFFFFFFF for ZIP): from now on it
  // covers every byte the buffer loads or flushes.
  void InitCrc32(uint32_t seed);

  // Stops the CRC and returns the register, uncomplemented (ZIP stores its
  // complement). Pending written bytes are flushed first so that they count.
  uint32_t GetCrc32();

  // Record I/O, at the current offset through ReadChar and WriteChar. The Pk
  // forms are little-endian (ZIP), the Kw forms big-endian (the library's own
  // records). Writes return the status code afterwards; a byte dropped by a
  // failed flush shows there. Reads return the status code afterwards, not the
  // outcome of the byte reads: at the end of the data they answer QN_SUCCESS
  // and deliver all ones (-1) when no byte was left.
  int16_t WritePkShort(int16_t value);
  int16_t WritePkLong(int32_t value);
  int16_t WriteKwShort(int16_t value);
  int16_t WriteKwLong(int32_t value);
  int16_t ReadPkShort(int16_t& value);
  int16_t ReadPkLong(int32_t& value);
  int16_t ReadKwShort(int16_t& value);
  int16_t ReadKwLong(int32_t& value);

  // Writes a string record: a Kw short length, then the bytes without a
  // terminator; null counts as "". A text of 65,535 bytes or more is refused
  // with QN_ILLEGAL_PARAMETER. Returns the status code.
  int16_t WriteString(const char* text);

  // Reads a string record as WriteString writes it and assigns its text to
  // `text`. QN_READ_ERROR when the length cannot be read (also at the end of
  // the data), QN_MEMORY_ALLOCATION_FAILURE when no work buffer is available.
  int16_t ReadString(QNName& text);

  // Reads exactly `length` bytes (0 to 65,534) as ReadFixedString does. A
  // length of kLengthFromRecord (0xFFFF, what a length of -1 becomes) reads
  // a whole string record instead, as ReadString(text) does.
  static constexpr uint16_t kLengthFromRecord = 0xFFFF;
  int16_t ReadString(QNName& text, uint16_t length);

  // Reads exactly `length` bytes (0 to 65,535) and assigns them to `text`; a
  // NUL byte ends the text, and bytes missing at the end of the data read as
  // NULs. QN_SUCCESS, also after a short read (it shows in the status), or
  // QN_MEMORY_ALLOCATION_FAILURE. For fields of other formats whose length
  // may be 65,535, such as a ZIP archive comment.
  int16_t ReadFixedString(QNName& text, uint16_t length);

  // The library's copyright notice: two lines, each ending in a line feed; the
  // second names the holders and the licence.
  static const char* ReadCopyright();

  // Size of the data in bytes; -1 when not known.
  int32_t size;
  // Kind of the object and size of its I/O buffer, fixed by the subclass.
  const QNStorageType storageType;
  const uint16_t bufferSize;
  // Receives progress from YieldTime; not owned, may be null.
  QNMonitor* monitor;
  QNTimeDate timeDate;
  QNFileAttributes attributes;
  QNName name;
  QNStatus status;

  // What a Unix file system says of the object beside its DOS attributes:
  // the type and permission bits of its mode (0100644, 040755; 0120000 and
  // up for a symbolic link kept as a link), 0 when it has none (memory
  // objects, entries of archives not made on Unix). A disk file takes it
  // from its file on Open; a ZIP directory reader from the external
  // attributes of an entry made on Unix. Archive writers store it, and
  // extraction gives it to the file it makes.
  uint32_t unixMode;

  // The modification time to the second, as seconds since 1970 (UTC), or
  // kNoExactTime: unlike timeDate it holds any year and odd seconds. It
  // counts only while timeDate still shows it (HasExactTime), so that a
  // caller who sets timeDate sets the object's time.
  static constexpr int64_t kNoExactTime = INT64_MIN;
  int64_t exactTime;
  bool HasExactTime() const;
  // Sets exactTime and timeDate (its local calendar fields) together;
  // kNoExactTime clears exactTime alone.
  void SetExactTime(int64_t seconds);

 protected:
  // Stores type and buffer size and builds name (with `policy`) and status;
  // allocates no buffer. When the name cannot be stored the status holds
  // QN_CANT_ALLOCATE_BUFFER and the object refuses to open.
  QNStorage(const char* name, uint16_t bufferSize, QNStorageType type, QNCase policy);

  // Runs the first `count` bytes of the buffer through the CRC register.
  void UpdateCrc(uint16_t count);

  // Building blocks of the subclasses' transfers, so that every kind of
  // storage keeps the same discipline.
  //
  // BeginLoad: the negative status, QN_LOGIC_ERROR when not open, or
  // QN_SEEK_ERROR for a negative offset (each recorded); else QN_SUCCESS.
  int16_t BeginLoad(int32_t offset);
  // FinishLoad: after `count` bytes (1 or more) arrived from `offset`: CRC,
  // indices, position, YieldTime. Returns `count`.
  int16_t FinishLoad(int32_t offset, uint16_t count);
  // BeginFlush: the negative status or QN_LOGIC_ERROR when not open; else
  // QN_SUCCESS.
  int16_t BeginFlush();
  // CountPendingCrc: runs the pending bytes not yet counted through the CRC,
  // so that a flush retried after a failure does not count them twice. Call
  // it before writing them out.
  void CountPendingCrc();
  // FinishFlush: after the pending bytes reached the medium (or when none
  // were pending): advances position, empties the buffer, YieldTime.
  // Returns QN_SUCCESS.
  int16_t FinishFlush();
  // RefuseNegativeOffset: QN_SEEK_ERROR, recorded, for an offset below 0.
  int16_t RefuseNegativeOffset(int32_t offset);
  // RefuseIfOpen: QN_LOGIC_ERROR, recorded, when the object is open;
  // `operation` names the refused call in the detail.
  int16_t RefuseIfOpen(const char* operation);

  // The I/O buffer; present exactly while the object is open.
  uint8_t* buffer;
  // Bytes the last load put into the buffer.
  uint16_t loadedCount;
  // Bytes written into the buffer and not yet flushed.
  uint16_t writeIndex;
  // Index of the next byte to read.
  uint16_t readIndex;
  // Offset of the buffer's boundary: while reading, just past the loaded
  // block; while writing, where the buffer's first byte belongs.
  int32_t position;
  // CRC-32 register and whether it accumulates.
  uint32_t crc32;
  int16_t crcEnabled;
  // Set by Create, never cleared.
  int16_t created;
  // Room for WriteChar's single comparison: bufferSize while open, else 0.
  uint16_t writeLimit;
  // Pending bytes already counted into the CRC by a flush that failed.
  uint16_t crcCounted;

  // The deflate engines feed zlib straight from and into the buffer.
  friend class QNCopyCompressor;
  friend class QNCopyDecompressor;
  friend class QNPkCompressor;
  friend class QNPkDecompressor;
  friend struct qn::BufferAccess;

 private:
  // The set-up Open and Create share: a fresh buffer, offset 0, CRC off.
  int16_t SetUpBuffer();
  int16_t ReadCharFromNextBlock();
  int16_t WriteCharAfterFlush(int16_t byte);
};

// Keeps a storage object open for reading during a scope: opens it unless it
// is open already, and closes it at the end only if it opened it. The result
// of Open is not kept: test the object's status after constructing the guard.
class QN_EXPORT QNOpenInputFile : public QNHeapObject {
 public:
  explicit QNOpenInputFile(QNStorage& storage);
  explicit QNOpenInputFile(QNStorage* storage);
  ~QNOpenInputFile();

  QNOpenInputFile(const QNOpenInputFile&) = delete;
  QNOpenInputFile& operator=(const QNOpenInputFile&) = delete;

  int16_t wasOpen;
  QNStorage* storage;
};

// The same for writing: creates the object (size unknown) unless it is open.
class QN_EXPORT QNOpenOutputFile : public QNHeapObject {
 public:
  explicit QNOpenOutputFile(QNStorage& storage);
  explicit QNOpenOutputFile(QNStorage* storage);
  ~QNOpenOutputFile();

  QNOpenOutputFile(const QNOpenOutputFile&) = delete;
  QNOpenOutputFile& operator=(const QNOpenOutputFile&) = delete;

  int16_t wasOpen;
  QNStorage* storage;
};

// An input guard, then an output guard; they close in the reverse order.
class QN_EXPORT QNOpenFiles : public QNHeapObject {
 public:
  QNOpenFiles(QNStorage& input, QNStorage& output);
  QNOpenFiles(QNStorage* input, QNStorage* output);

  QNOpenFiles(const QNOpenFiles&) = delete;
  QNOpenFiles& operator=(const QNOpenFiles&) = delete;

  QNOpenInputFile input;
  QNOpenOutputFile output;
};

#endif  // QUARNELITE_STORAGE_H_
