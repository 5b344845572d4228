/* A C program that drives whole archive jobs through the flat interface
 * only: create from a wildcard specification, read the directory, mark by
 * pattern, extract into memory objects and check their CRC-32, append,
 * delete, and read status texts back. Every object it makes is deleted, so
 * the sanitizer build finds any leak or double free. Exits 0 on success. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quarnelite/flat.h"

static int failures = 0;

#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      failures++;                                                     \
    }                                                                 \
  } while (0)

static uint32_t Crc32(const unsigned char* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  size_t i;
  int bit;
  for (i = 0; i < length; i++) {
    crc ^= data[i];
    for (bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

static void WriteFile(const char* name, const char* text, int repeat) {
  FILE* file = fopen(name, "wb");
  int i;
  if (!file) {
    perror(name);
    exit(2);
  }
  for (i = 0; i < repeat; i++) fputs(text, file);
  fclose(file);
}

static int CountEntries(QNEntryListHandle list) {
  int count = 0;
  QNEntryHandle entry;
  for (entry = QNEntryListGetFirstEntry(list); entry; entry = QNEntryGetNextEntry(entry)) count++;
  return count;
}

/* Creates "job.zip" from the two .txt files; returns the count written. */
static int16_t CreateArchive(void) {
  QNEntryListHandle list = NewQNListPkCompressFileTools(NULL, -2, -2, -2);
  QNArchiveHandle archive = NewQNPkArchive("job.zip");
  int16_t written;
  CHECK(QNEntryListAddWildCardFiles(list, "*.txt", 0) == 2);
  written = QNArchiveCreate(archive, list);
  CHECK(strcmp(QNArchiveGetStatusString(archive), "Success") == 0);
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
  return written;
}

/* Replaces an entry's disk file by a memory object of the same name. */
static void ExtractToMemory(QNEntryHandle entry) {
  QNStorageHandle file = QNEntryGetStorage(entry);
  QNStorageHandle memory = NewQNMemory(QNStorageGetName(file), NULL, 0);
  QNEntrySetStorage(entry, memory);
  DeleteQNStorage(file);
}

/* The CRC-32 of the bytes a memory object holds. */
static uint32_t MemoryCrc(QNStorageHandle memory, int32_t* size) {
  static unsigned char data[65536];
  uint16_t length;
  CHECK(QNStorageOpen(memory) == QN_SUCCESS);
  *size = QNStorageGetSize(memory);
  length = QNStorageReadBuffer(memory, data, sizeof data - 1);
  CHECK(QNStorageClose(memory) == QN_SUCCESS);
  return Crc32(data, length);
}

/* Reads the directory, extracts the entries matching "a*" into memory and
 * checks them against the directory; returns the number of entries. */
static int ExtractMarked(void) {
  QNEntryListHandle list = NewQNListPkDecompressFileTools(NULL);
  QNArchiveHandle archive = NewQNPkArchive("job.zip");
  QNEntryHandle entry;
  int count;
  CHECK(QNArchiveReadDirectory(archive, list) == QN_SUCCESS);
  count = CountEntries(list);
  CHECK(QNEntryListClearMarks(list, NULL) == count);
  CHECK(QNEntryListSetMarks(list, "a*") == 1);
  for (entry = QNEntryListGetFirstEntry(list); entry; entry = QNEntryGetNextEntry(entry)) {
    ExtractToMemory(entry);
  }
  CHECK(QNArchiveExtract(archive, list) == 1);
  for (entry = QNEntryListGetFirstEntry(list); entry; entry = QNEntryGetNextEntry(entry)) {
    int32_t size = 0;
    if (!QNEntryGetMark(entry)) continue;
    CHECK(MemoryCrc(QNEntryGetStorage(entry), &size) == ~(uint32_t)QNEntryGetCrc32(entry));
    CHECK(size == 4000);
    CHECK(QNEntryCompressionRatio(entry) < 10);
  }
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
  return count;
}

static int16_t AppendFile(const char* specification) {
  QNEntryListHandle list = NewQNListPkCompressFileTools(NULL, 9, -2, -2);
  QNArchiveHandle archive = NewQNPkArchive("job.zip");
  int16_t added;
  QNEntryListAddWildCardFiles(list, specification, 0);
  added = QNArchiveAppend(archive, list);
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
  return added;
}

/* Deletes the entry named `name` through a destination archive. */
static int16_t DeleteEntry(const char* name) {
  QNEntryListHandle list = NewQNListPkDecompressFileTools(NULL);
  QNArchiveHandle archive = NewQNPkArchive("job.zip");
  QNArchiveHandle destination = NewQNPkArchive("job.new");
  int16_t deleted;
  CHECK(QNArchiveReadDirectory(archive, list) == QN_SUCCESS);
  QNEntryListClearMarks(list, NULL);
  QNEntryListSetMarks(list, name);
  deleted = QNArchiveDelete(archive, list, destination);
  DeleteQNArchive(destination);
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
  return deleted;
}

/* A failing job leaves its code and a detail naming the archive. */
static void ReadStatusOfFailure(void) {
  QNEntryListHandle list = NewQNListPkDecompressFileTools(NULL);
  QNArchiveHandle archive = NewQNPkArchive("missing.zip");
  QNHostString detail;
  CHECK(QNArchiveReadDirectory(archive, list) == QN_CANT_OPEN_FILE);
  CHECK(QNArchiveGetStatusCode(archive) == QN_CANT_OPEN_FILE);
  CHECK(strcmp(QNArchiveGetStatusString(archive), "Can't open file") == 0);
  CHECK(strstr(QNArchiveGetStatusDetail(archive), "missing.zip") != NULL);
  detail = QNArchiveGetStatusDetailVB(archive);
  CHECK(strcmp(QNHostStringText(detail), QNArchiveGetStatusDetail(archive)) == 0);
  QNFreeHostString(detail);
  QNArchiveClearError(archive);
  CHECK(QNArchiveGetStatusCode(archive) == QN_SUCCESS);
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
}

int main(void) {
  char directory[] = "/tmp/qn-flat-c-XXXXXX";
  if (!mkdtemp(directory) || chdir(directory) != 0) {
    perror("scratch directory");
    return 2;
  }
  WriteFile("a.txt", "alpha alpha alpha alpha ", 4000 / 24 + 1);
  if (truncate("a.txt", 4000) != 0) {
    perror("a.txt");
    return 2;
  }
  WriteFile("b.txt", "bravo\n", 100);
  WriteFile("c.dat", "charlie\n", 10);

  CHECK(CreateArchive() == 2);
  CHECK(ExtractMarked() == 2);
  CHECK(AppendFile("c.dat") == 1);
  CHECK(AppendFile("c.dat") == QN_DUPLICATE_ENTRY);
  CHECK(ExtractMarked() == 3);
  CHECK(DeleteEntry("b.txt") == 1);
  CHECK(ExtractMarked() == 2);
  ReadStatusOfFailure();

  unlink("a.txt");
  unlink("b.txt");
  unlink("c.dat");
  unlink("job.zip");
  unlink("job.bak");
  if (chdir("/") != 0 || rmdir(directory) != 0) perror("removing the scratch directory");
  if (failures) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("flat C program: all checks passed\n");
  return 0;
}
