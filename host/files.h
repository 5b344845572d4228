// The host file layer: the only way the library reaches the operating
// system's files and directories.
//
// Conventions for every function here:
// - Names may separate directories with '\' or '/'; '\' is turned into '/'
//   before the operating system sees the name. A two-character 'X:' prefix has
//   no meaning on this host and is passed on as part of the name. Names longer
//   than PATH_MAX fail with ENAMETOOLONG; a null name fails with EINVAL.
// - Results are 0 (or a count, a descriptor, a size) on success and the
//   negated errno value of the cause on failure (-ENOENT, -EACCES, -EEXIST...).
// - Descriptors are opened with O_CLOEXEC; new files get mode 0666 before the
//   process umask. Reads and writes are positioned: the caller keeps the file
//   position, so a failed or partial transfer never moves it.
// - Sizes and positions are 32-bit signed: no write reaches past 2 GiB - 1.
// - Nothing here allocates except the directory search.
#ifndef QUARNELITE_HOST_FILES_H_
#define QUARNELITE_HOST_FILES_H_

#include <climits>
#include <cstdint>
#include <ctime>

namespace qn {

// DOS attribute byte of a file, as directory searches and archives carry it.
const uint8_t kAttributeReadOnly = 0x01;
const uint8_t kAttributeHidden = 0x02;
const uint8_t kAttributeSystem = 0x04;
const uint8_t kAttributeDirectory = 0x10;
const uint8_t kAttributeArchive = 0x20;

// Opens an existing file for reading and writing; where that is refused with
// EACCES, EROFS or ETXTBSY, opens it for reading only. Returns the descriptor.
int OpenForUpdate(const char* name);

// Opens an existing file for reading only. Returns the descriptor.
int OpenForReading(const char* name);

// Creates a file for reading and writing only if no file of that name exists
// (-EEXIST otherwise). Returns the descriptor.
int CreateNewFile(const char* name);

// Creates a file for reading and writing, or truncates an existing one to
// length 0. Returns the descriptor.
int CreateOrTruncateFile(const char* name);

// Reads up to `count` bytes at `offset`, retrying after signals; fewer only at
// the end of the file. Returns the count read, 0 at the end of the file.
int32_t ReadAt(int fd, void* buffer, int32_t count, int32_t offset);

// Writes all `count` bytes at `offset`, retrying after signals and going on
// after short writes. Returns `count`. On failure returns the negated errno,
// and `*written` (when not null) tells how many bytes did reach the file. A
// write that would end past 2 GiB - 1 writes nothing and fails with -EFBIG.
int32_t WriteAt(int fd, const void* data, int32_t count, int32_t offset,
                int32_t* written = nullptr);

// Checks that the file can be positioned at `offset` (moves the descriptor's
// own offset there). Fails on pipes and FIFOs (-ESPIPE) and for negative
// offsets (-EINVAL). Returns 0.
int SeekFile(int fd, int32_t offset);

// Cuts the open file to `length` bytes (or extends it with zeros). Returns 0.
int TruncateFile(int fd, int32_t length);

// Closes the descriptor, which is released even when the close reports an
// error (data may then not have reached the file). Returns 0.
int CloseFile(int fd);

// The length of the open file, 64-bit so that files of 2 GiB or more show as
// such and the caller can refuse them.
int64_t FileLength(int fd);

// What makes a file the same file: two names name one file exactly when
// their identities are equal.
struct FileIdentity {
  uint64_t device;
  uint64_t inode;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// All that opening a file needs to know of it, from one call.
struct FileStatus {
  int64_t size;        // bytes; may be 2 GiB or more
  struct tm modified;  // last modification as local calendar fields
  uint8_t attributes;  // DOS attribute byte (kAttribute...)
  FileIdentity identity;
  uint32_t mode;            // type and permission bits, as st_mode
  int64_t modifiedSeconds;  // last modification, seconds since 1970 (UTC)
  int32_t modifiedNanoseconds;  // and the part of its second
};

// The type bits of a mode and the types the library tells apart.
const uint32_t kModeTypeMask = 0170000;
const uint32_t kModeDirectory = 0040000;
const uint32_t kModeRegular = 0100000;
const uint32_t kModeSymbolicLink = 0120000;
// Permission bits, and with them set-user-id, set-group-id and sticky.
const uint32_t kModePermissions = 0777;
const uint32_t kModeSpecialBits = 07000;

// The attribute byte: read-only when the owner has no write permission,
// hidden when the last name component begins with '.', system for anything
// neither a regular file nor a directory (FIFO, socket, device), directory
// from the file type, archive for regular files. Symbolic links count as the
// file they point to.

// Status of an open file. `name` (may be null) supplies the hidden bit.
int StatusOfOpenFile(int fd, const char* name, FileStatus* status);

// Status of the file of a name (following symbolic links).
int StatusOfName(const char* name, FileStatus* status);

// Status of a name itself: a symbolic link is reported as the link (mode
// kModeSymbolicLink, size the length of its target), not as its target.
int StatusOfLink(const char* name, FileStatus* status);

// Copies the target of the symbolic link `name` into `target` (`size` bytes
// of room) and ends it with a NUL. Returns the target's length; -ENAMETOOLONG
// when it does not fit.
int ReadLinkTarget(const char* name, char* target, int32_t size);

// The local calendar fields of a count of seconds since 1970 (UTC), for
// counts before 1970 and after 2038 too. Returns 0; -EOVERFLOW when the host
// cannot represent the count.
int LocalCalendarOf(int64_t seconds, struct tm* calendar);

// The attribute byte of the file of a name. Returns the byte (0 to 0x3F).
int GetAttributeByte(const char* name);

// Applies an attribute byte to the open file: only the read-only bit can be
// stored (read-only removes every write permission, writable restores the
// owner's); the other bits are ignored. Returns 0.
int SetAttributeByte(int fd, uint8_t attributes);

// Gives the open file the permission bits (read, write and execute for
// owner, group and others) of the file `model` names; the set-id and sticky
// bits are not copied. Returns 0.
int CopyPermissionBits(int fd, const char* model);

// Sets the open file's modification time from a DOS date and time word,
// read as local time (odd seconds cannot be stored). Returns 0; -EINVAL
// when the words name no time the host can represent.
int SetModificationTime(int fd, uint16_t dosDate, uint16_t dosTime);

// Seconds since 1970 (UTC) of a DOS date and time word read as local time,
// as SetModificationTime reads them; kNoSeconds when they name no time the
// host can represent.
const int64_t kNoSeconds = INT64_MIN;
int64_t SecondsOfDosTime(uint16_t dosDate, uint16_t dosTime);

// Makes the open file's data and length durable (fsync): they survive a
// power loss once this returns. Returns 0.
int SyncFile(int fd);

// Asks the system to start writing the open file's bytes [offset, offset +
// count) to the disk now, without waiting for them (sync_file_range), so
// that a SyncFile that follows has less left to wait for. Durability still
// comes from SyncFile alone. Returns 0, also where the system cannot start
// writeback early (nothing then changes).
int StartWriteback(int fd, int32_t offset, int32_t count);

// StartWriteback on a thread of its own for one open file, so that the
// thread writing the file goes on while the system queues the pages (about
// a tenth of a millisecond per 256 KB). Ranges handed over while the thread
// is busy are joined into one, which covers them all. Null when no thread
// could be started: the caller then starts writeback itself.
struct BackgroundWriteback;
BackgroundWriteback* StartBackgroundWriteback(int fd);
void QueueWriteback(BackgroundWriteback* writeback, int32_t offset, int32_t count);
// Waits for the range being started, if any, ends the thread and frees it; a
// range still waiting is left to the sync that follows. Before the file's
// descriptor is closed. Null is allowed.
void StopBackgroundWriteback(BackgroundWriteback* writeback);

// The same for the file of a name, through a descriptor of its own (the data
// of every descriptor of the file is made durable). Returns 0.
int SyncNamedFile(const char* name);

// Makes the entries of the directory that holds `name` durable (a file made,
// renamed or removed there), so that a power loss cannot bring back the old
// state. File systems that cannot sync a directory count as done. Returns 0.
int SyncDirectoryOf(const char* name);

// Locks of a whole open file, held by its open file description (the
// descriptor): a lock is released when the descriptor is closed, and a
// process's other descriptors of the file do not share it.
enum class FileLock { kNone, kShared, kExclusive };

// Sets the descriptor's lock to `lock` (kNone releases it; a held lock is
// changed in one step). Never waits: -EAGAIN when another descriptor holds a
// lock that conflicts; -EBADF for an exclusive lock on a descriptor opened
// for reading only. Returns 0.
int SetFileLock(int fd, FileLock lock);

// Writes `count` bytes as the whole content of the file `name` (made, or
// emptied when it exists) and makes them durable: the file is synced before
// it is closed, and its directory after. A file that could not be written
// whole is removed. Returns 0.
int WriteDurableFile(const char* name, const void* data, int32_t count);

// As WriteDurableFile, but only when no file of that name exists (-EEXIST
// otherwise: what stands there is never touched). The file is made without
// a name and given it once written and synced, so that a process that dies
// on the way leaves the whole file or none; where the file system cannot
// make unnamed files, it is made under its name. Returns 0.
int WriteNewDurableFile(const char* name, const void* data, int32_t count);

// Removes the file of a name and syncs its directory. Returns 0 (also when
// there was no such file: -ENOENT is answered only when the name's directory
// does not exist).
int RemoveFileDurably(const char* name);

// Makes `link` a second name of the file `existing` (a hard link; -EEXIST
// when the name is taken; -EPERM, -ENOTSUP or -EXDEV where the file system
// cannot). Returns 0.
int LinkFile(const char* existing, const char* link);

// Sets the open file's modification time to `seconds` since 1970 (UTC), to
// the second, for any count the host can represent. Returns 0.
int SetModificationSeconds(int fd, int64_t seconds);

// Gives the open file the permission bits of `mode` (with set-user-id,
// set-group-id and sticky only when `special` is true). Returns 0.
int SetPermissionBits(int fd, uint32_t mode, bool special);

// 0 when the file of a name may be opened for writing by this process (it
// is opened and closed, never created or truncated); else why not (-EACCES,
// -EROFS, -ETXTBSY, -ENOENT...).
int CheckWritable(const char* name);

// The system's text for a negated (or plain) errno value ("No space left on
// device"). The text stays valid at least until the next call.
const char* ErrorText(int error);

// Creates a file without a name, in the directory that holds `name`
// (O_TMPFILE): nothing of it stays on the disk when the process dies before
// it is linked. -EOPNOTSUPP where the file system (or the directory, when it
// does not exist) cannot make one. Returns the descriptor.
int CreateUnnamedFile(const char* name);

// Gives the unnamed file of `fd` the name `name`; a file that stood under
// the name is replaced (removed first: a moment without a file there).
// Returns 0.
int LinkUnnamedFile(int fd, const char* name);

// Renames `source` to `target`, replacing an existing file of that name.
int RenameFile(const char* source, const char* target);

// Renames `source` to `target` only when no file of that name exists
// (-EEXIST otherwise). Atomic where the file system offers it; elsewhere the
// target is tested first.
int RenameFileNoReplace(const char* source, const char* target);

// Removes the file of a name (never a directory). Returns 0.
int RemoveFile(const char* name);

// Makes one directory (mode 0777 before the umask). An existing directory or
// file of that name gives -EEXIST.
int CreateDirectory(const char* name);

// Creation confined to the current directory. A relative name is walked one
// component at a time: each directory on its path is opened relative to the
// one before with O_NOFOLLOW | O_DIRECTORY, and made (mode 0777 before the
// umask) where it is missing, so that a symbolic link anywhere on the path,
// planted before the walk or during it, is refused (-ELOOP) and never
// followed; a file where a directory belongs gives -ENOTDIR. Empty and '.'
// components are passed over. An absolute name, or one with a '..'
// component, fails with -EINVAL.

// Creates the file of a relative name beneath the current directory. A new
// file is made with O_CREAT | O_EXCL | O_NOFOLLOW. Where the name is taken
// (a file, a symbolic or a hard link) and `replacing` is given, the file is
// made without a name in the same directory and `*replacing` set: it takes
// the name only when LinkUnnamedFileBeneath gives it, so that the name shows
// the old file until then and the new one after, never neither. Without
// `replacing`, or where the file system cannot make unnamed files, what
// stands there is removed and the creation made again. No existing file is
// ever written through; a directory there gives -EISDIR (or -EPERM), a name
// ending in a separator -EISDIR. Returns the descriptor.
//
// The directories walked stay open for the next creation on the same
// thread (eight levels at most): one that the name still reaches, level by
// level from the current directory, under the same component and not
// through a link, is used again at the cost of one fstatat per level. One
// renamed away, replaced, swapped for a link, or left by a change of the
// current directory is walked anew, so a kept descriptor never receives a
// file its name no longer leads to. A thread keeps them until it ends or
// calls ForgetWalkedDirectories.
int CreateFileBeneath(const char* name, bool* replacing = nullptr);

// Closes the directories CreateFileBeneath keeps for the calling thread, so
// that a finished job holds none open (a disk could not be unmounted), and
// forgets which directories the job swept of leftover temporary names.
void ForgetWalkedDirectories();

// Forgets them when it goes out of scope: the length of one job.
struct WalkedDirectoriesOfJob {
  WalkedDirectoriesOfJob() = default;
  ~WalkedDirectoriesOfJob() { ForgetWalkedDirectories(); }
  WalkedDirectoriesOfJob(const WalkedDirectoriesOfJob&) = delete;
  WalkedDirectoriesOfJob& operator=(const WalkedDirectoriesOfJob&) = delete;
};

// A file without a name (O_TMPFILE) for the relative name `name` beneath the
// current directory, made in the directory its path leads to, or in the
// deepest one of them that exists: nothing is made, and a link on the path
// is refused (-ELOOP), never followed. Nothing of it stays on the disk
// unless LinkUnnamedFileBeneath names it. The name is refused as
// CreateFileBeneath refuses it; -EOPNOTSUPP where the file system cannot
// make unnamed files. The walk keeps its directories as CreateFileBeneath's
// does. Returns the descriptor.
int CreateUnnamedFileBeneath(const char* name);

// Gives the unnamed file of `fd` the relative name `name` beneath the
// current directory, reached as CreateFileBeneath reaches it (directories
// made, no link followed). What stood under the last component (a file, a
// symbolic or a hard link) is replaced in one step, never written through:
// the file is synced (fsync), linked under a temporary name
// ".qn-replace-PID-N" in the same directory and renamed over it. A kill
// between the link and the rename leaves that name behind; the next job
// that makes a name in that directory (this or CreateFileBeneath, once per
// directory and job) removes those of processes that are gone. A directory
// there gives -EISDIR (or -EPERM), a directory of the name on another file
// system than the file -EXDEV. Returns 0. With `kept`, a name that already
// stands for the file `kept` names (links followed, as SameFile compares)
// is left as it is, and so is the unnamed file: returns 1. With `replaced`
// (which holds -1), what is replaced is first opened without being followed
// (O_PATH) and its descriptor left there, whatever the result, for the
// caller to close: the last close of a replaced file frees its blocks,
// which another thread can then wait for. With `synced`, the caller has
// synced the file since its last write, and it is not synced again.
int LinkUnnamedFileBeneath(int fd, const char* name, const char* kept = nullptr,
                           int* replaced = nullptr, bool synced = false);

// Marks: small named values kept on a file itself (user extended
// attributes), which every name and link of the file shares and a rename
// keeps. -ENOTSUP where the file system keeps none.

// Reads the mark `key` of the open file into `value` (`size` bytes of room)
// and ends it with a NUL. Returns its length; -ENODATA when the file has no
// such mark, -ERANGE when it does not fit.
int ReadFileMark(int fd, const char* key, char* value, int32_t size);

// Sets the mark `key` of the open file to the text `value` (durable once the
// file is synced). A change of a file for KillAtChangeForTesting. Returns 0.
int WriteFileMark(int fd, const char* key, const char* value);

// The absolute name of the file of `name`, with every symbolic link, '.' and
// '..' resolved (realpath). Returns 0.
int RealPathOf(const char* name, char (&path)[PATH_MAX]);

// How many descriptors this process may hold open at once (the soft limit).
int OpenDescriptorLimit();

// Makes the symbolic link `name` (relative, beneath the current directory as
// CreateFileBeneath walks it) pointing to `target`; what stood under its last
// component (a file or a link, never a directory) is replaced by a rename
// from a temporary name, as LinkUnnamedFileBeneath replaces it. An absolute
// name is made by name, replacing a file or link there. Returns 0.
int CreateLinkBeneath(const char* name, const char* target);

// Gives the directory of a relative name beneath the current directory the
// permission bits of `mode` (special bits only with `special`; a mode of 0
// keeps the bits it has) and, unless `seconds` is kNoSeconds, that
// modification time. The directory is opened through the walk without
// following a link. Returns 0.
int SetDirectoryModeBeneath(const char* name, uint32_t mode, bool special, int64_t seconds);

// Removes the file of a relative name beneath the current directory: the
// walk makes nothing and follows no link (-ELOOP), and the last component is
// unlinked in the directory reached, so a link planted on the path can never
// lead the removal elsewhere. -ENOENT when a directory on the path is
// missing. Returns 0.
int RemoveFileBeneath(const char* name);

// Makes every directory of a relative name beneath the current directory,
// the last component too; directories that exist are taken as they are.
// Returns 0.
int MakeDirectoriesBeneath(const char* name);

// 1 when both names name the same file (device and inode, following
// symbolic links), 0 when they name different files; fails when either
// cannot be asked (-ENOENT when it does not exist).
int SameFile(const char* first, const char* second);

// Directory search. A search pattern is a directory part, up to the last
// separator, and a file-name pattern matched by the DOS rules, case-
// sensitively: '?' is any one character, '*' any run, and a pattern ending in
// ".*" also matches the names without a dot ('*.*' matches every name).
// Matches come in byte order of their names. The mask says which kinds of
// entries beyond ordinary files are wanted: an entry that is hidden, system or
// a directory is reported only when the mask holds that bit (0: ordinary
// files only; 0x10: ordinary files and directories, '.' and '..' included).
// A pattern that itself begins with '.' also reports hidden entries. A link to
// a directory is never reported as a directory (it counts as system), so
// that a traversal cannot loop.
//
// A file-name pattern without '*' and '?' can match only the name it spells:
// that name is looked up (one lstat, and a stat for a link) instead of
// reading the directory, with the same report. Two things only a listing
// would tell are not asked: a directory that may be searched but not read
// still gives up a named file, and a file system that folds case finds the
// name in any case (it is reported as given).
struct FindSearch;  // the search state; the host layer's own

struct FindRecord {
  uint8_t attributes;  // attribute byte of the entry last found
  const char* name;    // its name, full length; valid until the next call
  FindSearch* search;
};

// A record for searches, or null when memory runs out. Its name starts "".
FindRecord* NewFindRecord();

// Releases the record and any search it holds; null is allowed.
void DeleteFindRecord(FindRecord* record);

// Starts a search (ending any earlier one of the record) and reports its
// first match in the record. Returns 0; -ENOENT when nothing matches or the
// directory does not exist; -ENOMEM and other errors of reading the directory
// (for a looked-up name, those of reaching it: -ENOTDIR, -EACCES, -ELOOP).
int FindFirst(const char* pattern, uint8_t mask, FindRecord* record);

// Reports the next match of the record's search. Returns 0, or -ENOENT when
// there is none (also without a search).
int FindNext(FindRecord* record);

// Test hook for crash tests: the `count`-th call from now on that changes a
// file (a write, a cut, a sync, a rename, a link, a removal, a create, a
// mark) kills the process with SIGKILL; a write first writes half of its
// bytes, so that the kill leaves it torn. 0 turns the hook off.
void KillAtChangeForTesting(int64_t count);

// For tests: with `force` set, literal patterns too are answered by reading
// the directory, so that both ways can be compared on one tree.
void ForceDirectoryScan(bool force);

}  // namespace qn

#endif  // QUARNELITE_HOST_FILES_H_
