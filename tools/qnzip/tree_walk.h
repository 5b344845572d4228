// The walk of create and append -r through a directory tree, as zip users
// expect it: hidden files are included, every directory is stored as a
// directory entry ahead of what it holds, and links to directories are followed (or,
// with -y, stored as links), with loops cut by device and inode. Whatever
// the walk cannot read or must leave out (an unreadable directory, a
// dangling link, a FIFO, socket or device, a loop) is named in a warning
// and counted, unless an exclusion asked for it to be left out.
//
// The walk hands every name it finds to the caller as it is: the names are
// taken literally, never expanded as patterns again.
#ifndef QNZIP_TREE_WALK_H_
#define QNZIP_TREE_WALK_H_

#include <functional>
#include <string>
#include <vector>

namespace qnzip {

struct TreeWalk {
  bool storeLinks = false;                   // -y: links are files, never followed
  const std::vector<std::string>* excluded;  // -x patterns, matched against stored names
  // Takes one name found; `directory` for a directory entry (its name ends
  // in '/'). False stops the walk (too many files, out of memory).
  std::function<bool(const std::string& name, bool directory)> add;
  int skipped = 0;                   // files and directories warned about
  std::vector<std::string> visited;  // directories walked, parents first
};

// Walks the directory `root`. False when `add` stopped the walk.
bool WalkTree(const std::string& root, TreeWalk& walk);

// The name as stored: '/' between directories, no leading "./".
std::string CleanName(const std::string& found);

// True when a -x pattern matches the stored name `name` (without the
// trailing '/' of a directory, and with it).
bool IsExcluded(const std::vector<std::string>& excluded, const std::string& name);

}  // namespace qnzip

#endif  // QNZIP_TREE_WALK_H_
