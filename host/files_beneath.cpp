// Files made, linked, changed and removed beneath the current directory:
// each name is walked one directory at a time without following a link, so
// that a link planted on the path, before the walk or during it, is refused
// and never followed; the directories walked stay open per thread for the
// next name.
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/files_internal.h"

namespace qn {

namespace {

// Another process may put something under a name between a try and the
// next, and is outlasted a few times.
const int kReplaceAttempts = 4;

typedef char Component[NAME_MAX + 1];

// Copies the next non-empty component of `*rest` into `component` and moves
// `*rest` past it and its separators. Returns 1 with a component, 0 at the
// end of the name, -ENAMETOOLONG for a component no directory can hold.
int NextComponent(const char** rest, Component component) {
  const char* start = *rest;
  while (*start == '/')
    ++start;
  const char* end = start;
  while (*end != '\0' && *end != '/')
    ++end;
  const size_t length = static_cast<size_t>(end - start);
  if (length > NAME_MAX) return -ENAMETOOLONG;
  std::memcpy(component, start, length);
  component[length] = '\0';
  while (*end == '/')
    ++end;
  *rest = end;
  return length > 0 ? 1 : 0;
}

// Checked before the walk, so that a refused name makes no directory.
bool ClimbsOut(const char* name) {
  for (const char* start = name; *start != '\0';) {
    const char* end = std::strchr(start, '/');
    if (!end) end = start + std::strlen(start);
    if (end - start == 2 && start[0] == '.' && start[1] == '.') return true;
    start = *end == '/' ? end + 1 : end;
  }
  return false;
}

bool IsLinkAt(int directory, const char* component) {
  struct stat info;
  return fstatat(directory, component, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// What a walk does at a directory that is missing: makes it, fails with
// -ENOENT, or stops and answers the one before it.
enum class Missing { kMake, kFail, kStop };

// Opens the directory `component` of `parent` without following a link,
// making it first where it is missing (when `make` is set). Returns an
// O_PATH descriptor.
int OpenDirectoryStep(int parent, const char* component, bool make) {
  const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, component, flags);
  if (fd < 0 && errno == ENOENT && make) {
    if (mkdirat(parent, component, kNewDirectoryMode) != 0 && errno != EEXIST) return Failure();
    fd = openat(parent, component, flags);
  }
  if (fd >= 0) return fd;
  // O_NOFOLLOW with O_DIRECTORY answers a link with ENOTDIR, as for a file.
  if (errno == ENOTDIR && IsLinkAt(parent, component)) return -ELOOP;
  return Failure();
}

// Walks the directories of `name` (host form) from the current directory and
// returns a descriptor of the last one reached. With `last` the final
// component is left out of the walk and copied there ("" for an empty name;
// left as it is when the walk stops at a missing directory).
int WalkBeneath(const char* name, Component last, Missing missing = Missing::kMake) {
  if (name[0] == '/' || ClimbsOut(name)) return -EINVAL;
  int directory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return Failure();
  Component component;
  const char* rest = name;
  int found = NextComponent(&rest, component);
  while (found > 0) {
    if (last && *rest == '\0') break;
    const int next = OpenDirectoryStep(directory, component, missing == Missing::kMake);
    if (next == -ENOENT && missing == Missing::kStop) return directory;
    close(directory);
    if (next < 0) return next;
    directory = next;
    found = NextComponent(&rest, component);
  }
  if (found < 0) {
    close(directory);
    return found;
  }
  if (last) std::memcpy(last, component, sizeof(Component));
  return directory;
}

// The directories walked for the last file created beneath the current
// directory on this thread, one descriptor per level with the identity it
// had when opened. A level is taken again only when its parent still holds,
// under the same component and not as a link, that very directory: one
// fstatat per level instead of an openat and a close, and what a name
// reaches is what a fresh walk would reach at that moment (a directory
// renamed away, or swapped for a link, is passed over and walked anew).
class WalkedDirectories {
 public:
  ~WalkedDirectories() { Forget(0); }

  void Forget(int level) {
    while (count > level)
      close(fds[--count]);
  }

  // The descriptor of the directory at `level` below `parent` named
  // `component`, opened (and made, with `make`) where the one kept is gone.
  // The descriptor stays the cache's.
  int Step(int level, int parent, const char* component, bool make) {
    if (level < count && std::strcmp(names[level], component) == 0 && StillAt(level, parent)) {
      return fds[level];
    }
    Forget(level);
    const int fd = OpenDirectoryStep(parent, component, make);
    if (fd < 0) return fd;
    struct stat info;
    if (fstat(fd, &info) != 0) {
      const int error = Failure();
      close(fd);
      return error;
    }
    std::memcpy(names[level], component, sizeof(Component));
    fds[level] = fd;
    visited[level] = false;
    devices[level] = info.st_dev;
    inodes[level] = info.st_ino;
    count = level + 1;
    return fd;
  }

  // True the first time it is asked of the directory `fd` since it was
  // walked to (a kept level), or since the job began (AT_FDCWD); true for
  // a directory not kept.
  bool FirstVisit(int fd) {
    bool* flag = fd == AT_FDCWD ? &currentVisited : nullptr;
    for (int level = 0; level < count && flag == nullptr; ++level) {
      if (fds[level] == fd) flag = &visited[level];
    }
    if (flag == nullptr) return true;
    const bool first = !*flag;
    *flag = true;
    return first;
  }

  void ForgetAll() {
    Forget(0);
    currentVisited = false;
  }

  static const int kLevels = 8;

 private:
  bool StillAt(int level, int parent) const {
    struct stat info;
    return fstatat(parent, names[level], &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode) && info.st_dev == devices[level] && info.st_ino == inodes[level];
  }

  int count = 0;
  bool currentVisited = false;
  bool visited[kLevels];
  Component names[kLevels];
  int fds[kLevels];
  dev_t devices[kLevels];
  ino_t inodes[kLevels];
};

thread_local WalkedDirectories walked;

// WalkBeneath with a final component, through the directories kept for
// this thread: sets `*directory` to the one reached (AT_FDCWD for a name
// without a directory part), and `*owned` when it is the caller's to close
// (a name deeper than the levels kept). Returns 0.
int WalkBeneathKept(const char* name, Component last, int* directory, bool* owned,
                    Missing missing = Missing::kMake) {
  *owned = false;
  if (name[0] == '/' || ClimbsOut(name)) return -EINVAL;
  int reached = AT_FDCWD;
  int level = 0;
  Component component;
  const char* rest = name;
  int found = NextComponent(&rest, component);
  while (found > 0 && *rest != '\0') {
    if (level == WalkedDirectories::kLevels) {
      reached = WalkBeneath(name, last, missing);
      if (reached < 0) return reached;
      *directory = reached;
      *owned = true;
      return 0;
    }
    const int next = walked.Step(level++, reached, component, missing == Missing::kMake);
    if (next == -ENOENT && missing == Missing::kStop) break;
    if (next < 0) return next;
    reached = next;
    found = NextComponent(&rest, component);
  }
  if (found < 0) return found;
  std::memcpy(last, component, sizeof(Component));
  *directory = reached;
  return 0;
}

// A file without a name in `directory` (O_TMPFILE); -EOPNOTSUPP where the
// kernel or the file system cannot make one.
int OpenUnnamedIn(int directory) {
  int fd;
  do {
    fd = openat(directory, ".", O_TMPFILE | O_RDWR | kOpenFlags, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  // EISDIR and EINVAL: a kernel or file system that knows no O_TMPFILE.
  if (fd >= 0) return fd;
  return errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP ? -EOPNOTSUPP : Failure();
}

// The new file for a name something already stands under: a file without a
// name in the same directory, which takes the name only once it is whole
// (ReplaceWithDescriptorAt). A directory standing there is refused as its
// removal would be.
int OpenReplacementAt(int directory, const char* component) {
  struct stat standing;
  if (fstatat(directory, component, &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(standing.st_mode)) {
    return -EISDIR;
  }
  return OpenUnnamedIn(directory);
}

// Creation is tried first: only a name already taken costs more. With
// `replacing`, a name taken gets a file without a name to be renamed over
// it later (and `*replacing` is set); without, or where no such file can be
// made, what stands there is removed and the file made under the name.
int ReplaceFileAt(int directory, const char* component, bool* replacing) {
  if (component[0] == '\0') return -ENOENT;
  if (IsDotOrDotDot(component, std::strlen(component))) return -EISDIR;
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    const int fd = openat(directory, component, flags, kNewFileMode);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EEXIST) return Failure();
    if (replacing != nullptr) {
      const int unnamed = OpenReplacementAt(directory, component);
      if (unnamed >= 0) *replacing = true;
      if (unnamed != -EOPNOTSUPP) return unnamed;
    }
    if (unlinkat(directory, component, 0) != 0 && errno != ENOENT) return Failure();
  }
  return -EEXIST;
}

// A file takes over a name through a temporary name beside it (see
// RenameDescriptorOver): ".qn-replace-PID-N". A kill between the link and
// the rename leaves one behind, holding the new file while the old one
// still has its name; the next job that makes a name in that directory
// removes those whose process is gone.
const char kReplacementPrefix[] = ".qn-replace-";

// The directories swept in the current job on this thread (a ring: a job
// making names in more directories may sweep one again).
class SweptDirectories {
 public:
  // True when `directory` was swept before (or cannot be told apart); else
  // remembers it.
  bool Seen(int directory) {
    struct stat info;
    if (fstatat(directory, ".", &info, 0) != 0) return true;
    for (int i = 0; i < count; ++i) {
      if (devices[i] == info.st_dev && inodes[i] == info.st_ino) return true;
    }
    const int slot = next++ % kKept;
    devices[slot] = info.st_dev;
    inodes[slot] = info.st_ino;
    if (count < kKept) ++count;
    return false;
  }
  void Forget() { count = next = 0; }

 private:
  static const int kKept = 32;
  int count = 0;
  int next = 0;
  dev_t devices[kKept];
  ino_t inodes[kKept];
};

thread_local SweptDirectories swept;

// The process a temporary name was made by, or 0 when it is no such name.
long ReplacementOwner(const char* component) {
  const size_t prefix = sizeof kReplacementPrefix - 1;
  if (std::strncmp(component, kReplacementPrefix, prefix) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(component + prefix, &end, 10);
  return pid > 0 && end != nullptr && *end == '-' ? pid : 0;
}

bool ProcessIsGone(long pid) {
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes the temporary names of dead processes from `directory`: files and
// symbolic links, never followed. Nothing is said of a failure, which
// leaves them for the next sweep.
void SweepLeftoverReplacements(int directory) {
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(listing)) {
    const long owner = ReplacementOwner(entry->d_name);
    if (owner == 0 || owner == static_cast<long>(getpid()) || !ProcessIsGone(owner)) continue;
    struct stat leftover;
    if (fstatat(fd, entry->d_name, &leftover, AT_SYMLINK_NOFOLLOW) == 0 &&
        (S_ISREG(leftover.st_mode) || S_ISLNK(leftover.st_mode))) {
      unlinkat(fd, entry->d_name, 0);
    }
  }
  closedir(listing);
}

std::atomic<unsigned> replacementsMade{0};

// Makes what is to replace `component` of `directory` under a temporary
// name with `make(name)` (0 or a negated errno) and renames it over
// whatever stands there: the name changes in one step for anyone looking.
// Returns 0.
template <class Make>
int RenameIntoPlace(int directory, const char* component, Make make) {
  char temporary[48];
  int made = -EEXIST;
  for (int attempt = 0; attempt < kReplaceAttempts && made == -EEXIST; ++attempt) {
    std::snprintf(temporary, sizeof temporary, "%s%ld-%u", kReplacementPrefix,
                  static_cast<long>(getpid()), replacementsMade.fetch_add(1));
    made = make(temporary);
  }
  if (made < 0) return made;
  CountChange();
  if (renameat(directory, temporary, directory, component) == 0) return 0;
  const int error = Failure();
  unlinkat(directory, temporary, 0);
  return error;
}

// Makes the file of `fd` the one `component` of `directory` names: synced
// first (unless `synced`), so that a power loss cannot leave an empty file
// where the old one stood, then renamed into place. Returns 0.
int RenameDescriptorOver(int fd, int directory, const char* component, bool synced) {
  if (!synced) {
    if (const int failed = SyncFile(fd)) return failed;
  }
  return RenameIntoPlace(directory, component, [fd, directory](const char* temporary) {
    return LinkDescriptor(fd, directory, temporary);
  });
}

// A job sweeps each directory it makes names in once, when its walk first
// reaches it: a kept level costs nothing more after that, and one walked to
// anew (or not kept) one fstatat to find it swept already.
void SweepOnce(int directory) {
  if (walked.FirstVisit(directory) && !swept.Seen(directory)) {
    SweepLeftoverReplacements(directory);
  }
}

}  // namespace

void ForgetWalkedDirectories() {
  walked.ForgetAll();
  swept.Forget();
}

namespace {

// Runs `act(directory, last)` on the file a relative name names, its
// directories walked beneath the current one (made where missing, never
// followed through links); a name ending in '/' names no file.
template <class Act>
int AtFileBeneath(const char* name, Act act) {
  HostName host(name);
  if (host.error()) return host.error();
  const size_t length = std::strlen(host.text());
  if (length > 0 && host.text()[length - 1] == '/') return -EISDIR;
  Component last;
  int directory = AT_FDCWD;
  bool owned = false;
  const int walk = WalkBeneathKept(host.text(), last, &directory, &owned);
  if (walk < 0) return walk;
  SweepOnce(directory);
  const int result = act(directory, last);
  if (owned) close(directory);
  return result;
}

}  // namespace

int CreateFileBeneath(const char* name, bool* replacing) {
  if (replacing != nullptr) *replacing = false;
  return AtFileBeneath(name, [replacing](int directory, const char* last) {
    return ReplaceFileAt(directory, last, replacing);
  });
}

namespace {

// The last component of a host name as a file's name: "" for an empty name
// and -EISDIR for one that names a directory ("a/", ".", "..").
int CheckFileComponent(const char* text) {
  const char* slash = std::strrchr(text, '/');
  const char* last = slash ? slash + 1 : text;
  if (slash && last[0] == '\0') return -EISDIR;
  if (text[0] == '\0') return -ENOENT;
  return IsDotOrDotDot(last, std::strlen(last)) ? -EISDIR : 0;
}

// True when `component` of `directory`, links followed, is the file `kept`
// names.
bool StandsFor(int directory, const char* component, const char* kept) {
  struct stat standing;
  struct stat keptInfo;
  return fstatat(directory, component, &standing, 0) == 0 && StatName(kept, &keptInfo) == 0 &&
         standing.st_dev == keptInfo.st_dev && standing.st_ino == keptInfo.st_ino;
}

// Names the unnamed file of `fd` `component` in `directory`. Whatever file
// or link stood there is replaced by a rename, never written through and
// never missing, unless it is `kept`'s file (returns 1). A new name costs
// the link alone.
int ReplaceWithDescriptorAt(int fd, int directory, const char* component, const char* kept,
                            int* replaced, bool synced) {
  if (component[0] == '\0') return -ENOENT;
  if (IsDotOrDotDot(component, std::strlen(component))) return -EISDIR;
  CountChange();
  const int result = LinkDescriptor(fd, directory, component);
  if (result != -EEXIST) return result;
  if (kept != nullptr && StandsFor(directory, component, kept)) return 1;
  if (replaced != nullptr && *replaced == -1) {
    *replaced = openat(directory, component, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  return RenameDescriptorOver(fd, directory, component, synced);
}

}  // namespace

int CreateUnnamedFileBeneath(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  if (int refused = CheckFileComponent(host.text())) return refused;
  Component last;
  int directory = AT_FDCWD;
  bool owned = false;
  const int walk = WalkBeneathKept(host.text(), last, &directory, &owned, Missing::kStop);
  if (walk < 0) return walk;
  const int fd = OpenUnnamedIn(directory);
  if (owned) close(directory);
  return fd;
}

int LinkUnnamedFileBeneath(int fd, const char* name, const char* kept, int* replaced, bool synced) {
  return AtFileBeneath(name, [&](int directory, const char* last) {
    return ReplaceWithDescriptorAt(fd, directory, last, kept, replaced, synced);
  });
}

namespace {

// Replaces whatever file or link stands under `component` of `directory`
// with a symbolic link to `target`, by a rename: the name never stands for
// nothing.
int ReplaceLinkAt(int directory, const char* component, const char* target) {
  if (component[0] == '\0') return -ENOENT;
  if (IsDotOrDotDot(component, std::strlen(component))) return -EISDIR;
  CountChange();
  if (symlinkat(target, directory, component) == 0) return 0;
  if (errno != EEXIST) return Failure();
  return RenameIntoPlace(directory, component, [directory, target](const char* temporary) {
    return symlinkat(target, directory, temporary) == 0 ? 0 : Failure();
  });
}

}  // namespace

int CreateLinkBeneath(const char* name, const char* target) {
  HostName host(name);
  if (host.error()) return host.error();
  if (!target || target[0] == '\0') return -EINVAL;
  const size_t length = std::strlen(host.text());
  if (length > 0 && host.text()[length - 1] == '/') return -EISDIR;
  if (host.text()[0] == '/') {
    char parent[PATH_MAX];
    if (int error = DirectoryHolding(host.text(), parent)) return error;
    const int directory = open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return Failure();
    const int result = ReplaceLinkAt(directory, std::strrchr(host.text(), '/') + 1, target);
    close(directory);
    return result;
  }
  Component last;
  const int directory = WalkBeneath(host.text(), last);
  if (directory < 0) return directory;
  const int result = ReplaceLinkAt(directory, last, target);
  close(directory);
  return result;
}

int RemoveFileBeneath(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  Component last;
  const int directory = WalkBeneath(host.text(), last, Missing::kFail);
  if (directory < 0) return directory;
  int result = last[0] == '\0' ? -EISDIR : 0;
  if (result == 0) {
    CountChange();
    if (unlinkat(directory, last, 0) != 0) result = Failure();
  }
  close(directory);
  return result;
}

int SetDirectoryModeBeneath(const char* name, uint32_t mode, bool special, int64_t seconds) {
  HostName host(name);
  if (host.error()) return host.error();
  Component last;
  const int parent = WalkBeneath(host.text(), last);
  if (parent < 0) return parent;
  const int fd = last[0] == '\0'
                     ? dup(parent)
                     : openat(parent, last, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int opened = fd < 0 ? Failure() : 0;
  close(parent);
  if (opened < 0) return opened;
  int result = mode != 0 ? SetPermissionBits(fd, mode, special) : 0;
  if (result == 0 && seconds != kNoSeconds) result = SetModificationSeconds(fd, seconds);
  close(fd);
  return result;
}

int MakeDirectoriesBeneath(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  const int directory = WalkBeneath(host.text(), nullptr);
  if (directory < 0) return directory;
  close(directory);
  return 0;
}

}  // namespace qn
