// Times the archive jobs against Info-ZIP on the same input, side by side:
//   Create of an archive from a directory tree (default /usr/include,
//     traverse on, deflate level 6) against `zip -r -6 -q -y` of the same
//     tree (-y: a link is stored as a link, so that zip does not descend into
//     the trees that links to directories lead to, which the library's
//     traversal never follows);
//   ReadDirectory of an archive of 30,000 small entries against `unzip -l`;
//   UnmarkDuplicates, as Create runs it, on lists of 1,000 to 50,000 entries;
//   Extract of the tree's archive (the one Create wrote) to disk, directory
//     read included, against `unzip -q -o` of the same archive;
//   Delete of one entry from that archive against `zip -d`.
// Each figure is the best of a few runs (Delete: the median of five), after a
// warm-up run that brings the files into the page cache.
// Usage: archive_bench [tree] [runs] [delete]; "delete" runs Create and
// Delete alone.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/memory.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// The benchmark's files live in a directory of its own, so that runs of
// other programs at the same time cannot meet them.
std::string workDirectory;

std::string WorkFile(const char* name) {
  return workDirectory + "/" + name;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double TimeCommand(const std::string& command) {
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return Seconds(start);
}

long FileSize(const char* name) {
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return -1;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

QNToolKit CompressTools() {
  QNToolKit toolkit(QNFile(""));
  toolkit + QNPkCompressor(6, 15, 8) + QNCopyCompressor();
  return toolkit;
}

QNToolKit ReadTools() {
  QNToolKit toolkit(QNFile(""));
  toolkit + QNPkDecompressor() + QNCopyDecompressor();
  return toolkit;
}

// Create from the tree, the list included: what a caller of the library runs.
double CreateOnce(const std::string& tree, const char* archiveName, int* entries) {
  std::remove(archiveName);
  const Clock::time_point start = Clock::now();
  QNEntryList list(nullptr, CompressTools());
  list.AddWildCardFiles((tree + "/*.*").c_str(), 1);
  QNPkArchive archive(archiveName);
  *entries = archive.Create(list);
  const double took = Seconds(start);
  if (*entries < 0) std::fprintf(stderr, "Create: %s\n", archive.status.GetStatusDetail());
  return took;
}

void BenchCreate(const std::string& tree, int runs) {
  const std::string oursName = WorkFile("create.zip");
  const std::string theirsName = WorkFile("zip.zip");
  const char* ours = oursName.c_str();
  const char* theirs = theirsName.c_str();
  const std::string zipCommand =
      "cd '" + tree + "' && zip -r -6 -q -y " + theirs + " . >/dev/null 2>&1";
  int entries = 0;
  CreateOnce(tree, ours, &entries);  // warm-up: page cache
  double best = 1e30;
  double bestZip = 1e30;
  for (int run = 0; run < runs; ++run) {
    const double took = CreateOnce(tree, ours, &entries);
    if (took < best) best = took;
    std::remove(theirs);
    const double zipTook = TimeCommand(zipCommand);
    if (zipTook < bestZip) bestZip = zipTook;
  }
  std::printf("Create of %s (%d entries, traverse, level 6)\n", tree.c_str(), entries);
  std::printf("  %-28s %9.3f s   archive %ld bytes\n", "QNPkArchive::Create", best, FileSize(ours));
  std::printf("  %-28s %9.3f s   archive %ld bytes\n", "zip -r -6 -q -y", bestZip,
              FileSize(theirs));
  std::printf("  ratio library / zip          %9.2f   (target at most 0.95)\n\n", best / bestZip);
  std::remove(theirs);
}

// Extract of the whole archive into a fresh directory, as a caller runs it:
// read the directory, put the entries under the target, extract.
double ExtractOnce(const char* archiveName, const std::string& target, int* entries) {
  const Clock::time_point start = Clock::now();
  QNEntryList list(nullptr, PkDecompressFileTools());
  QNPkArchive archive(archiveName);
  if (archive.ReadDirectory(list) < 0) {
    std::fprintf(stderr, "ReadDirectory: %s\n", archive.status.GetStatusDetail());
  }
  for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
    QNName& name = entry->GetStorage()->name;
    name = (target + "/" + name.GetSafeName()).c_str();
  }
  *entries = archive.Extract(list);
  const double took = Seconds(start);
  if (*entries < 0) std::fprintf(stderr, "Extract: %s\n", archive.status.GetStatusDetail());
  return took;
}

void BenchExtract(const char* archiveName, int runs) {
  const std::string ours = WorkFile("extract-ours");
  const std::string theirs = WorkFile("extract-unzip");
  const std::string unzipCommand =
      std::string("unzip -q -o ") + archiveName + " -d " + theirs + " >/dev/null 2>&1";
  int entries = 0;
  TimeCommand("rm -rf " + ours + " " + theirs);
  ExtractOnce(archiveName, ours, &entries);  // warm-up
  double best = 1e30;
  double bestUnzip = 1e30;
  for (int run = 0; run < runs; ++run) {
    TimeCommand("rm -rf " + ours + " " + theirs);
    const double took = ExtractOnce(archiveName, ours, &entries);
    if (took < best) best = took;
    const double unzipTook = TimeCommand(unzipCommand);
    if (unzipTook < bestUnzip) bestUnzip = unzipTook;
  }
  std::printf("Extract of %s (%d entries, %ld bytes) to disk\n", archiveName, entries,
              FileSize(archiveName));
  std::printf("  %-28s %9.3f s\n", "QNPkArchive::Extract", best);
  std::printf("  %-28s %9.3f s\n", "unzip -q -o", bestUnzip);
  std::printf("  ratio library / unzip        %9.2f   (target at most 0.90)\n\n", best / bestUnzip);
  TimeCommand("rm -rf " + ours + " " + theirs);
}

// Delete of the entry in the middle of the archive, from a fresh copy.
double DeleteOnce(const std::string& archiveName, const std::string& entryName) {
  const Clock::time_point start = Clock::now();
  QNEntryList list(nullptr, PkDecompressFileTools());
  QNPkArchive archive(archiveName.c_str());
  archive.ReadDirectory(list);
  list.ClearMarks(nullptr);
  list.SetMarks(entryName.c_str());
  QNPkArchive destination((archiveName + ".new").c_str());
  if (archive.Delete(list, destination) != 1) {
    std::fprintf(stderr, "Delete: %s\n", archive.status.GetStatusDetail());
  }
  return Seconds(start);
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Five runs of each at least, alternating, each on a fresh copy; the median
// of each side.
void BenchDelete(const char* archiveName, int runs) {
  const std::string copy = WorkFile("delete.zip");
  std::string entryName;
  int count = 0;
  {
    QNEntryList list(nullptr, PkDecompressFileTools());
    QNPkArchive archive(archiveName);
    archive.ReadDirectory(list);
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
      ++count;
    QNEntry* middle = list.GetFirstEntry();
    for (int i = 0; i < count / 2 && middle; ++i)
      middle = middle->GetNextEntry();
    if (middle != nullptr) entryName = middle->GetStorage()->name.GetSafeName();
  }
  const std::string copyCommand = std::string("cp ") + archiveName + " " + copy;
  const std::string zipCommand = "zip -d -q " + copy + " '" + entryName + "' >/dev/null 2>&1";
  const int measured = runs > 5 ? runs : 5;
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int run = 0; run < measured + 1; ++run) {  // the first run warms the cache
    TimeCommand(copyCommand);
    const double took = DeleteOnce(copy, entryName);
    TimeCommand(copyCommand);
    const double zipTook = TimeCommand(zipCommand);
    if (run == 0) continue;
    ours.push_back(took);
    theirs.push_back(zipTook);
  }
  const double median = Median(ours);
  const double zipMedian = Median(theirs);
  std::printf("Delete of one entry (%s) from %s (%d entries, %ld bytes), median of %d\n",
              entryName.c_str(), archiveName, count, FileSize(archiveName), measured);
  std::printf("  %-28s %9.4f s\n", "QNArchive::Delete", median);
  std::printf("  %-28s %9.4f s\n", "zip -d", zipMedian);
  std::printf("  ratio library / zip          %9.2f   (target at most 0.80)\n\n",
              median / zipMedian);
  std::remove(copy.c_str());
  std::remove((copy.substr(0, copy.size() - 4) + ".bak").c_str());
}

// An archive of `count` small stored entries, written by the library.
bool MakeSmallEntryArchive(const char* archiveName, int count) {
  static char data[64] = "a small entry of some bytes";
  QNEntryList list(nullptr, QNToolKit());
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "dir%03d/file%06d.txt", i % 100, i);
    new QNEntry(list, new QNMemory(name, data, 27), new QNCopyCompressor, nullptr);
  }
  QNPkArchive archive(archiveName);
  return archive.Create(list) == count;
}

void BenchReadDirectory(int runs) {
  const int count = 30000;
  const std::string readName = WorkFile("read.zip");
  const char* archiveName = readName.c_str();
  if (!MakeSmallEntryArchive(archiveName, count)) {
    std::fprintf(stderr, "could not write the %d-entry archive\n", count);
    return;
  }
  double best = 1e30;
  double bestUnzip = 1e30;
  const std::string unzipCommand = std::string("unzip -l ") + archiveName + " >/dev/null";
  TimeCommand(unzipCommand);  // warm-up
  for (int run = 0; run < runs + 2; ++run) {
    const Clock::time_point start = Clock::now();
    {
      QNEntryList list(nullptr, ReadTools());
      QNPkArchive archive(archiveName);
      if (archive.ReadDirectory(list) < 0) {
        std::fprintf(stderr, "ReadDirectory: %s\n", archive.status.GetStatusDetail());
      }
    }  // the list's destruction counts: a caller pays for it too
    const double took = Seconds(start);
    if (took < best) best = took;
    const double unzipTook = TimeCommand(unzipCommand);
    if (unzipTook < bestUnzip) bestUnzip = unzipTook;
  }
  std::printf("ReadDirectory of %d entries (%ld bytes)\n", count, FileSize(archiveName));
  std::printf("  %-28s %9.4f s   %6.3f us per entry\n", "QNPkArchive::ReadDirectory", best,
              best * 1e6 / count);
  std::printf("  %-28s %9.4f s   %6.3f us per entry\n", "unzip -l", bestUnzip,
              bestUnzip * 1e6 / count);
  std::printf("  ratio library / unzip        %9.2f   (target at most 0.50)\n\n", best / bestUnzip);
  std::remove(archiveName);
}

void BenchDuplicates() {
  std::printf("UnmarkDuplicates of a list against itself, ZIP stored names\n");
  for (int count : {1000, 10000, 50000}) {
    QNEntryList list(nullptr, QNToolKit());
    char name[64];
    for (int i = 0; i < count; ++i) {
      const int file = (i % 10 == 9) ? i / 2 : i;  // one name in ten repeats
      std::snprintf(name, sizeof name, "/src/dir%03d/file%06d.cpp", file % 97, file);
      new QNEntry(list, new QNMemory(name), nullptr, nullptr);
    }
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
      list.SetMarks(nullptr);
      const Clock::time_point start = Clock::now();
      list.UnmarkDuplicates(list, "Duplicate entry in list passed to Create()",
                            [](const char* text) { return text[0] == '/' ? text + 1 : text; });
      const double took = Seconds(start);
      if (took < best) best = took;
    }
    std::printf("  %6d entries %9.4f s   %6.3f us per entry\n", count, best, best * 1e6 / count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tree = argc > 1 ? argv[1] : "/usr/include";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  char pattern[] = "/tmp/qn-archive-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  workDirectory = pattern;
  BenchCreate(tree, runs);  // leaves create.zip for the next two
  const bool deleteAlone = argc > 3 && std::string(argv[3]) == "delete";
  if (!deleteAlone) BenchExtract(WorkFile("create.zip").c_str(), runs);
  BenchDelete(WorkFile("create.zip").c_str(), runs);
  std::remove(WorkFile("create.zip").c_str());
  if (!deleteAlone) {
    BenchReadDirectory(runs);
    BenchDuplicates();
  }
  rmdir(workDirectory.c_str());
  return 0;
}
