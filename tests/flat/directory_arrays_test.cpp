// Directory arrays: archives of peer tools read into records as Python's
// zipfile lists them, records changed and written back, extracted and
// deleted, checked by the peers; the record functions on entry lists.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/flat.h"
#include "quarnelite/storage.h"
#include "quarnelite/toolkit.h"
#include "scratch_directory.h"

namespace {

using archivetest::ReadFile;
using archivetest::RunCommand;
using archivetest::WriteFile;

// One line per entry: name, sizes, CRC-32 field, time, offset, DOS
// attribute byte, the level the record should carry, comment; then the
// archive comment.
const char kListScript[] = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    deflated = i.compress_type == 8 and not i.flag_bits & 1
    level = ((i.flag_bits >> 1) & 3) + 1 if deflated else 0
    print('%s|%d|%d|%08x|%04d-%02d-%02d %02d:%02d:%02d|%d|%02x|%d|%s' % ((i.filename,
          i.file_size, i.compress_size, i.CRC) + i.date_time +
          (i.header_offset, i.external_attr & 0xFF, level, i.comment.decode())))
print('archive|' + z.comment.decode())
)";

// The same lines made from an array's records.
std::string RecordListing(const QNZipDir* records, int16_t count) {
  std::string text;
  char line[512];
  for (int i = 0; i < count; ++i) {
    const QNZipDir& r = records[i];
    // The record holds one field for each attribute and the script prints a single byte, so the
    // byte is put together again here. A record marked read-only and archive gives 0x01 | 0x20 =
    // 0x21 and prints as "21". The fields are tested for nonzero, so a flag of -1 counts as set.
    unsigned dos = 0;
    if (r.readOnly) dos |= 0x01;
    if (r.hidden) dos |= 0x02;
    if (r.system) dos |= 0x04;
    if (r.directory) dos |= 0x10;
    if (r.archive) dos |= 0x20;
    // The format has to match the script's print field for field, as the two texts are compared
    // whole. The record keeps the CRC register uncomplemented, so it is complemented here: a
    // register of 0xFFFFFFFF prints as 00000000. Output is cut at 511 characters, newline
    // included, so names and comments in these tests must stay short.
    std::snprintf(line, sizeof line, "%s|%d|%d|%08x|%04d-%02d-%02d %02d:%02d:%02d|%d|%02x|%d|%s\n",
                  r.name, (int)r.size, (int)r.compressedSize, (unsigned)~r.crc, r.year, r.month,
                  r.day, r.hour, r.minute, r.second, (int)r.position, dos, r.level, r.comment);
    text += line;
  }
  // The element after the last entry is the terminator and its comment is the archive's, so
  // `records` must hold count + 1 elements.
  text += std::string("archive|") + records[count].comment + "\n";
  return text;
}

// Python's view of an archive, to compare with RecordListing. The script is written into the
// current directory, and the path goes to the shell in single quotes, so it must not contain one.
// A failing script adds a nonfatal failure and the caller still gets whatever was printed.
std::string PythonListing(const std::string& archive) {
  WriteFile("list.py", kListScript);
  std::string output;
  EXPECT_EQ(RunCommand("python3 list.py '" + archive + "'", &output), 0) << output;
  return output;
}

// Python tests every entry (testzip: local headers, names and CRCs).
bool PythonReadsAll(const std::string& archive, const std::string& password = "") {
  // The password is passed as an argument even when there is none, so sys.argv[2] exists in both
  // cases. Calling sys.exit with a text ends Python with status 1, which turns a bad entry into a
  // failed command.
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
      "bad = z.testzip()\n"
      "if bad: sys.exit('bad entry ' + bad)\n";
  WriteFile("readall.py", script);
  std::string output;
  const int status = RunCommand("python3 readall.py '" + archive + "' '" + password + "'", &output);
  EXPECT_EQ(status, 0) << output;
  return status == 0;
}

// Writes Python's view of an entry's data to `file`.
std::string PythonData(const std::string& archive, const std::string& entry) {
  // The bytes go through a file and not through the captured output, and are written to
  // stdout.buffer so that Python applies no text encoding. Another call overwrites data.out, so
  // the result is read back at once.
  WriteFile("data.py",
            "import sys, zipfile\n"
            "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\n");
  std::string output;
  EXPECT_EQ(RunCommand("python3 data.py '" + archive + "' '" + entry + "' > data.out", &output), 0)
      << output;
  return ReadFile("data.out");
}

// The listing of the marked records alone, as Python lists an archive
// written from them.
std::string MarkedListing(const QNZipDir* records, int16_t count) {
  // The loop runs one step past the entries to take the terminator too, whatever its mark says.
  // With three records and the second unmarked, the vector holds three elements and the count
  // passed on is 2. The copies share the text pointers of the array, so the listing must be made
  // before QNFreeDir.
  std::vector<QNZipDir> marked;
  for (int i = 0; i <= count; ++i) {
    if (i == count || records[i].mark) marked.push_back(records[i]);
  }
  return RecordListing(marked.data(), static_cast<int16_t>(marked.size() - 1));
}

// Files a rebuild could leave in the current directory.
std::string Leftovers() {
  std::string output;
  // The exit status is ignored because grep reports failure when no line matches, which is the
  // result the tests hope for. The search covers the current directory alone, so a caller must be
  // in the directory of the archive.
  RunCommand("ls -A | grep -e '\\.bak$' -e '^~qn~'", &output);
  return output;
}

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i)
    result += text;
  return result;
}

// Bytes with no pattern for deflate to use, the same on every run because the seed is fixed. The
// top byte of the state is taken since the low bits of a generator modulo 2^32 repeat after short
// periods.
std::string Noise(size_t length) {
  std::string bytes(length, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The files the archives are made of.
void WriteSources() {
  // The sizes are 44 * 200 = 8800 bytes for the text, 5000 for the noise and 6 * 300 = 1800 for
  // the inner file. The repeated texts shrink under deflate and the noise does not, so the
  // archives hold both kinds of entry.
  WriteFile("text.txt", Repeat("the quick brown fox jumps over the lazy dog\n", 200));
  WriteFile("noise.bin", Noise(5000));
  ASSERT_EQ(mkdir("sub", 0755), 0);
  WriteFile("sub/inner.txt", Repeat("inner ", 300));
  ASSERT_EQ(chmod("noise.bin", 0444), 0);
  // The times are set last, since writing a file would change them again. The seconds are even
  // because DOS times count in steps of two, so 10 comes back as 10 where 11 could not.
  ASSERT_EQ(RunCommand("touch -d '2011-06-07 08:09:10' text.txt noise.bin sub/inner.txt"), 0);
}

// Makes `name` with the given writer from the sources.
void MakeArchive(const std::string& writer, const std::string& name) {
  std::string output;
  if (writer == "zip") {
    // The tests address records by index and rely on this order: 0 is text.txt, 1 is noise.bin, 2
    // is sub/inner.txt. The Python branch adds its entries in the same order.
    ASSERT_EQ(RunCommand("zip -q -X -9 " + name + " text.txt noise.bin sub/inner.txt", &output), 0)
        << output;
    // With -z, zip reads the archive comment from standard input, hence the pipe. It is a second
    // run on the finished archive.
    ASSERT_EQ(RunCommand("printf 'zip archive comment' | zip -q -z " + name, &output), 0) << output;
    return;
  }
  // Storing noise.bin is asked for by name here, while zip decides by itself. Both comments are
  // set before close(), which is when zipfile writes the central directory that holds them.
  const std::string script =
      "import zipfile, sys\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
      "z.write('text.txt', compress_type=zipfile.ZIP_DEFLATED, compresslevel=1)\n"
      "z.write('noise.bin', compress_type=zipfile.ZIP_STORED)\n"
      "z.write('sub/inner.txt', compress_type=zipfile.ZIP_DEFLATED)\n"
      "z.getinfo('sub/inner.txt').comment = b'an entry comment'\n"
      "z.comment = b'python archive comment'\n"
      "z.close()\n";
  WriteFile("make.py", script);
  ASSERT_EQ(RunCommand("python3 make.py " + name, &output), 0) << output;
}

// The permission bits of a file, or -1 when stat fails. The mask keeps real modes between 0 and
// 07777, so -1 cannot be mistaken for one.
int FileMode(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Gives each test its own scratch directory with fresh source files. The tests work with relative
// names, and WriteSources expects that "sub" does not exist yet, so a test has to start in an
// empty current directory.
class DirectoryArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here or inside WriteSources makes GoogleTest skip the test body, so the
    // tests can count on the sources being there.
    ASSERT_FALSE(scratch_.path().empty());
    WriteSources();
  }
  ScratchDirectory scratch_;
};

TEST(DirectoryRecordLayout, PointerSizedTextsAndPackedFields) {
  // Two pointers and 36 bytes of other fields, with no padding. With 8-byte pointers that is 52
  // bytes, not a multiple of 8, so in an array the second record's pointers lie off their natural
  // alignment. With 4-byte pointers it is 44.
  EXPECT_EQ(sizeof(QNZipDir), 2 * sizeof(char*) + 36);
  if (sizeof(char*) == 4) {
    EXPECT_EQ(sizeof(QNZipDir), 44u);
  }
}

// Takes one array through a rebuild, an extraction, a rewrite of the directory and a refused
// write, then reads the file anew. The stages build on each other: later checks expect the names,
// marks and comments that earlier ones left in the array.
TEST_F(DirectoryArrayTest, PeerArchivesReadAsPythonListsThemAndWriteBackAsChanged) {
  for (const char* writer : {"zip", "python"}) {
    SCOPED_TRACE(writer);
    const std::string name = std::string(writer) + ".zip";
    MakeArchive(writer, name);
    // Neither value is a possible result here, so the checks below show that QNReadDir really
    // filled in both.
    int16_t count = -5;
    int16_t status = -5;
    QNZipDir* records = QNReadDir(name.c_str(), &count, &status);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(status, QN_SUCCESS);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(RecordListing(records, count), PythonListing(name));
    for (int i = 0; i < count; ++i)
      EXPECT_EQ(records[i].mark, 1);
    const QNZipDir& end = records[count];
    // The terminator describes the archive itself: its size is -1 and its name is the path given
    // to QNReadDir.
    EXPECT_EQ(end.size, -1);
    EXPECT_STREQ(end.name, name.c_str());

    // Leave out the stored entry; rename one entry to a longer name and one
    // to a name of the same length, comment, restamp and relevel; a new
    // archive comment. The names no longer match the local headers, so the
    // archive is rebuilt beside itself and keeps its permission bits.
    ASSERT_EQ(chmod(name.c_str(), 0640), 0);
    records[1].mark = 0;
    QNSetName(&records[0], "renamed/Text.TXT");
    QNSetComment(&records[0], "a new comment");
    records[0].year = 2020;
    records[0].month = 2;
    records[0].day = 29;
    records[0].hour = 23;
    records[0].minute = 58;
    // An even second, because DOS times have a resolution of two seconds and the listing below
    // looks for exactly 46.
    records[0].second = 46;
    QNSetName(&records[2], "sub/outer.txt");
    records[2].level = 3;
    // A null text clears the comment. That matters for the Python archive, whose third entry came
    // with "an entry comment".
    QNSetComment(&records[2], nullptr);
    // The archive comment is changed through the terminator, in the same way as an entry's.
    QNSetComment(&records[count], "rewritten");
    ASSERT_EQ(QNWriteDir(records), QN_SUCCESS);

    std::string output;
    EXPECT_EQ(RunCommand("unzip -t " + name, &output), 0) << output;
    PythonReadsAll(name);
    EXPECT_EQ(Leftovers(), "");
    EXPECT_EQ(FileMode(name), 0640);
    // The records describe the new file: exactly the marked entries, in
    // their new places.
    const std::string listing = PythonListing(name);
    EXPECT_EQ(listing, MarkedListing(records, count));
    // The comparison above would also hold if a change were missing from both the array and the
    // file, so the new values are looked for in Python's text directly.
    EXPECT_NE(listing.find("renamed/Text.TXT|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|2020-02-29 23:58:46|"), std::string::npos) << listing;
    EXPECT_NE(listing.find("|a new comment\n"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("noise.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("sub/outer.txt|"), std::string::npos) << listing;
    // This search reaches over the line end: the last entry must have level 3 and an empty
    // comment, directly followed by the archive line.
    EXPECT_NE(listing.find("|3|\narchive|rewritten\n"), std::string::npos) << listing;
    EXPECT_EQ(PythonData(name, "renamed/Text.TXT"), ReadFile("text.txt"));
    EXPECT_EQ(PythonData(name, "sub/outer.txt"), ReadFile("sub/inner.txt"));
    // The level is kept in bits 1 and 2 of the entry's flags as level minus one. Level 3 gives (3
    // - 1) << 1 = 4, and the mask 6 selects just those two bits.
    WriteFile("flags.py",
              "import zipfile, sys\n"
              "print(zipfile.ZipFile(sys.argv[1]).getinfo('sub/outer.txt').flag_bits & 6)\n");
    EXPECT_EQ(RunCommand("python3 flags.py " + name, &output), 0);
    EXPECT_EQ(output, "4\n");

    // The array goes on working on the new file.
    EXPECT_EQ(QNExtract(records, 0, nullptr), QN_SUCCESS);
    EXPECT_EQ(ReadFile("renamed/Text.TXT"), ReadFile("text.txt"));
    EXPECT_EQ(ReadFile("sub/outer.txt"), ReadFile("sub/inner.txt"));
    RunCommand("rm -rf renamed sub/outer.txt");
    // Unchanged names now: the directory alone is rewritten.
    QNSetComment(&records[2], "second pass");
    ASSERT_EQ(QNWriteDir(records), QN_SUCCESS);
    EXPECT_EQ(RunCommand("unzip -t " + name, &output), 0) << output;
    EXPECT_EQ(PythonListing(name), MarkedListing(records, count));
    // The left-out entry's data went with the rebuild: marking it again is
    // refused, and the archive stays as it was.
    const std::string before = ReadFile(name);
    records[1].mark = 1;
    EXPECT_EQ(QNWriteDir(records), QN_INVALID_ARCHIVE);
    EXPECT_EQ(ReadFile(name), before);
    QNFreeDir(records);

    // Read again: the changes are what the library now reads too.
    records = QNReadDir(name.c_str(), &count, nullptr);
    ASSERT_NE(records, nullptr);
    // Two and not three: the array read before still has its record for noise.bin, but the file no
    // longer has the entry.
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(records[0].name, "renamed/Text.TXT");
    EXPECT_STREQ(records[1].name, "sub/outer.txt");
    EXPECT_EQ(records[1].level, 3);
    EXPECT_STREQ(records[1].comment, "second pass");
    EXPECT_STREQ(records[count].comment, "rewritten");
    QNFreeDir(records);
  }
}

// A rebuild that fails leaves the archive as it was and nothing beside it.
TEST_F(DirectoryArrayTest, AFailedRebuildLeavesTheArchiveAlone) {
  MakeArchive("zip", "a.zip");
  const std::string before = ReadFile("a.zip");
  int16_t count = 0;
  QNZipDir* records = QNReadDir("a.zip", &count, nullptr);
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(count, 3);
  // Two marked records under one name make the write fail with QN_DUPLICATE_ENTRY. The array keeps
  // both new names afterwards, which the extraction below makes use of.
  QNSetName(&records[0], "same.txt");
  QNSetName(&records[2], "same.txt");
  EXPECT_EQ(QNWriteDir(records), QN_DUPLICATE_ENTRY);
  EXPECT_EQ(ReadFile("a.zip"), before);
  EXPECT_EQ(Leftovers(), "");
  // Still the old file: the array extracts from it.
  records[1].mark = 0;
  // This record is also called same.txt now. Left marked, it would be extracted to the same path
  // as record 0, and the comparison with text.txt would no longer tell which entry was written.
  records[2].mark = 0;
  EXPECT_EQ(QNExtract(records, 0, nullptr), QN_SUCCESS);
  EXPECT_EQ(ReadFile("same.txt"), ReadFile("text.txt"));
  QNFreeDir(records);
}

// What a progress function hears.
std::vector<std::string>* g_calls = nullptr;
// The library takes a plain function pointer, so the calls reach the test's vector through
// g_calls. A test sets the pointer just before the job and clears it right after, because the
// vector is a local of the test. A call with a name announces an entry; one without a name reports
// progress within it and is noted without its percentages.
void RecordProgress(const char* name, int16_t objectPercent, int16_t jobPercent) {
  if (g_calls == nullptr) return;
  if (name != nullptr) {
    g_calls->push_back(std::string("start ") + name + " " + std::to_string(objectPercent) + " " +
                       std::to_string(jobPercent));
  } else {
    g_calls->push_back("bytes");
  }
}

TEST_F(DirectoryArrayTest, ExtractWritesTheMarkedRecordsAndRefusesUnsafeNames) {
  MakeArchive("zip", "a.zip");
  ASSERT_EQ(mkdir("out", 0755), 0);
  // The archive is opened by a path relative to this directory, so the test stays here until it
  // has finished with the array.
  ASSERT_EQ(chdir("out"), 0);
  int16_t count = 0;
  QNZipDir* records = QNReadDir("../a.zip", &count, nullptr);
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(count, 3);
  std::vector<std::string> calls;
  g_calls = &calls;
  EXPECT_EQ(QNExtract(records, 0, RecordProgress), QN_SUCCESS);
  g_calls = nullptr;
  EXPECT_EQ(ReadFile("text.txt"), ReadFile("../text.txt"));
  EXPECT_EQ(ReadFile("noise.bin"), ReadFile("../noise.bin"));
  EXPECT_EQ(ReadFile("sub/inner.txt"), ReadFile("../sub/inner.txt"));
  ASSERT_FALSE(calls.empty());
  // An entry is announced with -1 for both percentages, before the first call about its bytes.
  EXPECT_EQ(calls[0], "start text.txt -1 -1");
  EXPECT_EQ(calls[1], "bytes");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start sub/inner.txt -1 -1"), calls.end());

  // Unsafe names are refused one by one; a record left unmarked is not
  // extracted; the rest still are.
  struct Case {
    const char* label;
    const char* name;
  } const cases[] = {{"climbs out", "../x"}, {"empty", ""}, {"climbs out deeper", "sub/../../y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removes what the previous round extracted, so that the files found below were written by
    // this one.
    ASSERT_EQ(RunCommand("rm -rf text.txt noise.bin sub"), 0);
    QNSetName(&records[0], c.name);
    records[1].mark = 0;
    // The refusal of record 0 is the result of the whole call, even though record 2 comes after it
    // and is still extracted.
    EXPECT_EQ(QNExtract(records, 0, nullptr), QN_ILLEGAL_PARAMETER);
    EXPECT_EQ(ReadFile("sub/inner.txt"), ReadFile("../sub/inner.txt"));
    EXPECT_NE(access("../x", F_OK), 0);
    EXPECT_NE(access("../../y", F_OK), 0);
    records[1].mark = 1;
  }
  std::string output;
  // After the last round the sub directory is all that may be left: neither the refused record nor
  // the unmarked noise.bin has made a file.
  RunCommand("ls -A", &output);
  EXPECT_EQ(output, "sub\n");

  // Stripped of its path, the renamed record is written here.
  QNSetName(&records[0], "../x");
  // A second argument of -1 drops the directories of every name, so "../x" becomes "x" and
  // "sub/inner.txt" becomes "inner.txt". With 0, as above, the paths are kept.
  EXPECT_EQ(QNExtract(records, -1, nullptr), QN_SUCCESS);
  EXPECT_EQ(ReadFile("x"), ReadFile("../text.txt"));
  EXPECT_EQ(ReadFile("inner.txt"), ReadFile("../sub/inner.txt"));
  EXPECT_NE(access("../x", F_OK), 0);
  ASSERT_EQ(chdir(".."), 0);
  QNFreeDir(records);
}

TEST_F(DirectoryArrayTest, DeleteRebuildsBesideTheArchiveWithItsPermissions) {
  MakeArchive("python", "made.zip");
  ASSERT_EQ(mkdir("keep", 0755), 0);
  ASSERT_EQ(rename("made.zip", "keep/a.zip"), 0);
  ASSERT_EQ(chmod("keep/a.zip", 0640), 0);
  // Run from a directory of another file system where there is one: a
  // rebuilt archive made in the current directory could not take its name.
  const std::string other = "/dev/shm";
  struct stat here, shm;
  std::string where = scratch_.Path("elsewhere");
  if (stat(other.c_str(), &shm) == 0 && stat(scratch_.path().c_str(), &here) == 0 &&
      shm.st_dev != here.st_dev && access(other.c_str(), W_OK) == 0) {
    where = other + "/qn-dirarray-" + std::to_string(getpid());
  }
  ASSERT_EQ(mkdir(where.c_str(), 0755), 0);
  // An absolute path, as the working directory is about to move away from the scratch directory.
  const std::string archive = scratch_.Path("keep/a.zip");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(where.c_str()), 0);

  int16_t count = 0;
  QNZipDir* records = QNReadDir(archive.c_str(), &count, nullptr);
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(count, 3);
  // For QNDelete a mark means the entry goes, the reverse of QNWriteDir, where a mark means it
  // stays. Here the two text entries go and noise.bin remains.
  records[0].mark = 1;
  records[1].mark = 0;
  records[2].mark = 1;
  std::vector<std::string> calls;
  g_calls = &calls;
  // The result is just stored for now. The directory has to be listed while it is still the
  // current one and left before it is removed; the checks follow after that.
  const int16_t result = QNDelete(records, RecordProgress);
  g_calls = nullptr;
  std::string leftovers;
  RunCommand("ls -A", &leftovers);
  ASSERT_EQ(chdir(previous), 0);
  RunCommand("rm -rf '" + where + "'");
  EXPECT_EQ(result, QN_SUCCESS);
  EXPECT_EQ(leftovers, "");
  QNFreeDir(records);

  EXPECT_EQ(FileMode("keep/a.zip"), 0640);
  std::string output;
  RunCommand("ls -A keep", &output);
  // A deletion leaves the previous archive's backup a.bak beside the new file, unlike QNWriteDir,
  // after which Leftovers finds nothing.
  EXPECT_EQ(output, "a.bak\na.zip\n");
  EXPECT_EQ(RunCommand("unzip -t keep/a.zip", &output), 0) << output;
  PythonReadsAll("keep/a.zip");
  const std::string listing = PythonListing("keep/a.zip");
  EXPECT_EQ(listing.find("text.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("inner.txt"), std::string::npos) << listing;
  // The remaining entry is still stored, so its size and compressed size are both 5000.
  EXPECT_NE(listing.find("noise.bin|5000|5000|"), std::string::npos) << listing;
  EXPECT_NE(listing.find("archive|python archive comment"), std::string::npos) << listing;
  // The progress function hears of the entry that is kept, as it is the one copied into the new
  // archive.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start noise.bin -1 -1"), calls.end());
}

TEST_F(DirectoryArrayTest, AnEmptyArchiveGivesTheTerminatorAloneAndNoEntryWork) {
  WriteFile("empty.py", "import zipfile\nzipfile.ZipFile('empty.zip', 'w').close()\n");
  ASSERT_EQ(RunCommand("python3 empty.py"), 0);
  const std::string before = ReadFile("empty.zip");
  int16_t count = -1;
  int16_t status = -1;
  QNZipDir* records = QNReadDir("empty.zip", &count, &status);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(status, QN_SUCCESS);
  // With no entries, the terminator is the first element, so an array is never without one to
  // read.
  EXPECT_EQ(records[0].size, -1);
  EXPECT_STREQ(records[0].name, "empty.zip");
  EXPECT_STREQ(records[0].comment, "");
  std::vector<std::string> calls;
  g_calls = &calls;
  EXPECT_EQ(QNWriteDir(records), QN_SUCCESS);
  EXPECT_EQ(QNExtract(records, 0, RecordProgress), QN_SUCCESS);
  EXPECT_EQ(QNDelete(records, RecordProgress), QN_SUCCESS);
  g_calls = nullptr;
  // With a start position of 0, rfind can match at the very beginning only, which makes this a
  // test for the prefix "start". Calls without a name are allowed.
  for (const std::string& call : calls)
    EXPECT_EQ(call.rfind("start", 0), std::string::npos) << call;
  // None of the three jobs may alter a single byte, although all of them report success.
  EXPECT_EQ(ReadFile("empty.zip"), before);
  QNFreeDir(records);

  // Without count and status addresses only the array comes back.
  records = QNReadDir("empty.zip", nullptr, nullptr);
  ASSERT_NE(records, nullptr);
  QNFreeDir(records);
}

TEST_F(DirectoryArrayTest, ArchivesThatCannotBeReadGiveNullAndTheirCode) {
  WriteFile("junk.zip", Repeat("not an archive at all ", 20));
  struct Case {
    const char* label;
    const char* name;
    int16_t code;
  } const cases[] = {
      {"missing", "missing.zip", QN_CANT_OPEN_FILE},
      {"not an archive", "junk.zip", QN_INVALID_ARCHIVE},
      {"null name", nullptr, QN_ILLEGAL_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The marker 77 must survive: on failure QNReadDir sets the status and leaves the count alone.
    int16_t count = 77;
    int16_t status = 0;
    EXPECT_EQ(QNReadDir(c.name, &count, &status), nullptr);
    EXPECT_EQ(status, c.code);
    EXPECT_EQ(count, 77);
    // The same failures once more without addresses, so the error path must cope with null
    // pointers as well.
    EXPECT_EQ(QNReadDir(c.name, nullptr, nullptr), nullptr);
  }
}

TEST_F(DirectoryArrayTest, NullArraysAndTextsAreHarmless) {
  // The functions without a result are checked by simply returning from the call.
  QNFreeDir(nullptr);
  EXPECT_EQ(QNWriteDir(nullptr), QN_ILLEGAL_PARAMETER);
  EXPECT_EQ(QNExtract(nullptr, 0, nullptr), QN_ILLEGAL_PARAMETER);
  EXPECT_EQ(QNDelete(nullptr, nullptr), QN_ILLEGAL_PARAMETER);
  QNSetName(nullptr, "x");
  QNSetComment(nullptr, "x");
  QNReadDirEntryVB(nullptr, nullptr);
  QNWriteDirEntryVB(nullptr, "x", "y", nullptr);
  QNWriteDirEntryDelphi(nullptr, nullptr);
  _UpdateEntry(nullptr, nullptr);

  MakeArchive("zip", "a.zip");
  QNZipDir* records = QNReadDir("a.zip", nullptr, nullptr);
  ASSERT_NE(records, nullptr);
  // A record other than the first is not an array.
  EXPECT_EQ(QNWriteDir(&records[1]), QN_ILLEGAL_PARAMETER);
  // This must leave the array alone, since it is used further below and freed through its first
  // record at the end.
  QNFreeDir(&records[1]);
  QNSetName(&records[0], nullptr);
  QNSetComment(&records[1], "");
  // Read through copies: the pointers of records after the first are not
  // aligned on this host.
  const char* name = records[0].name;
  const char* comment = records[1].comment;
  ASSERT_NE(name, nullptr);
  // A null name is turned into an empty text, so a reader of the records can count on a valid
  // pointer.
  EXPECT_STREQ(name, "");
  ASSERT_NE(comment, nullptr);
  EXPECT_STREQ(comment, "");
  QNFreeDir(records);
}

// Pointers the library did not hand out, or no longer holds, are refused
// without a read in front of them: ASan reports the read before a block of
// the caller's and the read of a freed array.
TEST_F(DirectoryArrayTest, ForeignAndFreedBlocksAreRefusedUntouched) {
  MakeArchive("zip", "a.zip");
  QNZipDir* freed = QNReadDir("a.zip", nullptr, nullptr);
  ASSERT_NE(freed, nullptr);
  QNFreeDir(freed);
  // The block comes from the heap so that ASan watches the bytes in front of it, and it is zeroed,
  // so it holds no terminator with size -1.
  QNZipDir* own = static_cast<QNZipDir*>(std::calloc(2, sizeof(QNZipDir)));
  ASSERT_NE(own, nullptr);
  QNZipDir onStack[2] = {};
  struct Case {
    const char* label;
    QNZipDir* records;
  } const cases[] = {
      {"a block of the caller's", own},
      {"records on the stack", onStack},
      {"an array already freed", freed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(QNWriteDir(c.records), QN_ILLEGAL_PARAMETER);
    EXPECT_EQ(QNExtract(c.records, 0, nullptr), QN_ILLEGAL_PARAMETER);
    EXPECT_EQ(QNDelete(c.records, nullptr), QN_ILLEGAL_PARAMETER);
    // Must do nothing for all three pointers. Were the caller's block released here, the std::free
    // after the loop would free it a second time.
    QNFreeDir(c.records);
  }
  std::free(own);
}

// An entry the library cannot decompress keeps its form through every job.
TEST_F(DirectoryArrayTest, AnEncryptedEntryIsListedWithLevelZeroAndKeptAsItWas) {
  std::string output;
  // The encrypted entry goes in first and alone. The second run adds the others without a
  // password, so the order is text.txt, sub/inner.txt, noise.bin, unlike in MakeArchive.
  ASSERT_EQ(RunCommand("zip -q -P secret a.zip text.txt", &output), 0) << output;
  ASSERT_EQ(RunCommand("zip -q a.zip sub/inner.txt noise.bin", &output), 0) << output;
  int16_t count = 0;
  QNZipDir* records = QNReadDir("a.zip", &count, nullptr);
  ASSERT_NE(records, nullptr);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(records[0].level, 0);
  // A plain deflated entry has a level from 1 to 4. zip's default compression leaves the two level
  // bits at 0, and 0 + 1 gives 1. Level 0 above stands for the encrypted entry although its data
  // may be deflated.
  EXPECT_EQ(records[1].level, 1);

  // Renamed, the encrypted entry is copied as stored into the rebuilt
  // archive and still decrypts.
  QNSetName(&records[0], "secret/text.txt");
  ASSERT_EQ(QNWriteDir(records), QN_SUCCESS);
  EXPECT_EQ(RunCommand("unzip -t -P secret a.zip", &output), 0) << output;
  PythonReadsAll("a.zip", "secret");
  EXPECT_EQ(RunCommand("unzip -P secret -p a.zip secret/text.txt > plain.out", &output), 0)
      << output;
  EXPECT_EQ(ReadFile("plain.out"), ReadFile("text.txt"));

  // Extraction leaves the encrypted entry out, with its own error.
  ASSERT_EQ(mkdir("out", 0755), 0);
  ASSERT_EQ(chdir("out"), 0);
  // A second array is read because the first one was opened by a path relative to the parent
  // directory. The first is used again after the return there.
  QNZipDir* again = QNReadDir("../a.zip", nullptr, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(QNExtract(again, 0, nullptr), QN_CANT_CREATE_ENGINE);
  EXPECT_NE(access("text.txt", F_OK), 0);
  EXPECT_EQ(ReadFile("sub/inner.txt"), ReadFile("../sub/inner.txt"));
  EXPECT_EQ(ReadFile("noise.bin"), ReadFile("../noise.bin"));
  QNFreeDir(again);
  ASSERT_EQ(chdir(".."), 0);

  // Deleting another entry copies the encrypted one unchanged.
  records[0].mark = 0;
  // Record 1 keeps the mark it got when read, so sub/inner.txt is the one entry deleted.
  records[2].mark = 0;
  ASSERT_EQ(QNDelete(records, nullptr), QN_SUCCESS);
  QNFreeDir(records);
  EXPECT_EQ(RunCommand("unzip -t -P secret a.zip", &output), 0) << output;
  PythonReadsAll("a.zip", "secret");
  const std::string listing = PythonListing("a.zip");
  EXPECT_NE(listing.find("secret/text.txt|"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("inner.txt"), std::string::npos) << listing;
}

// Appends a 16-bit value low byte first, the byte order of ZIP headers: 0x0201 becomes 01 02.
void PutShort(std::string& bytes, uint16_t value) {
  bytes += static_cast<char>(value & 0xFF);
  bytes += static_cast<char>(value >> 8);
}

// Appends a 32-bit value as two shorts, the low half first, so 0x3610A686 becomes 86 A6 10 36. The
// first cast drops the high half.
void PutLong(std::string& bytes, uint32_t value) {
  PutShort(bytes, static_cast<uint16_t>(value));
  PutShort(bytes, static_cast<uint16_t>(value >> 16));
}

// A stored entry of `data` whose uncompressed size field says `sizeField`:
// its local header at the end of `body`, its central header at the end of
// `directory`.
void AddStoredEntry(std::string& body, std::string& directory, const std::string& name,
                    const std::string& data, uint32_t crc, uint32_t sizeField) {
  // Taken before anything is appended, so it is where this entry's local header starts. It holds
  // for the finished file because `body` is placed at its very beginning.
  const uint32_t offset = static_cast<uint32_t>(body.size());
  body += "PK\x03\x04";
  PutShort(body, 10);
  PutShort(body, 0);
  PutShort(body, 0);
  PutShort(body, 0);
  // The DOS date for 1 January 1980: year 0, month 1 in bits 5 to 8 and day 1 give (1 << 5) | 1 =
  // 0x21. A plain 0 would mean month 0 and day 0.
  PutShort(body, 0x21);
  PutLong(body, crc);
  PutLong(body, static_cast<uint32_t>(data.size()));
  // Of the two sizes, just the uncompressed one takes the odd value. The compressed size stays
  // true, so the extent of the data is still known.
  PutLong(body, sizeField);
  PutShort(body, static_cast<uint16_t>(name.size()));
  PutShort(body, 0);
  body += name + data;
  directory += "PK\x01\x02";
  PutShort(directory, 20);
  PutShort(directory, 10);
  PutShort(directory, 0);
  PutShort(directory, 0);
  PutShort(directory, 0);
  PutShort(directory, 0x21);
  PutLong(directory, crc);
  PutLong(directory, static_cast<uint32_t>(data.size()));
  PutLong(directory, sizeField);
  PutShort(directory, static_cast<uint16_t>(name.size()));
  // From here: no extra field, no comment, disk 0, no internal or external attributes, then the
  // offset of the local header.
  PutShort(directory, 0);
  PutShort(directory, 0);
  PutShort(directory, 0);
  PutShort(directory, 0);
  PutLong(directory, 0);
  PutLong(directory, offset);
  directory += name;
}

TEST_F(DirectoryArrayTest, AnEntryWhoseSizeReadsMinusOneDoesNotEndTheArray) {
  std::string body;
  std::string directory;
  // CRC-32 of "hello" is 0x3610a686.
  AddStoredEntry(body, directory, "first", "hello", 0x3610a686u, 0xFFFFFFFFu);
  // The entry that would be lost if a size of -1 were taken for the end of the array. The first
  // one's 0xFFFFFFFF reads as -1 in the record's signed field, just like the terminator's, so the
  // count has to decide.
  AddStoredEntry(body, directory, "second", "hello", 0x3610a686u, 5);
  std::string archive = body + directory + "PK\x05\x06";
  PutShort(archive, 0);
  PutShort(archive, 0);
  PutShort(archive, 2);
  PutShort(archive, 2);
  // The directory's size and then its offset, which equals the length of `body` in front of it.
  // Local headers have 30 bytes and central ones 46, each followed by the name, so the offset is
  // (30 + 5 + 5) + (30 + 6 + 5) = 81 and the size 51 + 52 = 103.
  PutLong(archive, static_cast<uint32_t>(directory.size()));
  PutLong(archive, static_cast<uint32_t>(body.size()));
  PutShort(archive, 0);
  WriteFile("odd.zip", archive);

  int16_t count = 0;
  int16_t status = 0;
  QNZipDir* records = QNReadDir("odd.zip", &count, &status);
  ASSERT_NE(records, nullptr) << status;
  ASSERT_EQ(count, 2);
  EXPECT_EQ(records[0].size, -1);
  EXPECT_STREQ(records[1].name, "second");
  EXPECT_EQ(records[1].size, 5);
  EXPECT_STREQ(records[2].name, "odd.zip");
  EXPECT_EQ(records[2].size, -1);
  // Both entries are still in the directory written back.
  ASSERT_EQ(QNWriteDir(records), QN_SUCCESS);
  QNFreeDir(records);
  records = QNReadDir("odd.zip", &count, nullptr);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(count, 2);
  QNFreeDir(records);
}

// Compares the fields that survive a trip through an entry. Name, comment and mark are left out:
// reading an entry back does not touch the two texts and sets the mark to 1 whatever it was, so
// the caller checks these itself.
void ExpectSameFields(const QNZipDir& a, const QNZipDir& b) {
  EXPECT_EQ(a.compressedSize, b.compressedSize);
  EXPECT_EQ(a.position, b.position);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.crc, b.crc);
  EXPECT_EQ(a.month, b.month);
  EXPECT_EQ(a.day, b.day);
  EXPECT_EQ(a.year, b.year);
  EXPECT_EQ(a.hour, b.hour);
  EXPECT_EQ(a.minute, b.minute);
  EXPECT_EQ(a.second, b.second);
  EXPECT_EQ(a.readOnly, b.readOnly);
  EXPECT_EQ(a.archive, b.archive);
  EXPECT_EQ(a.system, b.system);
  EXPECT_EQ(a.hidden, b.hidden);
  EXPECT_EQ(a.directory, b.directory);
  EXPECT_EQ(a.level, b.level);
}

// A record with a different value in almost every number, so that two fields mixed up on the way
// show as a difference. The texts are literals behind a const_cast and must be neither written to
// nor freed.
QNZipDir SampleRecord(uint8_t level, int8_t flags) {
  alignas(8) QNZipDir record;
  std::memset(&record, 0, sizeof record);
  record.name = const_cast<char*>("delphi/name.txt");
  record.comment = const_cast<char*>("delphi comment");
  record.compressedSize = 1234;
  record.position = 5678;
  record.size = 4321;
  record.crc = 0xDEADBEEFu;
  // Neither 0 nor 1, so the test can see that the value itself reaches the entry.
  record.mark = 7;
  record.month = 4;
  record.day = 5;
  record.year = 2003;
  record.hour = 6;
  record.minute = 7;
  record.second = 8;
  record.readOnly = flags;
  // The complement turns -1 into 0 and 0 into -1, so neighbouring flags differ in every case and a
  // swap between them is noticed.
  record.archive = static_cast<int8_t>(~flags);
  record.system = flags;
  record.hidden = static_cast<int8_t>(~flags);
  record.directory = flags;
  record.level = level;
  return record;
}

TEST(DirectoryRecordFunctions, RecordsRoundTripThroughAnEntryList) {
  struct Case {
    const char* label;
    uint8_t level;
    int8_t flags;
    bool delphi;
  } const cases[] = {
      {"stored, VB", 0, -1, false},
      {"level 3, VB", 3, 0, false},
      {"level 4, Delphi", 4, -1, true},
      {"stored, Delphi", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QNEntryList list(nullptr, c.delphi ? PkDecompressFileTools() : QNToolKit());
    alignas(8) const QNZipDir record = SampleRecord(c.level, c.flags);
    if (c.delphi) {
      // The record 4 bytes into a block that is itself not aligned.
      std::vector<char> space(sizeof record + 5, 'x');
      // The block handed over starts at offset 1 and its record 4 bytes later, at offset 5. The
      // vector ends exactly with the record, and the bytes before it are filled with 'x' so that
      // they cannot pass for zeroed fields.
      std::memcpy(space.data() + 5, &record, sizeof record);
      QNWriteDirEntryDelphi(space.data() + 1, &list);
    } else {
      // The VB form takes the texts as arguments. The record still points to the "delphi" texts,
      // so finding the "vb" ones in the entry shows that its own pointers were passed over.
      QNWriteDirEntryVB(&record, "vb/name.txt", "vb comment", &list);
    }
    QNEntry* entry = list.GetFirstEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->GetStorage()->name.GetSafeName(),
                 c.delphi ? "delphi/name.txt" : "vb/name.txt");
    EXPECT_STREQ(entry->GetComment(), c.delphi ? "delphi comment" : "vb comment");
    EXPECT_EQ(entry->GetMark(), 7);
    ASSERT_NE(entry->GetCompressor(), nullptr);
    // Level 0 selects plain copying, and the levels 3 and 4 used here select deflate.
    EXPECT_EQ(entry->GetCompressor()->GetCompressionType(),
              c.level == 0 ? QN_COMPRESSION_COPY : QN_COMPRESSION_DEFLATE);

    alignas(8) QNZipDir back;
    std::memset(&back, 0, sizeof back);
    QNReadDirEntryVB(&back, entry);
    ExpectSameFields(back, record);
    EXPECT_EQ(back.mark, 1);
    EXPECT_TRUE(back.name == nullptr && back.comment == nullptr) << "left untouched";
  }
}

TEST(DirectoryRecordFunctions, NullNamesAndCommentsCountAsEmpty) {
  QNEntryList list(nullptr, QNToolKit());
  alignas(8) QNZipDir record = SampleRecord(1, 0);
  // The record still has its sample texts at this point, so the empty results below also show that
  // null arguments are not replaced by the record's own.
  QNWriteDirEntryVB(&record, nullptr, nullptr, &list);
  record.name = nullptr;
  record.comment = nullptr;
  // The Delphi form expects the record 4 bytes into the block and takes the texts from it, which
  // is why they were set to null first.
  std::vector<char> block(sizeof record + 4);
  std::memcpy(block.data() + 4, &record, sizeof record);
  QNWriteDirEntryDelphi(block.data(), &list);
  int entries = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    ++entries;
    EXPECT_STREQ(entry->GetStorage()->name.GetSafeName(), "");
    ASSERT_NE(entry->GetComment(), nullptr);
    EXPECT_STREQ(entry->GetComment(), "");
  }
  // Both entries have the same empty name, and the list keeps both.
  EXPECT_EQ(entries, 2);
}

}  // namespace
