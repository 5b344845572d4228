// Quarnelite: QNFile, the storage object whose data is a disk file.
//
// A file object reaches its file by name. Open reads and updates an existing
// file (read-only where the file may not be written) and takes its size, time
// stamp and attributes; Create makes or empties the file, making the
// directories its name needs, or a temporary file "~qn~NNN.tmp" in the current
// directory when the name is empty. Close flushes, and a file created since
// the last Open is stamped with the object's time stamp and attributes before
// its descriptor is closed: that is how an extracted entry gets its stored
// time. Rename, UnRename, RenameToBackup and Delete work on the file by name
// and are meant for a closed object.
//
// Names may separate directories with '\' or '/'. The library's own file
// objects keep names exactly as given (QN_MIXED), since this file system tells
// names apart by case.
//
// Sizes and offsets are 32-bit signed: Open refuses a file of 2 GiB or more
// with QN_CANT_OPEN_FILE, and writing past 2 GiB - 1 fails with
// QN_WRITE_ERROR; nothing is cut or overwritten on the way.
//
// Locks and syncs: Lock takes a shared or an exclusive lock on the whole
// open file, held by the object's own descriptor (an open file description
// lock: other processes, and other objects of this process, see it; Close
// releases it). The archive jobs lock their archive with it: exclusive while
// they change it, shared while they read it. Sync makes the file's data
// durable before a job relies on it (a rename into place, a journal removed).
//
// Ownership: the object owns its descriptor and buffer while open; deleting
// an open object closes it as Close does.
#ifndef QUARNELITE_FILE_H_
#define QUARNELITE_FILE_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/storage.h"

namespace qn {
struct BackgroundWriteback;
struct DescriptorAccess;
}

class QN_EXPORT QNFile : public QNStorage {
 public:
  // A closed file object of type QN_STORAGE_FILE. The library's own objects
  // use the defaults: a 4096-byte buffer and names kept as given.
  explicit QNFile(const char* name = nullptr, uint16_t bufferSize = kDefaultBufferSize,
                  QNCase policy = QN_MIXED);
  // Closes an open file as Close does (flush, stamp, close).
  ~QNFile() override;

  // Opens the file for reading and writing, or for reading only where writing
  // is refused (the first flush then fails with QN_WRITE_ERROR). Sets `size`,
  // `timeDate` (local time of the last change), `exactTime`, `unixMode` and
  // `attributes`. Returns QN_SUCCESS or QN_CANT_OPEN_FILE ("File open
  // failure.  Open of %s: %s" with the system's text, or a detail naming the
  // 2 GiB limit); QN_LOGIC_ERROR when the
  // object is already open. A failed Open leaves the object closed.
  int16_t Open() override;

  // Creates or empties the file for writing (`expectedSize` is not used). A
  // name ending in a separator, or an object whose `directory` attribute is
  // set, makes the directories named and opens no file. An empty name makes a
  // new temporary file and names the object after it. Returns QN_SUCCESS or
  // QN_CANT_OPEN_FILE; QN_LOGIC_ERROR when the object is already open.
  int16_t Create(int32_t expectedSize = -1) override;

  // When set, Create reaches a relative name through the directory tree
  // beneath the current directory instead of by name: every directory on
  // its path is opened without following a link (and made where missing),
  // so a symbolic link anywhere on the path is refused with
  // QN_CANT_OPEN_FILE ("... refused: a symbolic link on its path") and
  // nothing is made or written where it leads. Where a file, a symbolic or a
  // hard link stands under the last component, the new file is made without
  // a name beside it and Close, once it is written and stamped, syncs it and
  // renames it over what stood there (qn::LinkUnnamedFileBeneath): nothing is
  // written through, and the name shows the old file until then, never
  // neither; a file whose writing failed (an error in its status at Close)
  // goes unnamed and leaves the old one. Directory objects are made the
  // same way. Absolute names are created by name as ever. Extract sets it
  // for the time it creates an entry's file; 0 otherwise, since a caller who
  // creates a file by name through a link of their own means it.
  int16_t confineToCurrentDirectory;

  // When set (1 or 2), Open of a name that is a symbolic link opens the
  // link, not the file it points to: the object's data is the link's target
  // (read only; nothing can be written into it), `unixMode` the link's mode
  // and the times the link's own. And a Create of an object whose `unixMode`
  // is that of a link makes the link: the bytes written into it (at most
  // 4095) are its target, and Close makes the link, a relative name through
  // the directory tree beneath the current directory as CreateFileBeneath
  // walks it, replacing a file or link that stands there. With 1 a target
  // that leads out of the directory the name starts from (absolute, or with
  // a '..' that climbs above it or follows a name) is refused at Close with
  // QN_CANT_OPEN_FILE ("Link creation refused...") and nothing is made; 2
  // makes every link. Archive jobs set it for the time they handle an
  // entry's file (QNArchive::SetStoreLinks, SetExtractLinks); 0 otherwise: a
  // file object follows links as ever.
  int16_t keepLinks;

  // When set, Create makes the file without a name in the directory of its
  // name (O_TMPFILE), and Close syncs it and only then gives it the name,
  // replacing what stood there: a process that dies first leaves nothing on
  // the disk. Where the file system cannot make unnamed files, and for
  // confined or temporary names, Create makes the file under its name as
  // usual. 0 by default.
  int16_t createUnnamed;
  // True while the open file has no name yet: its Close syncs it before it
  // gives it the name.
  bool IsUnnamed() const { return unnamed != 0; }

  // Flushes, sets `size` from the file (a file only read since Open keeps
  // the length Open found, unless a read met its end elsewhere), stamps a
  // file created since the last Open with its time (exactTime while
  // HasExactTime, else `timeDate` when set) and its permissions (the
  // permission bits of `unixMode` when it has one, without set-id and sticky
  // bits unless `keepSpecialModeBits`; else the read-only attribute), and
  // closes it. Returns the status code: QN_WRITE_ERROR when the flush or the
  // close failed.
  int16_t Close() override;

  // Lets Close give a file set-user-id, set-group-id and sticky bits of its
  // unixMode; 0 (the default) drops them.
  int16_t keepSpecialModeBits;

  // QN_READ_ERROR ("Read failure on %s: %s") or QN_SEEK_ERROR
  // (negative offsets, files that cannot be positioned such as FIFOs).
  int16_t LoadBuffer(int32_t offset) override;
  // QN_WRITE_ERROR ("Write failure on %s: No space left on device"; a file
  // opened for reading only names why writing was refused, "Permission
  // denied"); the bytes stay pending, so a retry after clearing the status writes them all.
  // A directory object has no file: bytes written into it fail here, and at
  // its Close, with QN_WRITE_ERROR.
  int16_t FlushBuffer() override;
  // QN_SEEK_ERROR ("Seek failure on %s: %s") or for an offset below
  // 0. Seeking past the end is allowed; a later write extends the file.
  int16_t Seek(int32_t offset) override;

  // Moves the file to `newName` (the object takes the name), or with null
  // from the old name to the current one. With `deleteFlag` an existing
  // target is replaced, never when it is the object's own file ("Can't
  // rename to the same name!"); without, an existing target is kept and the
  // rename fails. QN_SUCCESS or QN_RENAME_ERROR.
  int16_t Rename(const char* newName, int16_t deleteFlag) override;
  // Moves the file back from the current name to the old one and gives the
  // object that name. Refused with QN_RENAME_ERROR when there is no old name
  // or it names the same file; a file missing under the current name only
  // changes the object's name.
  int16_t UnRename(int16_t deleteFlag) override;
  // Gives the name the extension ".bak" and moves the file there.
  int16_t RenameToBackup(int16_t deleteFlag) override;
  // Removes the file of the current name; with confineToCurrentDirectory set
  // a relative name is reached as Create reaches it, so a link planted on its
  // path is refused, never followed. QN_SUCCESS or QN_DELETE_ERROR ("Error
  // deleting file %s: %s").
  int16_t Delete() override;
  // A new closed QNFile (4096-byte buffer, QN_MIXED) for QN_STORAGE_ANY and
  // QN_STORAGE_FILE; null for other types.
  QNStorage* Clone(const char* name, QNStorageType type) const override;
  // Flushes and cuts the open file after `length` bytes; the offset stays,
  // or moves back to the cut. QN_ILLEGAL_PARAMETER beyond the end or below 0,
  // QN_WRITE_ERROR when the file cannot be cut (a read-only open).
  int16_t Truncate(int32_t length) override;

  // Moves up to `count` bytes from `source`'s current offset to this file's
  // current offset in large blocks, past both buffers: the bytes the source
  // has loaded go first, this file's pending bytes are flushed, and the rest
  // moves straight between the files. Both offsets advance by the count
  // returned; what is left (all of it for links, directories or a running
  // CRC; the rest after the source ends or fails to read) is the caller's to
  // copy through the buffers, where a read error is met again and recorded.
  // A write failure is recorded in this file's status.
  int32_t CopyFrom(QNFile& source, int32_t count);

  // Large transfers, for a job that streams through the open file (a copy
  // of an archive's entries): with `bytes` > 0 (at least the buffer's size),
  // a load reads `bytes` ahead at once and the loads that follow inside them
  // are served from memory, and flushed bytes are gathered and written
  // `bytes` at a time (a flush over gathered bytes changes them in memory),
  // CopyFrom moving its bytes the same ways. The file's content is the same
  // as ever once gathered bytes are written: before any load, Truncate, Sync,
  // Close, and when the setting is changed. 0 writes what is gathered and
  // returns to one call per buffer. Close ends the setting; where no block
  // can be had, transfers go one buffer at a time as before. Returns the
  // status code: QN_WRITE_ERROR when gathered bytes could not be written
  // (they stay gathered, so a retry after clearing the status writes them).
  int16_t SetTransferBlock(int32_t bytes);
  int32_t GetTransferBlock() const { return transferBlock; }

  // When set, each block that large transfers gather is handed to the
  // system's writeback as soon as it is written, so that a Sync that follows
  // waits for less; an unnamed file (createUnnamed), which Close syncs, does
  // so always. Delete and Rebuild set it on their destination while they
  // build it. 0 by default.
  int16_t writeBackEarly;

  // Lock modes, weakest first.
  enum LockMode : int16_t { kUnlocked = 0, kSharedLock = 1, kExclusiveLock = 2 };

  // Sets the lock of the open file to `mode` without waiting (kUnlocked
  // releases it). QN_CANT_OPEN_FILE ("%s is being changed by another
  // process") when another open holds a lock in the way, and for an
  // exclusive lock also when the name no longer names the open file (another
  // job replaced it: changes to this one would be lost); QN_WRITE_ERROR for
  // an exclusive lock on a file opened for reading only; QN_LOGIC_ERROR when
  // no file is open. Releasing and weakening always work, also while the
  // status holds an error; taking a lock is refused then.
  int16_t Lock(LockMode mode);

  // Addition: true when the open file's length or modification time is no
  // longer what Open found (someone wrote it meanwhile); false for a closed
  // object, a link kept as a link, anything but a regular file, or a file
  // whose status cannot be read.
  bool ChangedSinceOpen() const;
  // The lock this object holds; kUnlocked while closed.
  LockMode GetLockMode() const { return lockMode; }

  // Flushes the pending bytes and makes the file's data durable (fsync); a
  // closed object syncs the file of its name. QN_SUCCESS or QN_WRITE_ERROR
  // ("Sync failure on %s: %s").
  int16_t Sync();

 protected:
  // The host descriptor of the open file; -1 while none is open. Native
  // width: a descriptor may exceed the 16 bits of the original handle.
  int handle;

  // Names the object "~qn~%03d.tmp" with `counter`.
  virtual void MakeTempName(int16_t counter);
  // Makes every directory named in the name before its last component.
  // Returns 1 when the file itself can now be created, 0 when not (also for
  // a name ending in a separator, whose directories are all made).
  virtual int16_t MakeDirectory();

  // Takes readOnly, hidden, system and archive from the file system (from
  // the open file, else by name) and clears foreignAttributes. QN_SUCCESS,
  // or QN_CANT_OPEN_FILE without touching the status.
  int16_t ReadAttributesFromFileSys();
  // Applies the attributes to the open file unless foreignAttributes is set;
  // only read-only can be stored here. Failures are ignored.
  void WriteAttributesToFileSys();

 private:
  int16_t OpenFailure(int16_t code);
  int16_t CreationFailure(int error);
  int CreateNamedFile(const char* text);
  bool CreatesBeneath() const;
  int16_t CreateDirectoryObject();
  int16_t CreateTemporaryFile();
  int16_t SeekFailure(int error);
  int16_t WriteFailure(int32_t result, int32_t written);
  int ReadOnlyCause(int error) const;
  void GiveName();
  // What Close stamps a created file with: the inputs of its time and its
  // permissions, taken from the object's fields and options.
  struct StampInputs {
    bool exact;
    int64_t seconds;
    uint16_t year, dosDate, dosTime;
    uint32_t mode;
    uint8_t attributeByte;
    bool foreignAttributes, special;
    bool operator==(const StampInputs& other) const;
  };
  StampInputs CurrentStampInputs() const;
  void Stamp();
  void StampAndClose();
  bool StillNamed() const;
  void TakeAttributeByte(uint8_t byte);
  int16_t OpenLink();
  int16_t CloseLink();
  bool MakesLink() const;
  int16_t LoadAhead(int32_t offset);
  int16_t GatherBuffer();
  int16_t WriteGathered();
  int32_t AppendGathered(const uint8_t* bytes, int32_t count);
  int32_t CopyThroughBlocks(QNFile& source, int32_t count);
  void DropTransferBlocks();
  void StartEarlyWriteback();
  void EndEarlyWriteback();

  // Extract on workers (QNArchive): while `holdUnnamed` is set, Create makes
  // only a plain file of a relative name beneath the current directory, and
  // without a name (qn::CreateUnnamedFileBeneath; refused with
  // QN_CANT_OPEN_FILE where it cannot, directories, links and temporary
  // names included), so that no one sees it before its turn; `created` is
  // set only once it is named. NameHeldFile names it as Create would have
  // made it at that moment, replacing what stands there unless it is the
  // file `kept` names (then answers 1 and leaves both), a file replaced kept
  // open in `*replaced` (qn::LinkUnnamedFileBeneath; `synced` when a worker
  // synced it already); until then Close, also the destructor's, drops it:
  // nothing of it is left. Answers the negated errno. StampHeldFile writes what is buffered and
  // stamps the file through its descriptor; Close stamps it again only where the object's time,
  // mode or options changed since.
  friend class QNArchive;
  // The archive's journal reads and sets the marks of the open file.
  friend struct qn::DescriptorAccess;
  int16_t holdUnnamed;
  int16_t CreateHeldFile(int32_t expectedSize);
  int NameHeldFile(const char* kept, int* replaced, bool synced);
  // Closes a file made to replace another without naming it, the old file
  // left as it was (an entry that failed while it was written).
  int16_t DropReplacement();
  int16_t DropHeldFile();
  void StampHeldFile();
  bool heldStamped;
  StampInputs heldStamp;

  // Set by a Create that opened a file, cleared by Open and Close: only a
  // file created in the current open cycle is stamped.
  int16_t stampOnClose;
  // Set while the open file has no name yet: 1 when createUnnamed made it,
  // kReplacingBeneath when a confined Create found its name taken and made
  // the file to replace it (TakeNameOver names it at Close).
  int16_t unnamed;
  static const int16_t kReplacingBeneath = 2;
  void TakeNameOver();
  LockMode lockMode;
  // The file's length as Open or Create found it, kept through the writes
  // made here, so that Close need not ask again; -1 once the file may have
  // another (a failed write, or read to an end elsewhere).
  int32_t knownLength;
  // The open file's length and modification time as Open found them.
  int64_t openedLength;
  int64_t openedSeconds;
  int32_t openedNanoseconds;
  // The target of a link opened or being made as a link (keepLinks), in
  // room for 4096 bytes; null otherwise.
  char* link;
  // Large transfers (SetTransferBlock): the block size (0: off), the block
  // read ahead and the gathered writes, each with the file offset of its
  // first byte and its count of bytes.
  int32_t transferBlock;
  uint8_t* ahead;
  int32_t aheadStart;
  int32_t aheadCount;
  uint8_t* gathered;
  int32_t gatheredStart;
  int32_t gatheredCount;
  // The thread that starts the early writeback of a file written block by
  // block; null until a full block is written, and after the transfers.
  qn::BackgroundWriteback* writeback;
};

#endif  // QUARNELITE_FILE_H_
