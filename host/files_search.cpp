// The directory search on POSIX: the names of one directory that match a
// file-name pattern by the DOS wildcard rules, sorted, with their kinds
// judged as the search reaches them; a pattern without wildcards looks up
// its one name instead.
#include "host/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/allocator.h"
#include "host/files_internal.h"

namespace qn {

// The names of one directory that match the file-name pattern, sorted; the
// kinds of entries (which need a stat each) are judged one by one as
// FindNext reaches them.
struct FindSearch {
  char* directory;  // host form, ending in '/', or "" for the current directory
  size_t directoryLength;
  char* names;  // the matching names, each with its terminator
  size_t namesSize;
  size_t namesCapacity;
  size_t* starts;  // offsets of the names in `names`, in byte order after sorting
  size_t count;
  size_t capacity;
  size_t next;
  uint8_t mask;
  bool showHidden;
};

namespace {

// '*' any run, '?' any one character, everything else itself; `pattern` ends
// at `patternEnd`. One backtracking point is enough for '*': a later star
// supersedes an earlier one.
bool WildMatch(const char* pattern, const char* patternEnd, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (pattern < patternEnd && *pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (pattern < patternEnd && (*pattern == '?' || *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (pattern < patternEnd && *pattern == '*')
    ++pattern;
  return pattern == patternEnd;
}

// The DOS rule on top: a name without a dot has an empty extension, which a
// trailing ".*" matches ('*.*' matches every name, 'README.*' matches 'README').
bool DosMatch(const char* pattern, const char* name) {
  const size_t length = std::strlen(pattern);
  if (WildMatch(pattern, pattern + length, name)) return true;
  return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
         !std::strchr(name, '.') && WildMatch(pattern, pattern + length - 2, name);
}

void EndSearch(FindRecord* record) {
  FindSearch* search = record->search;
  record->search = nullptr;
  record->name = "";
  record->attributes = 0;
  if (!search) return;
  Free(search->directory);
  Free(search->names);
  Free(search->starts);
  Free(search);
}

bool AddName(FindSearch* search, const char* name) {
  const size_t size = std::strlen(name) + 1;
  if (search->namesSize + size > search->namesCapacity) {
    const size_t capacity = std::max(search->namesCapacity * 2, search->namesSize + size + 256);
    char* grown = static_cast<char*>(Reallocate(search->names, capacity));
    if (!grown) return false;
    search->names = grown;
    search->namesCapacity = capacity;
  }
  if (search->count == search->capacity) {
    const size_t capacity = std::max<size_t>(search->capacity * 2, 32);
    size_t* grown = static_cast<size_t*>(Reallocate(search->starts, capacity * sizeof(size_t)));
    if (!grown) return false;
    search->starts = grown;
    search->capacity = capacity;
  }
  std::memcpy(search->names + search->namesSize, name, size);
  search->starts[search->count++] = search->namesSize;
  search->namesSize += size;
  return true;
}

// Reads the matching names of the directory into the search.
int CollectNames(FindSearch* search, const char* filePattern) {
  DIR* directory = opendir(search->directoryLength ? search->directory : ".");
  if (!directory) return Failure();
  int result = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(directory);
    if (!entry) {
      if (errno != 0) result = Failure();
      break;
    }
    if (DosMatch(filePattern, entry->d_name) && !AddName(search, entry->d_name)) {
      result = -ENOMEM;
      break;
    }
  }
  closedir(directory);
  if (result < 0) return result;
  const char* names = search->names;
  std::sort(search->starts, search->starts + search->count, [names](size_t a, size_t b) {
    return std::strcmp(names + a, names + b) < 0;  // strcmp compares bytes as unsigned
  });
  return 0;
}

// The attribute byte of a found entry. A link to a directory counts as
// system, so that no search reports it as a directory; a dangling link too.
// Returns 0, or the negated errno of a name that cannot be looked up.
int FoundAttributes(const FindSearch* search, const char* name, uint8_t* attributes) {
  char path[PATH_MAX];
  const size_t length = std::strlen(name);
  if (search->directoryLength + length >= sizeof path) return -ENAMETOOLONG;
  std::memcpy(path, search->directory, search->directoryLength);
  std::memcpy(path + search->directoryLength, name, length + 1);
  struct stat info;
  if (lstat(path, &info) != 0) return Failure();
  if (S_ISLNK(info.st_mode)) {
    struct stat target;
    if (stat(path, &target) != 0 || S_ISDIR(target.st_mode)) {
      *attributes =
          static_cast<uint8_t>(kAttributeSystem | (NameIsHidden(name) ? kAttributeHidden : 0));
      return 0;
    }
    info = target;
  }
  *attributes = AttributesOf(info, name);
  return 0;
}

bool Wanted(const FindSearch* search, uint8_t attributes) {
  uint8_t kinds = attributes & (kAttributeHidden | kAttributeSystem | kAttributeDirectory);
  if (search->showHidden) kinds &= static_cast<uint8_t>(~kAttributeHidden);
  return (kinds & ~search->mask) == 0;
}

std::atomic<bool> scanForced(false);

// Only '*' and '?' are wildcards here ('[' is an ordinary character), so a
// pattern without them matches no name but the one it spells.
bool IsLiteral(const char* filePattern) {
  return filePattern[0] != '\0' && !std::strpbrk(filePattern, "*?") && !scanForced.load();
}

// A literal pattern is answered by looking up its one name instead of reading
// the directory: the cost of a search then no longer grows with the size of
// the directory. The name is kept in the search, as a scan would keep it.
int FindLiteral(FindRecord* record, const char* name) {
  FindSearch* search = record->search;
  if (!AddName(search, name)) return -ENOMEM;
  search->next = search->count;
  uint8_t attributes = 0;
  const int found = FoundAttributes(search, search->names, &attributes);
  // A component too long for any directory is a name no directory holds.
  if (found == -ENAMETOOLONG) return -ENOENT;
  if (found < 0) return found;
  if (!Wanted(search, attributes)) return -ENOENT;
  record->attributes = attributes;
  record->name = search->names;
  return 0;
}

}  // namespace

FindRecord* NewFindRecord() {
  FindRecord* record = static_cast<FindRecord*>(Allocate(sizeof(FindRecord)));
  if (!record) return nullptr;
  record->attributes = 0;
  record->name = "";
  record->search = nullptr;
  return record;
}

void DeleteFindRecord(FindRecord* record) {
  if (!record) return;
  EndSearch(record);
  Free(record);
}

int FindFirst(const char* pattern, uint8_t mask, FindRecord* record) {
  if (!record) return -EINVAL;
  EndSearch(record);
  HostName host(pattern);
  if (host.error()) return host.error();
  const char* text = host.text();
  const char* lastSeparator = std::strrchr(text, '/');
  const size_t directoryLength = lastSeparator ? static_cast<size_t>(lastSeparator - text) + 1 : 0;

  FindSearch* search = static_cast<FindSearch*>(Allocate(sizeof(FindSearch)));
  if (!search) return -ENOMEM;
  std::memset(search, 0, sizeof *search);
  record->search = search;
  search->directory = DuplicateText(text, directoryLength + 1);
  if (!search->directory) {
    EndSearch(record);
    return -ENOMEM;
  }
  search->directory[directoryLength] = '\0';
  search->directoryLength = directoryLength;
  search->mask = mask;
  const char* filePattern = text + directoryLength;
  search->showHidden = filePattern[0] == '.';

  const bool literal = IsLiteral(filePattern);
  const int result = literal ? FindLiteral(record, filePattern) : CollectNames(search, filePattern);
  if (result < 0) {
    EndSearch(record);
    return result;
  }
  return literal ? 0 : FindNext(record);
}

void ForceDirectoryScan(bool force) {
  scanForced.store(force);
}

int FindNext(FindRecord* record) {
  if (!record || !record->search) return -ENOENT;
  FindSearch* search = record->search;
  while (search->next < search->count) {
    const char* name = search->names + search->starts[search->next++];
    uint8_t attributes = 0;
    // A name that cannot be looked up has gone since the directory was read.
    if (FoundAttributes(search, name, &attributes) < 0 || !Wanted(search, attributes)) continue;
    record->attributes = attributes;
    record->name = name;
    return 0;
  }
  record->name = "";
  record->attributes = 0;
  return -ENOENT;
}

}  // namespace qn
