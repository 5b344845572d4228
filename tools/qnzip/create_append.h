// What the sources of create and append share: the files the operands name
// made into entries (add_files.cpp) and the compression jobs that put them
// into an archive in parts (compress_parts.cpp).
#ifndef QNZIP_CREATE_APPEND_H_
#define QNZIP_CREATE_APPEND_H_

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "options.h"
#include "progress.h"
#include "quarnelite/archive.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/toolkit.h"

namespace qnzip {

// ---------------------------------------------------------------- adding

// Deflate at the chosen level, or plain copies for level 0; large-buffer
// disk files for the entries.
// With several workers a large file is deflated on all of them; its stream
// then differs from the single one, but any inflater reads it. Smaller
// files are each deflated whole on one of the archive's workers, which
// already keep every processor busy: only a file the archive leaves to the
// calling thread (larger than kLargestParallelEntry) gets workers of its own.
QNToolKit CompressTools(int level, int16_t workers);

// The names a job tells apart: each name as stored, without its path under
// -j, as the library judges names repeated.
struct JobNames {
  bool junkPaths;
  std::unordered_set<std::string> seen;
  // More than one archive holds even after the archive's own file is left
  // out: the job would be refused, so the walk need not go on.
  bool TooMany() const { return seen.size() > QNArchive::kMostEntriesPerDirectory + 1u; }
  void Add(const std::string& stored) {
    const size_t cut = stored.find_last_of(stored.find('/') != std::string::npos ? "/" : ":");
    seen.insert(junkPaths && cut != std::string::npos ? stored.substr(cut + 1) : stored);
  }
};

// What the files of a job were besides their entries: the directories
// walked (which -m removes when they are left empty) and the files found
// up to date in the archive.
struct Found {
  std::vector<std::string> directories;
  std::vector<std::string> upToDate;
};

const int kNothingToAdd = -1;
const int kTooManyFiles = -2;

// Builds the list of new entries; drops the archive's own file (the one
// being replaced or appended to). Returns the number of specifications that
// named nothing (or ran out of memory), kNothingToAdd when there is no file
// at all to add, or kTooManyFiles as soon as the files are more than one
// archive holds (the reason is printed).
int AddFiles(QNEntryList& list, const Options& options, const std::string& archiveName,
             Found& found);

// The exit code of a job that AddFiles stopped (a result below 0).
int ExitOfAddFiles(int result);

// ---------------------------------------------------------------- jobs of many entries

enum class JobEnd { kComplete, kStopped, kArchiveFailed };

// Entries keep what their files are: links as links with -y, and data that
// deflating would not make smaller stored.
void SetInsertOptions(QNArchive& archive, const Options& options);

int32_t CountAll(QNEntryList& list);

// The entries an archive of the list would hold: each stored name once, as
// the jobs keep only one entry of a name.
long CountStoredNames(QNEntryList& list, bool junkPaths);

// Without ZIP64 a directory counts its entries in 16 bits.
bool FitsOneDirectory(long entries, const std::string& archive);

// Compresses the list into the archive in parts: the first part creates it
// (unless `appending`), the others are appended. `partsDone` counts the
// parts that are in. An interruption stops before the next part.
JobEnd CompressInParts(QNArchive& archive, QNEntryList& list, JobMonitor& monitor, int& failed,
                       const Options& options, bool appending, int& partsDone);

}  // namespace qnzip

#endif  // QNZIP_CREATE_APPEND_H_
