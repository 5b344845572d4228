// Times what every job on an archive pays before and after its work: reading
// the directory into a list, then asking each entry for its decompressor (as
// extraction and test do), then deleting the list. Three toolkits: storage
// objects only (what list and delete use), storage and decompressors (test,
// extract), and all three kinds of prototype (a library caller's full
// toolkit). The archive is the one given, or one of 20,000 small stored
// entries written first. Figures are the median of the runs, in ms and ns per
// entry; unzip -l of the same archive runs beside them.
//
//   read_directory_bench [archive.zip] [runs]
#include <sys/stat.h>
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

double Milliseconds(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool MakeSmallEntryArchive(const char* archiveName, int count) {
  static char data[64] = "a small entry of some bytes";
  QNEntryList list(nullptr, QNToolKit());
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "small/f%05d.txt", i);
    new QNEntry(list, new QNMemory(name, data, 27), new QNCopyCompressor, nullptr);
  }
  QNPkArchive archive(archiveName);
  return archive.Create(list) == count;
}

QNToolKit StorageTools() {
  return QNToolKit(QNFile(""));
}

QNToolKit DecompressTools() {
  QNToolKit toolkit(QNFile(""));
  toolkit + QNPkDecompressor() + QNCopyDecompressor();
  return toolkit;
}

QNToolKit FullTools() {
  QNToolKit toolkit = DecompressTools();
  toolkit + QNPkCompressor(6, 15, 8) + QNCopyCompressor();
  return toolkit;
}

struct Phases {
  std::vector<double> read, engines, free, unzip;
};

void RunOnce(const char* archiveName, const QNToolKit& toolkit, Phases& phases, int* count) {
  QNEntryList* list = new QNEntryList(nullptr, toolkit);
  const Clock::time_point start = Clock::now();
  {
    QNPkArchive archive(archiveName);
    if (archive.ReadDirectory(*list) < 0) {
      std::fprintf(stderr, "ReadDirectory: %s\n", archive.status.GetStatusDetail());
    }
  }
  const Clock::time_point read = Clock::now();
  int entries = 0;
  int served = 0;
  for (QNEntry* entry = list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    ++entries;
    if (entry->GetDecompressor() != nullptr) ++served;
  }
  if (served != 0 && served != entries) {
    std::fprintf(stderr, "%d entries without an engine\n", entries - served);
  }
  const Clock::time_point asked = Clock::now();
  delete list;
  const Clock::time_point freed = Clock::now();
  phases.read.push_back(Milliseconds(start, read));
  phases.engines.push_back(Milliseconds(read, asked));
  phases.free.push_back(Milliseconds(asked, freed));
  *count = entries;
}

double TimeUnzip(const char* archiveName) {
  const std::string command = std::string("unzip -l ") + archiveName + " >/dev/null";
  const Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) return 0;
  return Milliseconds(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  std::string archiveName = argc > 1 ? argv[1] : "";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
  char made[] = "/tmp/qn-read-directory-XXXXXX";
  if (archiveName.empty()) {
    if (mkdtemp(made) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    archiveName = std::string(made) + "/small.zip";
    if (!MakeSmallEntryArchive(archiveName.c_str(), 20000)) {
      std::fprintf(stderr, "could not write the archive\n");
      return 1;
    }
  }
  const struct {
    const char* label;
    QNToolKit toolkit;
  } kits[] = {{"storage", StorageTools()},
              {"storage+decompressors", DecompressTools()},
              {"full toolkit", FullTools()}};
  std::printf("ReadDirectory of %s, median of %d\n", archiveName.c_str(), runs);
  std::printf("%-22s %9s %9s %9s %9s %11s\n", "toolkit", "read ms", "ask ms", "free ms",
              "total ms", "ns/entry");
  double unzip = 0;
  for (const auto& kit : kits) {
    Phases phases;
    int count = 0;
    for (int run = 0; run < runs + 1; ++run) {  // the first run warms the cache
      Phases one;
      RunOnce(archiveName.c_str(), kit.toolkit, one, &count);
      if (run == 0) continue;
      phases.read.push_back(one.read[0]);
      phases.engines.push_back(one.engines[0]);
      phases.free.push_back(one.free[0]);
      phases.unzip.push_back(TimeUnzip(archiveName.c_str()));
    }
    const double read = Median(phases.read);
    const double asked = Median(phases.engines);
    const double freed = Median(phases.free);
    const double total = read + asked + freed;
    std::printf("%-22s %9.2f %9.2f %9.2f %9.2f %11.0f\n", kit.label, read, asked, freed, total,
                count > 0 ? total * 1e6 / count : 0.0);
    unzip = Median(phases.unzip);
  }
  std::printf("%-22s %39.2f   (the whole program)\n", "unzip -l", unzip);
  if (argc <= 1) {
    unlink(archiveName.c_str());
    rmdir(made);
  }
  return 0;
}
