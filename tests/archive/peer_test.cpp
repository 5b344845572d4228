// Interoperability with independent ZIP tools: archives that Create writes
// pass `unzip -t`, Python's zipfile and `7z t`, and Python lists them as the
// library wrote them; archives that Info-ZIP zip, Python and 7-Zip write are
// read by ReadDirectory as Python lists them.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"

namespace {

using archivetest::HaveTool;
using archivetest::ReadingToolKit;
using archivetest::RunCommand;
using archivetest::WriteFile;

// Python's view of an archive: one line per entry with every field that the
// directory carries, names and comments as hex of their bytes. The time is
// the exact one of an extended timestamp or NTFS extra field where the
// central header has one, else the DOS time.
const char kListScript[] = R"(import sys, zipfile, struct, time
def exact(extra, dos):
    found = None
    while len(extra) >= 4:
        tag, size = struct.unpack('<HH', extra[:4])
        data = extra[4:4 + size]
        if tag == 0x5455 and size >= 5 and data[0] & 1:
            found = struct.unpack('<I' if dos[0] >= 2038 else '<i', data[1:5])[0]
        if tag == 0x000a and size >= 32:
            return struct.unpack('<Q', data[8:16])[0] // 10000000 - 11644473600
        extra = extra[4 + size:]
    return found
z = zipfile.ZipFile(sys.argv[1])
print('archive', z.comment.hex())
for i in z.infolist():
    raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
    seconds = exact(i.extra, i.date_time)
    stamp = time.localtime(seconds)[:6] if seconds is not None else i.date_time
    print(raw.hex(), i.file_size, i.compress_size, '%08x' % i.CRC, i.compress_type,
          i.flag_bits, '%04d-%02d-%02d %02d:%02d:%02d' % stamp,
          i.external_attr & 0xFF, i.comment.hex(), i.header_offset)
)";

// Produces the lower-case digits of Python's bytes.hex(), so that the two listings can be compared
// as plain text. The loop variable is unsigned: the byte 0xC3 gives 12 and 3, hence "c3", where a
// signed char would give a negative index into the digit table.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The script goes into the current directory, where the relative archive names are looked up too.
// The name is put between single quotes in a shell command, so it must not hold a single quote
// itself. A failed run is recorded but does not stop the test; the caller then compares whatever
// output was captured.
std::string PythonListing(const std::string& archive) {
  WriteFile("list.py", kListScript);
  std::string output;
  EXPECT_EQ(RunCommand("python3 list.py '" + archive + "'", &output), 0) << output;
  return output;
}

// The same listing made from an entry list as ReadDirectory filled it (or as
// Create left it), for fields that Python reports.
struct ExpectedFields {
  // The number in the ZIP header: 0 for stored, 8 for deflated.
  int method;
  // The general purpose bits: 2 and 4 record the deflate effort, 0x800 marks a UTF-8 name.
  int flags;
};

// Must print the same columns in the same order as kListScript, since the tests compare the two
// results as whole strings. The methods vector replaces the method and flags column by column
// position in the list; with an empty vector the values stored in the entries are printed, as a
// list filled by ReadDirectory needs.
std::string LibraryListing(const QNArchive& archive, const QNEntryList& list,
                           const std::vector<ExpectedFields>& methods) {
  std::ostringstream out;
  out << "archive " << Hex(archive.GetComment()) << "\n";
  size_t index = 0;
  for (QNEntry* e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
    // Unmarked entries are not part of the written directory. Skipping them before index moves on
    // keeps methods aligned with the entries that are printed.
    if (!e->GetMark()) continue;
    const QNStorage* s = e->GetStorage();
    const QNTimeDate& t = s->timeDate;
    char stamp[64];
    // DOS times come in 2-second steps; exact times are exact.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, s->HasExactTime() ? t.second : t.second / 2 * 2);
    char crc[16];
    // The entry holds the CRC without its final inversion, so it is complemented here to match the
    // value in the header. For empty data the entry holds 0xFFFFFFFF and the line shows 00000000.
    std::snprintf(crc, sizeof crc, "%08x", ~e->GetCrc32());
    const ExpectedFields m = index < methods.size()
                                 ? methods[index]
                                 : ExpectedFields{static_cast<int>(e->GetStoredMethod()),
                                                  static_cast<int>(e->GetStoredFlags())};
    // Rebuilds the DOS attribute byte that Python shows as external_attr & 0xFF. The members are
    // tested for non-zero because a set attribute need not be 1. A read-only file with the archive
    // bit gives 0x01 | 0x20, printed as 33.
    const int attributes = (s->attributes.readOnly ? 0x01 : 0) | (s->attributes.hidden ? 0x02 : 0) |
                           (s->attributes.system ? 0x04 : 0) |
                           (s->attributes.directory ? 0x10 : 0) |
                           (s->attributes.archive ? 0x20 : 0);
    // A missing comment and an empty one both print as nothing between two spaces, just as
    // Python's print does with an empty string. The compressed position is compared with Python's
    // header_offset, so it has to be the place of the local header, not of the data behind it.
    out << Hex(s->name.GetSafeName()) << " " << s->size << " " << e->GetCompressedSize() << " "
        << crc << " " << m.method << " " << m.flags << " " << stamp << " " << attributes << " "
        << Hex(e->GetComment() != nullptr ? e->GetComment() : "") << " "
        << e->GetCompressedPosition() << "\n";
    ++index;
  }
  return out.str();
}

class PeerTest : public archivetest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* tool : {"python3", "unzip", "7z", "zip"}) {
      // A missing tool fails the test instead of skipping it. The fatal assertion in SetUp also
      // keeps the test body from running.
      ASSERT_TRUE(HaveTool(tool)) << tool << " is needed: sh scripts/install-deps.sh";
    }
  }
};

TEST_F(PeerTest, ArchivesOfCreatePassThePeersChecks) {
  mkdir("dir", 0777);
  std::string text;
  for (int i = 0; i < 3000; ++i)
    text += "line " + std::to_string(i) + " of some text\n";
  WriteFile("dir/level1.txt", text);
  WriteFile("dir/level6.txt", text);
  WriteFile("dir/level9.txt", text);
  WriteFile("stored.bin", std::string(5000, '\x01'));
  WriteFile("empty.txt", "");
  // The literal is split because a hex escape takes as many hex digits as follow: "\x9Fe" would be
  // read as one escape that includes the letter e.
  WriteFile(
      "gr\xC3\xBC\xC3\x9F"
      "e.txt",
      "UTF-8 name");
  // The expected flags follow from the level: 1 gives 4 (fast), 9 gives 2 (maximum) and 6 gives 0.
  // The empty file keeps method 8, and the name outside ASCII adds 0x800, while a comment outside
  // ASCII goes with that same entry.
  struct Item {
    const char* name;
    int16_t level;  // -1: copy engine
    const char* comment;
    ExpectedFields fields;
  } items[] = {
      {"dir/level1.txt", 1, nullptr, {8, 4}},
      {"dir/level6.txt", 6, "an entry comment", {8, 0}},
      {"dir/level9.txt", 9, nullptr, {8, 2}},
      {"stored.bin", -1, nullptr, {0, 0}},
      {"empty.txt", 6, nullptr, {8, 0}},
      {"gr\xC3\xBC\xC3\x9F"
       "e.txt",
       -1,
       "caf\xC3\xA9",
       {0, 0x800}},
  };
  QNEntryList list(nullptr, QNToolKit());
  std::vector<ExpectedFields> methods;
  for (const Item& item : items) {
    // The two branches have different pointer types; the cast to the base class gives the
    // conditional one common type.
    QNCompressor* compressor = item.level < 0 ? static_cast<QNCompressor*>(new QNCopyCompressor)
                                              : new QNPkCompressor(item.level, 15, 8);
    // Constructing the entry with the list is what adds it there, so the order of this loop is the
    // order in the archive, and methods has to be filled in step with it.
    QNEntry* entry = new QNEntry(list, new QNFile(item.name), compressor, nullptr);
    if (item.comment != nullptr) entry->SetComment(item.comment);
    methods.push_back(item.fields);
  }
  QNPkArchive archive("made.zip");
  archive.SetComment("the archive comment");
  ASSERT_EQ(archive.Create(list), 6) << archive.status.GetStatusDetail();

  std::string output;
  EXPECT_EQ(RunCommand("unzip -t made.zip", &output), 0) << output;
  EXPECT_EQ(RunCommand("7z t made.zip", &output), 0) << output;
  // testzip returns the name of the first bad entry or None, so the exit code is 0 when each CRC
  // matches.
  EXPECT_EQ(RunCommand("python3 -c \"import zipfile,sys; "
                       "sys.exit(zipfile.ZipFile('made.zip').testzip() is not None)\"",
                       &output),
            0)
      << output;
  // Create has filled in the CRCs, sizes and positions of the entries by now, so the list can be
  // printed without reading the archive back.
  EXPECT_EQ(PythonListing("made.zip"), LibraryListing(archive, list, methods));

  // Python decodes the flagged name as UTF-8, and unzip extracts what it checked.
  EXPECT_EQ(RunCommand("python3 -c \"import zipfile; "
                       "print(zipfile.ZipFile('made.zip').namelist()[5])\"",
                       &output),
            0);
  EXPECT_EQ(output,
            "gr\xC3\xBC\xC3\x9F"
            "e.txt\n");
}

TEST_F(PeerTest, EmptyArchiveOfCreatePassesThePeers) {
  QNEntryList list(nullptr, QNToolKit());
  QNPkArchive archive("empty.zip");
  ASSERT_EQ(archive.Create(list), 0);
  std::string output;
  // The number of entries is the exit code, so 0 stands for an archive that Python opens and finds
  // empty.
  EXPECT_EQ(RunCommand("python3 -c \"import zipfile,sys; "
                       "sys.exit(len(zipfile.ZipFile('empty.zip').infolist()))\"",
                       &output),
            0)
      << output;
  EXPECT_EQ(RunCommand("7z t empty.zip", &output), 0) << output;
}

// Archives of other tools, with what they put in: extra fields, entry
// comments, directory entries, data descriptors, an encrypted entry and a
// bzip2 entry.
TEST_F(PeerTest, ReadsArchivesOfOtherTools) {
  mkdir("tree", 0777);
  mkdir("tree/sub", 0777);
  WriteFile("tree/a.txt", std::string(4000, 'a'));
  WriteFile("tree/sub/b.txt", "bee");
  WriteFile("tree/empty", "");
  // A file without write permission lets the read-only bit turn up in the attribute column.
  chmod("tree/sub/b.txt", 0444);
  const char kPythonWriter[] = R"(import zipfile, io
z = zipfile.ZipFile('python.zip', 'w', zipfile.ZIP_DEFLATED)
z.comment = b'python archive comment'
z.writestr(zipfile.ZipInfo('dir/', (2010, 5, 6, 7, 8, 10)), b'')
i = zipfile.ZipInfo('dir/with-comment.txt', (2020, 12, 31, 23, 59, 58))
i.comment = b'entry comment'
i.compress_type = zipfile.ZIP_DEFLATED
z.writestr(i, b'commented data' * 50)
i = zipfile.ZipInfo('extra.bin', (1999, 1, 2, 3, 4, 6))
i.extra = b'\xfe\xca\x04\x00abcd'
z.writestr(i, b'stored with extra')
z.close()
# Written to a stream that cannot seek: data descriptors.
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
with open('stream.zip', 'wb') as f:
    with zipfile.ZipFile(Unseekable(f), 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('streamed.txt', b'streamed ' * 100)
        with z.open('opened.txt', 'w') as w: w.write(b'written through open' * 20)
)";
  WriteFile("writer.py", kPythonWriter);
  std::string output;
  ASSERT_EQ(RunCommand("python3 writer.py", &output), 0) << output;
  ASSERT_EQ(RunCommand("zip -r -q info.zip tree", &output), 0) << output;
  // Files are named here, without -r, so that no directory entry gets in: it would have no data to
  // encrypt, and the check below expects a missing decompressor for each entry of this archive.
  ASSERT_EQ(RunCommand("zip -q -P secret encrypted.zip tree/a.txt tree/sub/b.txt", &output), 0)
      << output;
  // Takes the file of 4000 equal letters, which bzip2 can shrink. A file of three bytes such as
  // b.txt would end up stored, and a stored entry does have a decompressor.
  ASSERT_EQ(RunCommand("zip -q -Z bzip2 bzip2.zip tree/a.txt", &output), 0) << output;
  ASSERT_EQ(RunCommand("zip -q -fd -r described.zip tree", &output), 0) << output;
  ASSERT_EQ(RunCommand("7z a -tzip -bd seven.zip tree >/dev/null", &output), 0) << output;

  struct Case {
    const char* archive;
    bool enginesMissing;  // every entry with data lacks a decompressor
  } cases[] = {
      {"python.zip", false},   {"stream.zip", false}, {"info.zip", false},
      {"encrypted.zip", true}, {"bzip2.zip", true},   {"described.zip", false},
      {"seven.zip", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    QNPkArchive archive(c.archive);
    QNEntryList list(nullptr, ReadingToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    // An empty list would let the loop over the engines below pass without checking anything.
    ASSERT_NE(list.GetFirstEntry(), nullptr);
    // With no expected fields given, the method and flags printed are the ones that ReadDirectory
    // kept from the headers.
    EXPECT_EQ(LibraryListing(archive, list, {}), PythonListing(c.archive));
    for (QNEntry* e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
      SCOPED_TRACE(e->GetStorage()->name.GetSafeName());
      EXPECT_EQ(e->GetDecompressor() == nullptr, c.enginesMissing);
    }
  }
}

// A directory of another tool's archive rewritten by WriteDirectory still
// passes the peers, also for entries the library cannot decode.
TEST_F(PeerTest, RewrittenDirectoriesOfOtherToolsStayValid) {
  WriteFile("a.txt", std::string(3000, 'a'));
  WriteFile("b.txt", std::string(3000, 'b'));
  std::string output;
  // The second command adds to the archive of the first, which leaves a bzip2 entry and a deflated
  // one in the same directory.
  ASSERT_EQ(RunCommand("zip -q -Z bzip2 mixed.zip a.txt && zip -q mixed.zip b.txt", &output), 0)
      << output;
  {
    // The inner block ends the archive and list objects before the other tools open the file.
    QNPkArchive archive("mixed.zip");
    QNEntryList list(nullptr, ReadingToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    archive.SetComment("rewritten");
    ASSERT_EQ(archive.WriteDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  }
  EXPECT_EQ(RunCommand("unzip -t mixed.zip", &output), 0) << output;
  EXPECT_EQ(RunCommand("7z t mixed.zip", &output), 0) << output;
  EXPECT_EQ(
      RunCommand(
          "python3 -c \"import zipfile; z=zipfile.ZipFile('mixed.zip'); "
          "print(z.comment.decode(), [(i.filename, i.compress_type) for i in z.infolist()])\"",
          &output),
      0);
  // 12 is bzip2 and 8 is deflate: the rewrite has to keep the method of an entry for which the
  // toolkit has no engine.
  EXPECT_EQ(output, "rewritten [('a.txt', 12), ('b.txt', 8)]\n");
}

}  // namespace
