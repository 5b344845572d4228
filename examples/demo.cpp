// A short tour of the class interface: builds a ZIP archive from files named
// by a wildcard specification, reads its directory back, and extracts every
// entry into memory with its CRC-32 checked.
//
//   demo ARCHIVE SPEC      e.g.  demo /tmp/headers.zip 'include/quarnelite/*.h'
#include <cstdio>

#include "quarnelite.h"

namespace {

int Fail(const char* what, const QNStatus& status) {
  std::fprintf(stderr, "%s: %s: %s\n", what, status.GetStatusString(), status.GetStatusDetail());
  return 1;
}

int CreateArchive(const char* archiveName, const char* spec) {
  QNPkArchive archive(archiveName);
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  list.AddWildCardFiles(spec, 1);
  int16_t written = archive.Create(list);
  if (written < 0) return Fail("create", archive.status);
  std::printf("created %s with %d entries\n", archiveName, written);
  return 0;
}

int ExtractToMemory(const char* archiveName) {
  QNPkArchive archive(archiveName);
  QNEntryList list(nullptr, PkDecompressFileTools());
  if (archive.ReadDirectory(list) < 0) return Fail("read directory", archive.status);
  // Each entry gets a memory object in place of the disk file the reader made.
  for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
    QNStorage* file = entry->GetStorage();
    QNMemory* memory = new QNMemory(file->name.GetSafeName());
    if (!memory) return 1;
    memory->size = file->size;
    entry->SetStorage(memory);
    delete file;
  }
  int16_t extracted = archive.Extract(list);
  if (extracted < 0) return Fail("extract", archive.status);
  for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
    std::printf("  %-40s %7ld bytes, %3d%%, crc %08lx\n", entry->GetStorage()->name.GetSafeName(),
                (long)entry->GetStorage()->size, entry->CompressionRatio(),
                (unsigned long)~entry->GetCrc32());
  }
  std::printf("extracted %d entries into memory, every CRC-32 matched\n", extracted);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* archiveName = argc > 1 ? argv[1] : "demo.zip";
  const char* spec = argc > 2 ? argv[2] : "include/quarnelite/*.h";
  std::printf("%s", QNStorage::ReadCopyright());
  if (int failed = CreateArchive(archiveName, spec)) return failed;
  return ExtractToMemory(archiveName);
}
