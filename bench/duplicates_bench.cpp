// Times UnmarkDuplicates on lists of 1,000, 10,000 and 50,000 entries, each
// checked against itself as Create does (one name in ten repeated), with the
// names as they are and judged without their paths. The time per entry
// should stay flat as the list grows. For comparison, the entry-by-entry walk
// over QNEntry::Duplicate, which compares every entry with every other, on
// the two smaller lists.
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "quarnelite/entrylist.h"
#include "quarnelite/memory.h"

namespace {

const char* WithoutPath(const char* name) {
  const char* last = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') last = p + 1;
  }
  return last;
}

void Fill(QNEntryList& list, int count) {
  char name[64];
  for (int i = 0; i < count; ++i) {
    int file = (i % 10 == 9) ? i / 2 : i;  // every tenth name repeats an earlier one
    std::snprintf(name, sizeof name, "src/dir%03d/file%06d.cpp", file % 97, file);
    new QNEntry(list, new QNMemory(name), nullptr, nullptr);
  }
}

int MarkedCount(const QNEntryList& list) {
  int marked = 0;
  for (QNEntry* e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
    marked += e->GetMark() != 0;
  }
  return marked;
}

template <typename Pass>
double BestSeconds(QNEntryList& list, int repeats, Pass pass) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    list.SetMarks(nullptr);
    auto start = std::chrono::steady_clock::now();
    pass();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

}  // namespace

int main() {
  std::printf("UnmarkDuplicates, list against itself (best of 5)\n");
  std::printf("%8s %10s %12s %12s %14s %14s\n", "entries", "kept", "ms", "ns/entry", "ms (no path)",
              "ns/entry");
  for (int count : {1000, 10000, 50000}) {
    QNEntryList list(nullptr, QNToolKit());
    Fill(list, count);
    double plain = BestSeconds(list, 5, [&] { list.UnmarkDuplicates(list, "duplicate"); });
    int kept = MarkedCount(list);
    double stripped =
        BestSeconds(list, 5, [&] { list.UnmarkDuplicates(list, "duplicate", WithoutPath); });
    std::printf("%8d %10d %12.3f %12.1f %14.3f %14.1f\n", count, kept, plain * 1e3,
                plain * 1e9 / count, stripped * 1e3, stripped * 1e9 / count);
  }

  std::printf("\nEntry-by-entry walk over Duplicate, for comparison (one run)\n");
  std::printf("%8s %12s %12s\n", "entries", "ms", "ns/entry");
  for (int count : {1000, 10000}) {
    QNEntryList list(nullptr, QNToolKit());
    Fill(list, count);
    double walk = BestSeconds(list, 1, [&] {
      for (QNEntry* e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
        if (e->GetMark() != 0 && e->Duplicate(list)) e->ClearMark();
      }
    });
    std::printf("%8d %12.3f %12.1f\n", count, walk * 1e3, walk * 1e9 / count);
  }
  return 0;
}
