// Quarnelite: QNArchive, the abstract archive and its jobs.
//
// An archive object runs the jobs of an archive on one storage object (a disk
// file or a memory object): create a new archive from the marked entries of
// an entry list or from entries of another archive, append entries, delete
// entries, extract entries, write its directory, read its directory into a
// list. The
// jobs fix the order of everything that happens to the archive's storage, the
// entries, their engines and the list's monitor; a derived class (the ZIP
// archive QNPkArchive, pkarchive.h) supplies the format through the
// protected virtual hooks, which the jobs call at fixed moments.
//
// Every job reports to the monitor of the list it works on: job events
// through ArchiveOperation, byte progress through the storage object whose
// reading drives it. Errors of the archive, of its storage object or of an
// engine stop a job; errors of single entries stay on the entry's storage
// object and come back at the end of the job, the first of them in list
// order, as the archive's error ("%s: %s", name and detail).
//
// Ownership: the archive owns its storage object only when it was built with
// the delete flag (a ZIP archive made from a file name). It never owns entry
// lists, entries or monitors. An archive can run any number of jobs in turn;
// between jobs it keeps its directory offset, comment and status, and an
// error stays in the status until the caller clears it.
#ifndef QUARNELITE_ARCHIVE_H_
#define QUARNELITE_ARCHIVE_H_

#include <cstddef>
#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/name.h"
#include "quarnelite/status.h"

class QNEntry;
class QNFile;
class QNMemory;
class QNStorage;

class QN_EXPORT QNArchive : public QNHeapObject {
 public:
  // The largest number of marked entries one job handles: its result is a
  // 16-bit count.
  static constexpr int16_t kMostEntriesPerJob = 32767;
  // The largest number of entries a directory holds: its end record counts
  // them in 16 unsigned bits (more need ZIP64, which is not written). Append
  // and WriteDirectory build directories of up to this many.
  static constexpr int32_t kMostEntriesPerDirectory = 65535;

  // Works on `storage`; bit 0 of `deleteFlag` makes the archive delete the
  // storage object with itself. The comment is "" (QN_MIXED), the directory
  // offset and the version are -1.
  QNArchive(QNStorage* storage, int16_t deleteFlag);
  // Deletes the storage object when it is owned.
  virtual ~QNArchive();

  QNArchive(const QNArchive&) = delete;
  QNArchive& operator=(const QNArchive&) = delete;

 protected:
  // Hooks of the format, called by the jobs (default: nothing). Create calls
  // PreCreate after duplicates were unmarked and before the first entry, and
  // PostCreate after the last entry's data, with the directory offset set.
  virtual void PreCreate();
  virtual void PostCreate();
  // Around the compressed data of one entry: PreCompress with the storage at
  // the entry's compressed position (the engine writes from wherever it
  // leaves the storage), PostCompress after the data, with the entry's CRC-32
  // set and its compressed size set to everything written since that
  // position.
  virtual void PreCompress(QNEntry& entry);
  virtual void PostCompress(QNEntry& entry);
  // Around extracting one entry: PreDecompress with the storage at the
  // entry's compressed position, PostDecompress after the data.
  virtual void PreDecompress(QNEntry& entry);
  virtual void PostDecompress(QNEntry& entry);
  // PreDecompress for an Extract on workers, run on a worker thread: steps
  // `reader` (a clone of the archive's storage, at the entry's compressed
  // position) to the data, touching nothing but the reader and the entry.
  // Only a format whose PreDecompressesOnWorkers is true gives it; for the
  // others PreDecompress runs on the calling thread (default: false).
  virtual bool PreDecompressesOnWorkers() const;
  virtual void PreDecompressFrom(QNStorage& reader, QNEntry& entry);
  // True when PostCompress would write the entry's data again, stored,
  // after compressed data of `compressedSize` bytes; a Create on workers
  // asks it on the worker, which then keeps the stored bytes instead. It
  // reads only the entry and the archive's options (default: false).
  virtual bool StoresInstead(const QNEntry& entry, int32_t compressedSize) const;
  // Directory writing: PreWriteDir at the directory offset, WriteDirEntry
  // once per marked entry in list order (entryCount counts it already),
  // PostWriteDir after the last record.
  virtual void PreWriteDir();
  virtual void WriteDirEntry(QNEntry& entry) = 0;
  virtual void PostWriteDir();
  // Around copying one entry out of this archive into another: PreCopyInput
  // with the storage at the entry's compressed position, PostCopyInput after
  // the copied bytes.
  virtual void PreCopyInput(QNEntry& entry);
  virtual void PostCopyInput(QNEntry& entry);
  // The archive's private record for derived formats: writes one big-endian
  // 16-bit zero, or reads one and discards it. Both return the storage's
  // status code. No job calls them.
  virtual int16_t WriteArchiveData();
  virtual int16_t ReadArchiveData();

 public:
  // Appends one marked entry per archived item to `list` and sets the
  // directory offset and the comment. Returns QN_SUCCESS or a negative code,
  // also left in the status (the format's class documents its codes). On a
  // disk file the read holds a shared lock, and a journal left by a change
  // that never finished is applied first (see Append).
  virtual int16_t ReadDirectory(QNEntryList& list) = 0;

 protected:
  // How the archive turns an entry's storage name into the name it stores,
  // so that duplicates are judged on stored names. The base strips the path
  // when stripOnInsert is set and otherwise keeps names as they are.
  virtual QNStoredNameFunction StoredNameRule() const;

 public:
  // Builds a new archive from the marked entries of `list`, in list order,
  // then its directory. Entries whose stored names repeat are unmarked (the
  // last of each name stays; the others get QN_DUPLICATE_ENTRY), and so is an
  // entry whose disk file is the archive's own file. Returns the number of
  // entries written, or a negative code: the storage's code when it cannot be
  // created or written (also a failed final flush); QN_ILLEGAL_PARAMETER for
  // more than kMostEntriesPerJob marked entries (nothing is touched);
  // QN_CANT_CREATE_ENGINE or QN_CANT_CREATE_STORAGE_OBJECT for an entry
  // without compressor or storage object, or the compressor's code (no
  // directory is written); else the first entry error ("%s: %s").
  // Addition: on a closed disk file whose name leads to a regular file that
  // holds data, that file is never overwritten in place. It is locked
  // exclusively for the job (QN_CANT_OPEN_FILE, "%s is being changed by
  // another process", while another job holds it), the new archive is
  // built beside it with its permission bits and, complete and synced,
  // renamed over it (QN_RENAME_ERROR when that fails); the storage then
  // names the new file. A failure, or a process killed on the way, leaves
  // the old file as it was; a temporary name a kill leaves is removed by
  // the next job on the archive.
  int16_t Create(QNEntryList& list);

  // Writes the directory of the marked entries at the directory offset and
  // flushes; on an existing archive the data after the new directory is cut
  // away. With stripOnInsert the entries' storage names lose their paths.
  // On a disk file the job holds an exclusive lock and keeps a rollback
  // journal: a failure puts the old directory back, and a process that dies
  // on the way leaves an archive that its next open rolls back. The
  // directory offset is the one the last job or ReadDirectory found: to
  // keep another process from changing the archive between the two, open
  // the storage and Lock it exclusively before ReadDirectory.
  // Returns the status code: the storage's code on a failed write, flush or
  // cut; QN_ILLEGAL_PARAMETER for more than kMostEntriesPerDirectory marked
  // entries.
  int16_t WriteDirectory(QNEntryList& list);

  // Builds a new archive from the marked entries of `list`, which describe
  // entries of `source` (normally read by its ReadDirectory): their stored
  // bytes are copied unchanged, without engines, and each entry's compressed
  // position becomes its place in this archive. Duplicates are unmarked as
  // by Create. Returns the number of entries in the new directory, or a
  // negative code: QN_ILLEGAL_PARAMETER when this archive's storage is the
  // source's (nothing is touched); this storage's code when it cannot be
  // created or written; the source storage's code on a read error;
  // QN_READ_ERROR when the source ends inside an entry; QN_INVALID_ARCHIVE
  // for an entry reaching past the source's entry data (no directory is
  // written after a failed copy); else the first entry error ("%s: %s").
  // Addition: a file that holds data is replaced as by Create(list).
  int16_t Create(QNArchive& source, QNEntryList& list);

  // Adds the marked entries of `list` to this existing archive: their data
  // goes where the old directory stood, then a directory of the old entries
  // (as read) and the new ones, and the archive ends after the end record.
  // New entries named like old ones, or like each other, are not added
  // (QN_DUPLICATE_ENTRY, "Duplicate entry in list passed to Append()"), nor
  // the archive's own file. When the job stops after the first new byte was
  // written, the old directory is written back and the archive cut after it,
  // so the archive is as it was; on a disk file a rollback journal keeps it
  // so even when the process dies (the next open of the archive rolls the
  // change back), and the job holds an exclusive lock on the file (a file
  // locked by another process: QN_CANT_OPEN_FILE at once, "%s is being
  // changed by another process"). Returns the number of entries added, or a
  // negative code: ReadDirectory's codes; QN_ILLEGAL_PARAMETER for more than
  // kMostEntriesPerJob new entries, or when old and new entries would pass
  // kMostEntriesPerDirectory ("... ZIP64 would be needed"); QN_MEMORY_ALLOCATION_FAILURE
  // when the old directory cannot be kept; the compressor's or the storage's
  // code when writing fails; else the first entry error ("%s: %s").
  int16_t Append(QNEntryList& list);

  // Deletes the marked entries of `list` (read from this archive) by
  // building `destination` from the others (Create from this archive), then
  // renaming this archive's file to its ".bak" name and giving the
  // destination's file this archive's name. The renames happen only when
  // the destination was built; when the second fails the first is undone,
  // and a destination file the job made is removed whenever the archive
  // stays as it was. An unnamed disk-file destination is made beside this
  // archive, not in the current directory, so that the exchange is a rename
  // within one directory, and takes this archive's permission bits. The
  // marks of `list` are left exactly as they were.
  // Returns the number of entries deleted, or a negative code, in this
  // archive's status: the destination's error, or the rename's
  // QN_RENAME_ERROR; QN_MEMORY_ALLOCATION_FAILURE when the marks cannot be
  // kept.
  int16_t Delete(QNEntryList& list, QNArchive& destination);

  // Rebuilds this archive from the marked entries of `list` (read from it):
  // `destination` is built from them as by Create(*this, list), an unnamed
  // disk-file destination beside this archive with its permission bits, as
  // by Delete; only when it was built does its file take this archive's
  // name, replacing the old file without a backup. On failure the archive's
  // file stays as it was and a destination file the job made is removed.
  // The list's entries then describe the copy (positions, stored flags, and
  // duplicates unmarked): on success the new file, which this archive must
  // read again before its next job. Returns the number of entries written,
  // or a negative code, in this archive's status: the destination's error
  // or the rename's QN_RENAME_ERROR.
  int16_t Rebuild(QNEntryList& list, QNArchive& destination);

  // Decompresses every marked entry of `list` into its storage object (a
  // disk file of the stored name unless the caller put another object in
  // its place), which a disk file leaves stamped with the stored time (the
  // exact one where the archive has it) and attributes, or the permission
  // bits of its stored Unix mode (QNFile::Close); directories get their
  // modes once the job has made everything in them, and an entry with a
  // link's mode becomes a link as SetExtractLinks says. A directory entry
  // naming only the root ('./', an empty safe name) has nothing to make and
  // is passed over. A disk file of a relative name that replaces a file or
  // link standing there takes the name only once it is written, stamped and
  // synced (a rename), at every worker count: a kill or an interruption
  // leaves the old file or the new one, and an entry whose data could not be
  // read or decoded whole, or whose file could not be written, leaves the
  // old one (a CRC error alone replaces it). With stripOnExtract every
  // entry's name first loses its path. Addition: an entry whose name its
  // directory reader made safe (QNEntry::NameWasMadeSafe: '..', a drive or
  // leading separators dropped) is extracted under that safe name, and the
  // monitor hears QN_NAME_MADE_SAFE for it after QN_EXTRACT_BEGIN; the job
  // does not fail for it. Returns the number of marked
  // entries, or a negative code:
  // the storage's code when the archive cannot be opened or read (no further
  // output is created); QN_CANT_CREATE_ENGINE ("Attempt to decompress without
  // a decompressor: %s: %s", the entry's name and DescribeMissingEngine's
  // reason) or QN_CANT_CREATE_STORAGE_OBJECT, which stop the job at
  // that entry; QN_ILLEGAL_PARAMETER for more than kMostEntriesPerJob marked
  // entries; else the first entry error ("%s: %s"): QN_CRC_ERROR ("CRC32
  // was supposed to be %08lx, was %08lx": the stored CRC-32 and the one of
  // the data written, as listings show them), the output's own error (a
  // refused link among them), or
  // QN_ILLEGAL_PARAMETER for a disk file whose name is empty or holds a '..'
  // component, or that is the archive's own file, which is not created, and
  // for an entry whose sizes pass 2 GiB - 1 (QNEntry::IsOversized), whose
  // output is not created either; the decompressor's QN_READ_ERROR when the
  // data gives more or fewer bytes than the output's size, which the
  // directory declared (-1: unchecked), and of which no byte beyond it is
  // written; the format's error for a damaged record of the entry.
  int16_t Extract(QNEntryList& list);

  // Assigns `text` (null: "") to the comment. Returns the status code.
  int16_t SetComment(const char* text);

  // The comment; never null.
  const char* GetComment() const { return comment.GetSafeName(); }
  QNStorage* GetStorage() const { return storage; }
  int16_t GetVersion() const { return version; }
  // Where the directory begins; -1 until a job or a directory read sets it.
  int32_t GetDirectoryOffset() const { return directoryOffset; }
  // The bytes in front of the first entry (a self-extractor's program, a
  // script the archive was appended to), as the last directory read found
  // them; 0 for an archive that begins with its first entry. Append keeps
  // them, and Create from this archive (and with it Delete) copies them in
  // front of the new archive's entries.
  int32_t GetLeadingDataSize() const { return leadingDataSize; }
  // Set stripOnInsert or stripOnExtract from bit 0 of `flag`.
  void SetStripOnInsert(int16_t flag) { stripOnInsert = flag & 1; }
  void SetStripOnExtract(int16_t flag) { stripOnExtract = flag & 1; }

  // Options for what Unix files are (all off by default, so that archives
  // are written and extracted as the library always did):
  // - store links (bit 0 of `flag`): Create and Append open a disk file that
  //   is a symbolic link as the link (QNFile::keepLinks), so that its entry
  //   holds the link's mode (0120000) and its target as data, stored;
  // - store if not smaller (bit 0): an entry whose deflated data is not
  //   smaller than the data itself (an empty file, incompressible data) is
  //   written again stored, by the format's writer, and its compressor is
  //   replaced by a copy engine (QNCopyCompressor) that says so;
  // - extract links: 0 extracts an entry with the mode of a link as a
  //   regular file holding the target (as always), 1 makes a symbolic link of
  //   it when the target stays inside the directory it is extracted into
  //   (else the entry fails with QN_CANT_OPEN_FILE, "Link creation
  //   refused..."), 2 makes every link, absolute and climbing ones too;
  // - keep special mode bits (bit 0): extracted files keep the set-user-id,
  //   set-group-id and sticky bits of their stored mode, which are dropped
  //   otherwise.
  void SetStoreLinks(int16_t flag) { storeLinks = flag & 1; }
  void SetStoreIfNotSmaller(int16_t flag) { storeIfNotSmaller = flag & 1; }
  void SetExtractLinks(int16_t level) { extractLinks = level < 0 ? 0 : level > 2 ? 2 : level; }
  void SetKeepSpecialModeBits(int16_t flag) { keepSpecialModeBits = flag & 1; }

  // Worker threads for Create, Append and Extract; 1, the default, runs every
  // job on the calling thread alone. With more, Create and Append deflate
  // entries of up to kLargestParallelEntry bytes on the workers, each into
  // memory, while the calling thread writes them in list order (a larger
  // entry, or one of unknown size, is compressed there as without workers),
  // and the archive's bytes are the same as without workers. Each worker
  // takes a batch of consecutive entries, as many as the sizes met so far
  // suggest for kCompressBatchBytes of input (each entry counted at least
  // kCompressEntryWeight, at most kMostEntriesPerBatch entries); it opens
  // and reads the files itself, stops a batch once it holds that much, and
  // keeps the stored copy of an entry that deflating did not make smaller
  // (StoresInstead), so that the calling thread only writes. Extract on a
  // disk-file archive inflates entries on the workers, each reading the
  // archive through a clone of its storage object; links (when extracted as
  // links), an entry whose name repeats an earlier one, and one whose name
  // meets an earlier one as a file where the other has a directory ('a' and
  // 'a/b') wait for the entries before them. A disk file is written without
  // a name (in the directory of its name beneath the current directory, or
  // the deepest one of its path that exists) and takes its name at the
  // entry's turn, after its QN_EXTRACT_BEGIN, as the job without workers
  // would create it then; where the file system cannot make such files, or
  // the name cannot be given there, the entry is extracted at its turn as
  // without workers. Workers take batches of consecutive entries (up to
  // kExtractBatchBytes of compressed data, each entry counted at least
  // kExtractEntryWeight for the creation of its output) and, where the
  // format allows (PreDecompressesOnWorkers), read the entries' local
  // records themselves; a job of less than two batches runs as without
  // workers. At most 2 x workers + 4 batches are in work at once.
  // The calling thread sends every event and every progress figure to the
  // monitor, in list order, after the entry's work is done (progress is
  // replayed from what the worker's storage reported). A job that stops
  // (an error, QN_USER_ABORT from the monitor) stops the workers; the files
  // of entries the monitor has not yet heard of are closed without ever
  // having had a name, and other outputs workers made for them are removed,
  // so the files left are those the job without workers leaves (a file that
  // stood under a later entry's name is untouched).
  // The archive, its list and its monitor must not be used by another thread
  // meanwhile; the entries' storage objects and engines are each used by one
  // thread at a time.
  static constexpr int32_t kLargestParallelEntry = 4 * 1024 * 1024;
  static constexpr int32_t kCompressBatchBytes = 256 * 1024;
  static constexpr int32_t kCompressEntryWeight = 4096;
  static constexpr int32_t kMostEntriesPerBatch = 64;
  static constexpr int32_t kExtractBatchBytes = 256 * 1024;
  static constexpr int32_t kExtractEntryWeight = 2048;
  void SetWorkerCount(int16_t count) { workerCount = count < 1 ? 1 : count > 256 ? 256 : count; }
  int16_t GetWorkerCount() const { return workerCount; }
  // The number of processors this process may run on, at least 1.
  static int16_t UsableProcessorCount();

  // Why the entry has no decompressor, in words for a message ("it is
  // encrypted"), written into `text` of `size` bytes. The base says only
  // that no engine serves its method; a format names the method.
  virtual void DescribeMissingEngine(const QNEntry& entry, char* text, size_t size) const;

 protected:
  // Compresses the marked entries into the archive, one after the other.
  // Returns the status code.
  int16_t CompressJobs(QNEntryList& list);
  int16_t CompressEntries(QNEntryList& list);
  // One entry of CompressEntries; returns the status code.
  int16_t CompressEntry(QNEntryList& list, QNEntry& entry);
  class InputFile;
  // The parallel forms of the jobs (parallel_create.cpp, parallel_extract.cpp).
  struct CompressJob;
  struct CompressBatch;
  struct CompressContext;
  struct ExtractJob;
  struct ExtractBatch;
  int16_t CompressInParallel(QNEntryList& list);
  int16_t WriteCompressedJob(QNEntryList& list, CompressJob& job);
  int16_t ExtractInParallel(QNEntryList& list, int16_t& count);
  int16_t FinishExtractJob(QNEntryList& list, ExtractJob& job);
  // Sends the offsets a worker's storage reported to the list's monitor, as
  // if `storage` had reported them; returns storage's status code.
  int16_t ReplayProgress(QNEntryList& list, QNStorage& storage, const int32_t* offsets,
                         size_t count);
  // Inflates the entry from `input`, positioned at its data, into its output
  // and checks the CRC-32; errors stay on the output.
  void InflateEntry(QNStorage& input, QNEntry& entry);
  // InflateEntry in two steps for a disk file on a worker: into a file
  // without a name, which takes its name at the entry's turn (false where
  // either cannot be: the entry is then extracted as without workers).
  bool InflateIntoHeldFile(QNStorage& input, QNEntry& entry, QNFile& file, uint32_t& crc32);
  enum class HeldName { kNamed, kRefused, kNotNamed };
  HeldName NameHeldFile(QNEntry& entry, QNFile& file, const QNStatus& outputStatus, uint32_t crc32,
                        int& replaced, bool synced);
  bool ReadyToInflate(QNEntry& entry);
  int16_t RefuseOnWorker(QNEntry& entry);
  // True when nothing short of reading its local record keeps the entry
  // from being inflated (it has an output and an engine, is not oversized).
  bool MayInflate(QNEntry& entry) const;
  // An Extract with workers: when the marked entries fill two batches.
  bool WorthWorkers(QNEntryList& list) const;
  // One entry of a worker's batch, read through `reader`.
  void ExtractWith(QNStorage& reader, ExtractJob& job);
  void ClassifyExtractJob(ExtractJob& job, bool headersOnWorkers);
  int16_t FinishExtract(QNEntryList& list, int16_t count);
  // Removes an output a worker made for an entry the job stopped before;
  // closes a worker's disk file that has no name yet, which leaves nothing.
  void RemoveUnannouncedOutput(QNEntry& entry);
  static void DropHeldFile(ExtractJob& job);
  static void CloseReplacedFiles(ExtractBatch& batch);
  static void SyncForReplacement(ExtractJob& job);
  void MarkBarriers(ExtractJob* jobs, size_t count) const;
  // The workers' parts: `context` is the job's, `job` one batch's.
  static void CompressOnWorker(void* context, void* job, int slot);
  void CompressJobOnWorker(CompressJob& job);
  void KeepStored(CompressJob& job, QNMemory* plain);
  static void ExtractOnWorker(void* context, void* job, int slot);
  // Gives the archive the first error left on a storage object of the list,
  // unless the archive already holds an error.
  void ScanStatus(QNEntryList& list);
  // The sum of the marked entries' sizes (storage sizes; compressed sizes),
  // or -1 as soon as one is unknown.
  int32_t CalculateJobSize(QNEntryList& list);
  int32_t CalculateCompressedJobSize(QNEntryList& list);

  // Copies the marked entries of `list` from `source` into this archive,
  // opened for output by the caller. Returns the status code.
  int16_t CopyJobs(QNArchive& source, QNEntryList& list);

  // Sends a job event to the list's monitor.
  void Report(QNEntryList& list, QNArchiveOperation operation, QNEntry* entry);
  // Copies the storage's status into the archive's and returns its code.
  int16_t TakeStorageStatus();
  // QN_ILLEGAL_PARAMETER, recorded, when the list holds more than
  // kMostEntriesPerJob marked entries; `job` names the refused call.
  int16_t RefuseOversizedJob(QNEntryList& list, const char* job);
  // The same for a directory of `count` entries beyond
  // kMostEntriesPerDirectory.
  int16_t RefuseOversizedDirectory(int32_t count, const char* job);
  // Unmarks every marked entry whose disk file is the archive's file.
  void UnmarkArchiveFile(QNEntryList& list);

  // Steps of the jobs above.
  // Unmarks repeated stored names of the list, "Duplicate entry in list
  // passed to Create()" on each unmarked entry.
  void UnmarkCreateDuplicates(QNEntryList& list);
  // Sets jobSoFar to 0 and, for a job monitor, jobSize to the plain or the
  // compressed sizes of the marked entries.
  enum class JobSize { kPlain, kCompressed };
  void StartJobFigures(QNEntryList& list, JobSize size);
  // The jobs of the two Creates once the storage is ready: compressing the
  // entries, or copying them from `source`; each returns Create's result.
  int16_t CreateEntries(QNEntryList& list);
  int16_t CopyEntries(QNArchive& source, QNEntryList& list);
  // The directory, the end events and the status scan of both Creates;
  // returns Create's result.
  int16_t FinishCreate(QNEntryList& list);
  // Flushes the storage and cuts it after its current position; returns
  // the storage's status code.
  int16_t CutAfterDirectory();
  int16_t ExtractEntry(QNEntryList& list, QNEntry& entry);
  void RestoreDirectoryModes(QNEntryList& list);
  int16_t RefuseUnsafeOutput(QNEntry& entry);
  int16_t RefuseUnsafeName(QNEntry& entry);
  int16_t RefuseOversizedOutput(QNEntry& entry);
  int16_t CopyEntryData(QNArchive& source, QNEntry& entry);
  int16_t CopyLeadingData(QNArchive& source);
  int16_t RefuseOversizedEntry(QNArchive& source, QNEntry& entry);
  int16_t ExchangeArchiveFiles(QNArchive& destination);
  int16_t FailedRebuild(QNArchive& destination, bool madeBeside);
  class SavedDirectory;
  int16_t SaveDirectory(SavedDirectory& saved);
  bool RestoreDirectory(const SavedDirectory& saved);
  // WriteDirectory's records, flush and cut, without its lock and journal:
  // for a new archive, which has nothing to roll back to.
  int16_t WriteDirectoryRecords(QNEntryList& list);
  int16_t WriteAppendedDirectory(QNEntryList& old, QNEntryList& list);

  QNStorage* storage;
  QNName comment;
  int32_t directoryOffset;
  int32_t leadingDataSize;
  int16_t version;
  // Entries in the directory being written: up to kMostEntriesPerDirectory.
  int32_t entryCount;
  int16_t workerCount;
  uint16_t deleteStorage : 1;
  uint16_t stripOnInsert : 1;
  uint16_t stripOnExtract : 1;
  uint16_t storeLinks : 1;
  uint16_t storeIfNotSmaller : 1;
  uint16_t extractLinks : 2;
  uint16_t keepSpecialModeBits : 1;
  // Set while CompressJobs runs engines, so that the format's hooks can tell
  // compressed entries from copied ones.
  uint16_t compressing : 1;

 public:
  QNStatus status;
};

#endif  // QUARNELITE_ARCHIVE_H_
