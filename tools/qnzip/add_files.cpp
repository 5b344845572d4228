// The files the operands of create and append name become entries: a file,
// a directory tree with -r, or the files a wildcard matches (with -r, the
// files and trees it matches), less those the exclusions match, those that
// cannot be read as files and the archive's own file.
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "create_append.h"
#include "jobs.h"
#include "output.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/expander.h"
#include "storage_objects.h"
#include "tree_walk.h"

namespace qnzip {

QNToolKit CompressTools(int level, int16_t workers) {
  LargeBufferFile file("");
  QNCopyCompressor copy;
  if (level == 0) return QNToolKit(copy) + file;
  const int16_t deflateLevel = static_cast<int16_t>(level);
  QNPkCompressor single(deflateLevel, 15, 8);
  QNPkParallelCompressor parallel(deflateLevel, 15, 8, workers,
                                  QNArchive::kLargestParallelEntry + 1);
  QNToolKit tools = workers > 1 ? QNToolKit(parallel) : QNToolKit(single);
  tools + copy + file;
  return tools;
}

namespace {

// The engine a level asks for: the headers name fast and maximum deflation.
QNCompressionType CompressionTypeFor(int level) {
  if (level == 0) return QN_COMPRESSION_COPY;
  if (level == 1) return QN_COMPRESSION_DEFLATE_FAST;
  if (level == 9) return QN_COMPRESSION_DEFLATE_MAXIMUM;
  return QN_COMPRESSION_DEFLATE;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool HasWildCard(const std::string& text) {
  return text.find_first_of("*?[") != std::string::npos;
}

// Adds the entry of one file (or, with `directory`, of a directory by
// itself) under its name as found, never expanded. False when memory ran out.
bool AddEntry(QNEntryList& list, const std::string& name, bool directory, QNCompressionType type,
              JobNames& names) {
  const std::string stored = CleanName(name);
  names.Add(stored);
  QNStorage* storage = directory ? new DirectoryEntrySource(stored.c_str())
                                 : list.toolkit.CreateStorageObject(stored.c_str(), QN_STORAGE_ANY);
  QNCompressor* compressor = list.toolkit.CreateCompressor(type);
  QNEntry* entry = storage != nullptr && compressor != nullptr
                       ? new QNEntry(list, storage, compressor, nullptr)
                       : nullptr;
  if (entry != nullptr) return true;
  delete storage;
  delete compressor;
  return OutOfMemory();
}

// A file named by itself that cannot become an entry (a FIFO would block
// the job, a dangling link has nothing to read): the reason, or "".
std::string RefusedFile(const std::string& name, bool storeLinks) {
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) return "";
  // The library reads '\' in a file name as '/', so it would open another file.
  if (name.find('\\') != std::string::npos) return "a name holding '\\', which qnzip reads as '/'";
  if (S_ISLNK(info.st_mode) && storeLinks) return "";
  if (stat(name.c_str(), &info) != 0) return "a link to nothing";
  if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return "";
  return S_ISFIFO(info.st_mode) ? "a FIFO" : S_ISSOCK(info.st_mode) ? "a socket" : "a device";
}

int AddSpecification(QNEntryList& list, const std::string& given, const Options& options,
                     JobNames& names, Found& found);

// With -r a wildcard specification stands for the names it matches, as the
// shell expands it (no hidden names unless the pattern asks), each taken as
// if it had been given by itself: a directory is walked as its tree, with
// its entry, its links followed and every skip warned. The library reads
// '\' as '/', so the pattern does too. Returns the number of problems.
int AddMatchesOfTree(QNEntryList& list, const std::string& given, const Options& options,
                     JobNames& names, Found& found) {
  std::string pattern = given;
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  glob_t matches = {};
  const int result = glob(pattern.c_str(), GLOB_NOESCAPE, nullptr, &matches);
  if (result == GLOB_NOSPACE) {
    globfree(&matches);
    return OutOfMemory() ? 0 : 1;
  }
  int problems = 0;
  for (size_t i = 0; result == 0 && i < matches.gl_pathc && !names.TooMany(); ++i) {
    const std::string name = matches.gl_pathv[i];
    if (!IsExcluded(options.excluded, CleanName(name))) {
      problems += AddSpecification(list, name, options, names, found);
    }
  }
  const bool matched = result == 0 && matches.gl_pathc > 0;
  globfree(&matches);
  if (!matched) Warn("no file matches %s", given);
  return matched ? problems : 1;
}

// Adds the entries of one specification: a file or (with -r) a directory
// tree of that very name, else the files its wildcards match; names that
// exclusions match are left out. Stops when there are too many for one
// archive. Returns the number of problems: 1 when the specification named
// nothing or memory ran out, else the files the walk had to skip.
int AddSpecification(QNEntryList& list, const std::string& given, const Options& options,
                     JobNames& names, Found& found) {
  const QNCompressionType type = CompressionTypeFor(options.level);
  struct stat info;
  const bool exists = lstat(given.c_str(), &info) == 0;
  // With -y a link to a directory is a link like any other.
  const bool keptLink = exists && options.storeLinks && S_ISLNK(info.st_mode);
  if (exists && !keptLink && stat(given.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (!options.recurse) {
      Warn("%s is a directory (-r adds its files)", given);
      return 1;
    }
    bool memory = true;
    TreeWalk walk;
    walk.storeLinks = options.storeLinks;
    walk.excluded = &options.excluded;
    walk.add = [&](const std::string& name, bool directory) {
      if (directory && options.junkPaths) return true;  // no paths, no directories
      memory = AddEntry(list, name, directory, type, names);
      return memory && !names.TooMany();
    };
    WalkTree(given, walk);
    found.directories.insert(found.directories.end(), walk.visited.begin(), walk.visited.end());
    return walk.skipped + (memory ? 0 : 1);
  }
  if (exists) {
    if (IsExcluded(options.excluded, CleanName(given))) return 0;
    const std::string refused = RefusedFile(given, options.storeLinks);
    if (!refused.empty()) {
      Warn(("%s: " + refused + "; skipped").c_str(), given);
      return 1;
    }
    return AddEntry(list, given, false, type, names) ? 0 : 1;
  }
  if (!HasWildCard(given)) {
    Warn("%s: no such file", given);
    return 1;
  }
  if (options.recurse) return AddMatchesOfTree(list, given, options, names, found);
  // One specification per word: names may hold spaces and commas.
  QNWildCardExpander* expander = new QNWildCardExpander(given.c_str(), "", 0, QN_MIXED);
  if (expander == nullptr) return OutOfMemory() ? 0 : 1;
  int matched = 0;
  bool memory = true;
  while (memory && !names.TooMany()) {
    const char* name = expander->GetNextFile();
    if (name == nullptr) break;
    ++matched;
    if (!IsExcluded(options.excluded, CleanName(name))) {
      memory = AddEntry(list, name, false, type, names);
    }
  }
  delete expander;
  if (matched == 0) Warn("no file matches %s", given);
  return matched == 0 || !memory ? 1 : 0;
}

// The specifications: the operands after the archive, then with -@ the
// lines of standard input (empty lines left out).
std::vector<std::string> Specifications(const Options& options) {
  std::vector<std::string> specifications(options.operands.begin() + 1, options.operands.end());
  if (!options.namesFromInput) return specifications;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) specifications.push_back(line);
  }
  return specifications;
}

}  // namespace

int AddFiles(QNEntryList& list, const Options& options, const std::string& archiveName,
             Found& found) {
  int missing = 0;
  JobNames names{options.junkPaths, {}};
  for (const std::string& specification : Specifications(options)) {
    missing += AddSpecification(list, specification, options, names, found);
    if (names.TooMany()) {
      PrintTo(stderr,
              "qnzip: more than %ld files for %s: a ZIP archive holds at most that many; more "
              "would need ZIP64, which qnzip does not write\n",
              (long)QNArchive::kMostEntriesPerDirectory, archiveName.c_str());
      return kTooManyFiles;
    }
  }
  // Only a file of the archive's own final name can be the archive itself
  // (a hard link under another name is not looked for).
  // An archive written to standard output is the file output goes to.
  struct stat archiveInfo;
  const bool toOutput = archiveName == "-";
  if (toOutput ? fstat(STDOUT_FILENO, &archiveInfo) == 0 && S_ISREG(archiveInfo.st_mode)
               : stat(archiveName.c_str(), &archiveInfo) == 0) {
    const std::string archiveFinal = FinalComponent(archiveName);
    for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr;) {
      QNEntry* next = entry->GetNextEntry();
      struct stat info;
      if ((toOutput || FinalComponent(NameOf(*entry)) == archiveFinal) &&
          stat(NameOf(*entry), &info) == 0 &&
          SameFile(info, archiveInfo)) {
        delete entry;
      }
      entry = next;
    }
  }
  if (list.GetFirstEntry() == nullptr) {
    Warn("nothing to add to %s", archiveName);
    return kNothingToAdd;
  }
  return missing;
}

int ExitOfAddFiles(int result) {
  return result == kTooManyFiles ? kExitArchiveFailed : kExitEntriesFailed;
}

}  // namespace qnzip
