#include "tree_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "jobs.h"
#include "quarnelite/wildcard.h"

namespace qnzip {

namespace {

using Identity = std::pair<dev_t, ino_t>;

Identity IdentityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

// The names in a directory, sorted so that archives of one tree are alike;
// false, with errno set, when it cannot be read.
bool ReadNames(const std::string& path, std::vector<std::string>& names) {
  DIR* listing = opendir(path.c_str());
  if (listing == nullptr) return false;
  errno = 0;
  while (const dirent* found = readdir(listing)) {
    if (std::strcmp(found->d_name, ".") != 0 && std::strcmp(found->d_name, "..") != 0) {
      names.push_back(found->d_name);
    }
  }
  const int error = errno;
  closedir(listing);
  errno = error;
  if (error != 0) return false;
  std::sort(names.begin(), names.end());
  return true;
}

class Walker {
 public:
  explicit Walker(TreeWalk& walk) : walk(walk) {}

  // Walks the directory `path` of identity `self`; false when stopped.
  bool Directory(const std::string& path, const Identity& self) {
    std::vector<std::string> names;
    if (!ReadNames(path, names)) return Skip("%s: can't read the directory: " + Reason(), path);
    walk.visited.push_back(path);
    // Every directory is an entry of its own, ahead of what it holds, so
    // that extracting the archive makes it again with its mode and time.
    if (!CleanName(path).empty() && !walk.add(path + "/", true)) return false;
    ancestors.push_back(self);
    for (const std::string& name : names) {
      if (!Child(path == "/" ? "/" + name : path + "/" + name)) return false;
    }
    ancestors.pop_back();
    return true;
  }

 private:
  bool Child(const std::string& path) {
    if (IsExcluded(*walk.excluded, CleanName(path))) return true;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return Skip("%s: can't read: " + Reason(), path);
    // The library reads '\' in a file name as '/', so it would open another file.
    if (path.find('\\') != std::string::npos) {
      return Skip("%s: a name holding '\\', which qnzip reads as '/'; skipped", path);
    }
    if (S_ISLNK(info.st_mode)) {
      if (walk.storeLinks) return walk.add(path, false);
      if (stat(path.c_str(), &info) != 0) {
        return Skip("%s: a link to nothing (" + Reason() + "); skipped", path);
      }
    }
    if (S_ISREG(info.st_mode)) return walk.add(path, false);
    if (!S_ISDIR(info.st_mode)) return Skip(std::string("%s: ") + KindOf(info.st_mode) + "; skipped", path);
    const auto loop = std::find(ancestors.begin(), ancestors.end(), IdentityOf(info));
    if (loop != ancestors.end()) {
      return Skip("%s: a directory loop (it is one of the directories above it); skipped", path);
    }
    return Directory(path, IdentityOf(info));
  }

  // Warns about `path` (the format holds one %s) and goes on.
  bool Skip(const std::string& format, const std::string& path) {
    Warn(format.c_str(), path);
    ++walk.skipped;
    return true;
  }

  static std::string Reason() { return std::strerror(errno); }

  TreeWalk& walk;
  std::vector<Identity> ancestors;
};

}  // namespace

std::string CleanName(const std::string& found) {
  std::string name = found;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  while (name.compare(0, 2, "./") == 0) {
    name.erase(0, 2);
    while (!name.empty() && name[0] == '/')
      name.erase(0, 1);
  }
  if (name == ".") name.clear();
  return name;
}

bool IsExcluded(const std::vector<std::string>& excluded, const std::string& name) {
  std::string bare = name;
  while (bare.size() > 1 && bare.back() == '/')
    bare.pop_back();
  for (const std::string& pattern : excluded) {
    if (match(pattern.c_str(), bare.c_str()) || match(pattern.c_str(), (bare + "/").c_str())) {
      return true;
    }
  }
  return false;
}

bool WalkTree(const std::string& root, TreeWalk& walk) {
  struct stat info;
  if (stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
  std::string path = root;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  Walker walker(walk);
  return walker.Directory(path, IdentityOf(info));
}

}  // namespace qnzip
