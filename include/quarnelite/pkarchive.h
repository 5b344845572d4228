// Quarnelite: QNPkArchive, the archive that keeps its entries in ZIP format.
//
// A ZIP archive on one storage object: single volume, methods 0 (stored) and
// 8 (deflated), no encryption, data descriptors or ZIP64 records of its
// own, and extra fields only for exact times and for the segment table of a
// deflate stream cut into segments (engine.h), which the central header
// carries and extraction on workers uses. Writing lays out, for each entry in list order, a
// local header and the entry's data, then one central directory header per
// entry and the end of central directory record. Reading finds the end
// record and walks the central directory into an entry list; entries of
// methods the list's toolkit has no engines for (encrypted, bzip2 and other
// methods, ZIP64-marked entries, entries whose sizes pass 2 GiB - 1) are
// listed without engines and keep their method, flags and size fields when
// the directory is written again.
//
// Addition: rewrites keep what they need not change. An entry read from the
// directory and left unchanged gets its central record back as stored (its
// local header offset patched) when the directory is written, and a copy
// (Create from an archive, Delete, Rebuild) writes its local header, data
// and data descriptor as they stood in the source. A changed entry (its
// name, comment, time or attributes set by the caller) gets both headers
// made from its fields; they keep the extra fields of other tools, and the
// library writes its own (times, segment table) afresh.
//
// Names go into both headers alike: without a drive prefix ('C:') and leading
// '\' or '/'; names and comments that hold UTF-8 beyond ASCII get flag bit 11.
// Names read from an archive are read as their writers meant them: as UTF-8
// under flag bit 11; else from an Info-ZIP Unicode Path field (0x7075) whose
// CRC-32 matches the stored bytes; else, for DOS and Windows writers (made-by
// host 0, 6, 10, 11 or 14) and bytes beyond ASCII, as code page 437; else as
// the bytes stored. Comments take a Unicode Comment field (0x6375) the same
// way. Addition: the entry keeps the stored bytes and the decoded name
// (entry.h). The decoded name is made safe before it names the entry's
// storage object: drive prefix, leading separators and every '.' and '..'
// component are dropped; a safe name stays byte for byte as decoded. A
// changed entry that was not renamed keeps its stored name bytes in the
// headers made from its fields.
//
// Data in front of the archive (a self-extractor's program, a script the
// archive was appended to) is allowed: when the directory is not where the
// end record says, but its records fill exactly the space before the end
// record, every offset is read shifted by the difference. Entries read so
// carry their true positions, and directories written afterwards (Append,
// Delete) hold true offsets, so that the data in front stays and the result
// reads without a shift.
//
// Unix files: an entry made on Unix (version made by host 3) gets the mode
// of its external attributes' high 16 bits as its storage object's unixMode
// (a directory's sets the directory attribute), and the modification time of
// an extended timestamp (0x5455) or NTFS times (0x000A) extra field as its
// exactTime. Written entries carry what their storage objects have
// (pkwriter.cpp).
//
// Ownership: built from a file name, the archive owns the QNFile it makes;
// built on a storage object, it only uses it.
#ifndef QUARNELITE_PKARCHIVE_H_
#define QUARNELITE_PKARCHIVE_H_

#include <cstdint>

#include "quarnelite/archive.h"
#include "quarnelite/base.h"

class QN_EXPORT QNPkArchive : public QNArchive {
 public:
  // Makes and owns a QNFile of that name (4096-byte buffer, names kept as
  // given). When it cannot be allocated the storage is null and the status
  // holds QN_MEMORY_ALLOCATION_FAILURE, which every job returns.
  explicit QNPkArchive(const char* fileName);
  // Works on the caller's storage object, which it does not own.
  explicit QNPkArchive(QNStorage& storage);
  ~QNPkArchive() override;

  // Appends one marked entry per central directory header to `list`, with
  // the engines and a disk-file storage object (named by the decoded name,
  // made safe) from the list's toolkit; sets the directory offset and the
  // comment. Returns QN_SUCCESS (the status code, when an earlier error was
  // not cleared) or: the storage's code when it cannot be opened;
  // QN_INVALID_ARCHIVE when there is no end record, the directory lies
  // outside the data, a record is damaged, cut short or of ZIP64 form, or
  // two entries share bytes or an entry runs into the central directory
  // ("... overlaps ...", naming the entry); addition: also when the end
  // record's entry counts or directory size disagree with the directory
  // ("... declares 1 entry; its directory holds 2"), except for counts that
  // are the true count modulo 65,536, which are read with QN_SUCCESS and a
  // status detail that says so ("... declares its N entries modulo 65,536");
  // QN_CANT_CREATE_STORAGE_OBJECT when the toolkit makes no storage object;
  // QN_MEMORY_ALLOCATION_FAILURE. Entries appended before a failure stay.
  int16_t ReadDirectory(QNEntryList& list) override;

  // Whether the local header of every marked entry of `list` carries the
  // name its central header would now be written with (the stored name of
  // its storage object). Returns 1 when all agree, 0 when one differs, or a
  // negative code: the storage's, or QN_INVALID_ARCHIVE when an entry's
  // position holds no whole local header before the directory.
  int16_t LocalNamesAgree(QNEntryList& list);

  // Names the method of an entry without engines: encrypted, Deflate64,
  // bzip2, or the method by number.
  void DescribeMissingEngine(const QNEntry& entry, char* text, size_t size) const override;

 protected:
  // Writing hooks: room for the local header, then the header itself; the
  // central directory header of one entry; the end record.
  void PreCompress(QNEntry& entry) override;
  void PostCompress(QNEntry& entry) override;
  void PreWriteDir() override;
  void WriteDirEntry(QNEntry& entry) override;
  void PostWriteDir() override;
  // Reading hooks: skip the local header to the entry's data. A bad local
  // header is an error of the entry's storage object on extraction, and of
  // the archive storage when the entry is copied.
  void PreDecompress(QNEntry& entry) override;
  bool PreDecompressesOnWorkers() const override;
  void PreDecompressFrom(QNStorage& reader, QNEntry& entry) override;
  void PreCopyInput(QNEntry& entry) override;
  bool StoresInstead(const QNEntry& entry, int32_t compressedSize) const override;
  // After an entry's data was copied out: the copy's header will carry the
  // sizes, so the entry no longer has a data descriptor (an encrypted entry
  // keeps the flag, which decides how its password is checked).
  void PostCopyInput(QNEntry& entry) override;
  // A ZIP archive keeps no private record: both return QN_SUCCESS.
  int16_t WriteArchiveData() override;
  int16_t ReadArchiveData() override;
  // Stored names lose drive prefix and leading separators (and their path
  // with stripOnInsert).
  QNStoredNameFunction StoredNameRule() const override;

  // Finds the end record: the signature nearest the end of the data, in the
  // last 66,000 bytes, with the record's 22 bytes inside the data. Sets
  // endRecordPosition (-1 when none). QN_SUCCESS or QN_INVALID_ARCHIVE ("Can't
  // locate end of central directory in ZIP file %s"), or the storage's code.
  int16_t LocateEcd();
  // Reads the end record at endRecordPosition: counts, directory size and
  // offset, the comment. QN_SUCCESS, the storage's code, or
  // QN_INVALID_ARCHIVE when the record is cut short, names a disk other than
  // 0 (a part of a split archive), or the directory offset lies outside 0 to
  // endRecordPosition.
  int16_t ReadEcd();

  int32_t endRecordPosition;
  int16_t thisDisk;
  int16_t directoryStartDisk;
  int16_t entriesOnThisDisk;
  int16_t totalEntries;
  int32_t directorySize;
  int32_t directoryStart;
  // How far every offset the archive holds lies behind the byte it names:
  // the data put in front of an archive written without it (0 otherwise).
  int32_t dataShift;

 private:
  QNPkArchive(QNStorage* storage, int16_t deleteFlag);
  class EntrySpans;
  int16_t ReadCentralRecords(QNEntryList& list, char* scratch, EntrySpans& spans, int64_t* records);
  int16_t CheckEndRecordFigures(int64_t records, int64_t directoryEnd);
  // `*made` receives the new entry once it is in the list.
  int16_t ReadCentralHeader(QNEntryList& list, const uint8_t* header, char* scratch,
                            QNEntry** made);
  int16_t AddEntrySpan(EntrySpans& spans, const QNEntry& entry, const uint8_t* header);
  int16_t RefuseOverlaps(EntrySpans& spans);
  int16_t LocateDirectory();
  bool HasDirectoryRecordAt(int64_t offset);
  int16_t ReadField(char* scratch, uint16_t length, uint8_t* kept);
  int16_t KeepCentralRecord(QNEntry& entry, const uint8_t* header);
  int16_t TakeNames(QNEntry& entry, const uint8_t* header, char* scratch);
  int16_t ReadComment(QNEntry& entry, const uint8_t* header, char* scratch, uint8_t* kept);
  int16_t SetEntryComment(QNEntry& entry, const char* text);
  int16_t NoMemoryForNames();
  int16_t LocalNameAgrees(const QNEntry& entry, char* scratch);
  const char* ArchiveName() const;
  const char* StoredName(const QNEntry& entry) const;
  bool FitsField(const char* text, const char* what);
  // Steps from the entry's local header to its data; a header cut short or
  // without its signature is recorded in `target` as QN_INVALID_ARCHIVE.
  void SkipLocalHeader(QNStorage& from, const QNEntry& entry, QNStatus& target);
  // The fixed part of the entry's local header, as its fields stand now;
  // returns the flags it carries.
  uint16_t BuildLocalHeader(uint8_t* record, const QNEntry& entry, const char* storedName) const;
  void WriteDataDescriptor(const QNEntry& entry);
  // Kept records (archive/kept_records.h): whether the entry's fields are
  // those it was read with, under the name it is written with; its central
  // record as read; the other tools' extra fields among `fields`; a copied
  // entry's local header and descriptor, from the source (ReadCopiedLocal-
  // Header, ReadDescriptor) and into this archive.
  bool IsUnchanged(const QNEntry& entry, const char* storedName) const;
  void WriteKeptCentralRecord(const QNEntry& entry);
  bool KeepsLocalFields(const QNEntry& entry, const char* storedName) const;
  void WriteAmendedCentralRecord(const QNEntry& entry);
  void WriteForeignFields(const uint8_t* fields, uint16_t length);
  void ReadCopiedLocalHeader(QNEntry& entry);
  void ReadDescriptor(QNEntry& entry);
  void WriteCopiedLocalHeader(QNEntry& entry);
  bool FinishCopiedLocalHeader(QNEntry& entry);
  void WriteBytes(const uint8_t* bytes, uint32_t length);
  // Writes the entry's data again, stored, when the option asks for it and
  // deflating did not make it smaller, or when it is a link's.
  void StoreIfNotSmaller(QNEntry& entry, int32_t dataStart);

  // The extra fields of the local header being written: chosen before the
  // data, so that rewriting the header after it cannot change its length.
  uint8_t localExtra[64];
  uint16_t localExtraLength;
  // The fixed part of the local header as PreCompress wrote it, and where
  // the entry's input stood when compressing began.
  uint8_t localHeader[30];
  int32_t inputStart;
};

#endif  // QUARNELITE_PKARCHIVE_H_
