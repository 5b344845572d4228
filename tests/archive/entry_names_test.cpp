// Names of entries that other tools wrote: what the directory reader makes
// of the stored bytes (UTF-8 flag, Unicode Path field, code page 437 from DOS
// and Windows writers, bytes kept otherwise), the safe name extraction uses
// and its report, and the stored bytes kept through a change. Archives are
// forged with Python's zipfile (forged_names.h); zipfile, unzip and 7z say
// what they make of the same bytes where they read them the same way.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "forged_names.h"
#include "foundation/allocator.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/storage.h"

namespace {

using archivetest::CentralHeaders;
using archivetest::Field;
using archivetest::HaveTool;
using archivetest::RecordingMonitor;
using archivetest::RunCommand;
using forgednames::ForgedEntry;
using forgednames::UnicodeField;
namespace fn = forgednames;

// Which peer reads the case's bytes as the library should.
enum class Peer { kNone, kZipfile, kUnzip, k7z };

// One forged entry and what should come of it. The host, flags, stored name and field go into the
// archive; decoded, safe and madeSafe are compared with what the reader reports.
struct NameCase {
  const char* label;
  int host;
  uint16_t flags;
  std::string stored;
  UnicodeField field;
  std::string decoded;
  std::string safe;
  // True when dropping a parent, a root or a drive changed where the name points. "./a/./b.txt"
  // becomes "a/b.txt" with this still false.
  bool madeSafe;
  // Asked for the decoded name, not the safe one; kNone leaves the comparison out.
  Peer peer;
};

// The defaults make a field the reader should accept. A false crcMatches stands for a name changed
// after the field was written, and a version other than 1 for a layout the reader does not know;
// in both cases the stored name has to be used.
UnicodeField PathField(const std::string& text, bool crcMatches = true, int version = 1) {
  UnicodeField field;
  field.tag = 0x7075;
  field.version = version;
  field.crcMatches = crcMatches;
  field.text = text;
  return field;
}

// 0x82 is e-acute in code page 437 but is not valid UTF-8 by itself, so a result shows whether the
// byte was decoded (0xC3 0xA9, as in kCafe) or kept.
const std::string kCafeCp437 = "caf\x82.txt";
const std::string kCafe = "caf\xc3\xa9.txt";
const std::string kJapanese = "\xe6\x97\xa5\xe6\x9c\xac.txt";

std::vector<NameCase> NameCases() {
  // The literal is split because a hex escape takes in all hex digits that follow: "\x81ber" would
  // be read as the escape \x81be and an "r".
  const std::string cp437Path =
      "\x81"
      "ber/\x9b\xe1.txt";
  const std::string cp437PathUtf8 =
      "\xc3\xbc"
      "ber/\xc2\xa2\xc3\x9f.txt";
  // Three high bytes that are block characters in the code page; each grows to three bytes in
  // UTF-8, so nine are expected for three stored.
  const std::string blocks = "\xb0\xdb\xfe";
  const std::string blocksUtf8 = "\xe2\x96\x91\xe2\x96\x88\xe2\x96\xa0";
  // A 0x01 byte and an escape sequence: neither decoding nor the safe name may alter them.
  const std::string controls = "a\x01\x1b[1mb";
  // The rows fix an order of precedence. The UTF-8 flag comes first, then a Unicode Path field of
  // version 1 whose CRC matches and whose text is valid UTF-8, then the host: the same kCafeCp437
  // bytes turn into kCafe from FAT, HPFS or NTFS and stay as they are from Unix. The later rows
  // add the path parts that the safe name drops.
  return {
      // label, host, flags, stored, field, decoded, safe, made safe, peer
      {"ASCII from FAT",
       fn::kFat,
       0,
       "plain.txt",
       {},
       "plain.txt",
       "plain.txt",
       false,
       Peer::kZipfile},
      {"CP437 from FAT", fn::kFat, 0, kCafeCp437, {}, kCafe, kCafe, false, Peer::kZipfile},
      {"CP437 from HPFS", fn::kHpfs, 0, kCafeCp437, {}, kCafe, kCafe, false, Peer::kZipfile},
      {"CP437 from NTFS (10)",
       fn::kNtfsAlternate,
       0,
       kCafeCp437,
       {},
       kCafe,
       kCafe,
       false,
       Peer::kZipfile},
      {"CP437 from NTFS (11)",
       fn::kNtfs,
       0,
       cp437Path,
       {},
       cp437PathUtf8,
       cp437PathUtf8,
       false,
       Peer::kZipfile},
      {"CP437 from VFAT", fn::kVfat, 0, blocks, {}, blocksUtf8, blocksUtf8, false, Peer::kZipfile},
      {"bytes from Unix kept",
       fn::kUnix,
       0,
       kCafeCp437,
       {},
       kCafeCp437,
       kCafeCp437,
       false,
       Peer::kUnzip},
      {"UTF-8 from Unix without the flag",
       fn::kUnix,
       0,
       kCafe,
       {},
       kCafe,
       kCafe,
       false,
       Peer::kUnzip},
      {"UTF-8 flag from FAT",
       fn::kFat,
       fn::kUtf8Flag,
       kCafe,
       {},
       kCafe,
       kCafe,
       false,
       Peer::kZipfile},
      {"Unicode Path, CRC matches", fn::kFat, 0, "__.txt", PathField(kJapanese), kJapanese,
       kJapanese, false, Peer::kUnzip},
      {"Unicode Path, CRC matches, from Unix", fn::kUnix, 0, "__.txt", PathField(kJapanese),
       kJapanese, kJapanese, false, Peer::k7z},
      {"Unicode Path, stale CRC", fn::kFat, 0, "__.txt", PathField(kJapanese, false), "__.txt",
       "__.txt", false, Peer::kUnzip},
      {"Unicode Path, stale CRC, CP437 name", fn::kNtfs, 0, kCafeCp437, PathField(kJapanese, false),
       kCafe, kCafe, false, Peer::kZipfile},
      {"Unicode Path of version 2", fn::kFat, 0, "__.txt", PathField(kJapanese, true, 2), "__.txt",
       "__.txt", false, Peer::kNone},
      {"Unicode Path not UTF-8", fn::kFat, 0, kCafeCp437, PathField("caf\xff.txt"), kCafe, kCafe,
       false, Peer::kNone},
      {"UTF-8 flag wins over Unicode Path", fn::kFat, fn::kUtf8Flag, kCafe, PathField(kJapanese),
       kCafe, kCafe, false, Peer::kNone},
      {"control characters kept",
       fn::kUnix,
       0,
       controls,
       {},
       controls,
       controls,
       false,
       Peer::kZipfile},
      {"dot components dropped quietly",
       fn::kUnix,
       0,
       "./a/./b.txt",
       {},
       "./a/./b.txt",
       "a/b.txt",
       false,
       Peer::kNone},
      {"parent component",
       fn::kUnix,
       0,
       "../up.txt",
       {},
       "../up.txt",
       "up.txt",
       true,
       Peer::kUnzip},
      {"absolute name", fn::kUnix, 0, "/abs.txt", {}, "/abs.txt", "abs.txt", true, Peer::kUnzip},
      {"parents inside",
       fn::kUnix,
       0,
       "a/../../b.txt",
       {},
       "a/../../b.txt",
       "a/b.txt",
       true,
       Peer::kUnzip},
      {"backslash parents from FAT",
       fn::kFat,
       0,
       "..\\..\\w.txt",
       {},
       "..\\..\\w.txt",
       "w.txt",
       true,
       Peer::kZipfile},
      {"drive prefix", fn::kFat, 0, "C:\\w.txt", {}, "C:\\w.txt", "w.txt", true, Peer::kZipfile},
      {"parent component in a Unicode Path", fn::kFat, 0, "xx", PathField("../evil"), "../evil",
       "evil", true, Peer::k7z},
  };
}

// The name a peer reads from the one entry of `archive` (a name of one
// line), as UTF-8 (zipfile, 7z) or as the bytes it would write (unzip).
std::string PeerName(Peer peer, const std::string& archive) {
  std::string output;
  if (peer == Peer::k7z) {
    // With -ba 7z leaves out its headers, among them the archive's own "Path = " line, so the
    // first match below belongs to the entry.
    EXPECT_EQ(RunCommand("7z l -slt -ba " + archive, &output), 0) << output;
    const size_t path = output.find("Path = ");
    // Returning the whole output makes the caller's comparison fail with what 7z really printed.
    if (path == std::string::npos) return output;
    const size_t start = path + 7;
    // Without a newline find gives npos, and substr cuts the huge count down to the rest of the
    // output.
    return output.substr(start, output.find('\n', start) - start);
  }
  // The archive name goes into the command unquoted, so it must be one plain word. Python writes
  // encoded bytes to sys.stdout.buffer, which keeps the locale's encoding from changing or
  // refusing the name.
  const std::string command =
      peer == Peer::kZipfile
          ? "python3 -c \"import sys, zipfile; "
            "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).namelist()[0].encode())\" " +
                archive
          : "unzip -Z1 " + archive;
  EXPECT_EQ(RunCommand(command, &output), 0) << output;
  // unzip puts its warning about a stale field in front of the name.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  // Takes the last line: "warning\nname" gives "name". With no newline rfind returns npos, and
  // npos + 1 wraps to 0, which keeps the whole output.
  return output.substr(output.rfind('\n') + 1);
}

// Tools for both deflated and stored entries. The + chain is used for its effect on toolkit
// itself; the value of the expression is dropped.
QNToolKit DiskToolKit() {
  QNToolKit toolkit(QNFile(""));
  toolkit + QNPkCompressor(6, 15, 8) + QNCopyCompressor() + QNPkDecompressor() +
      QNCopyDecompressor();
  return toolkit;
}

class EntryNamesTest : public archivetest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* tool : {"python3", "unzip"}) {
      // A skip in SetUp also keeps the test body from running. 7z is not required here, since the
      // rows that want it are passed over when it is not installed.
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is needed: sh scripts/install-deps.sh";
    }
  }
};

TEST_F(EntryNamesTest, DecodesEachNameAsItsWriterMeantIt) {
  int index = 0;
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(c.label);
    // A number per case gives each row an archive of its own, case0.zip, case1.zip and so on.
    const std::string archive = "case" + std::to_string(index++) + ".zip";
    ASSERT_TRUE(fn::Forge(archive, {{c.host, c.flags, c.stored, c.field, ""}}));
    QNPkArchive reader(archive.c_str());
    QNEntryList list(nullptr, DiskToolKit());
    ASSERT_EQ(reader.ReadDirectory(list), QN_SUCCESS) << reader.status.GetStatusDetail();
    const QNEntry* entry = list.GetFirstEntry();
    ASSERT_NE(entry, nullptr);
    // The name is a C string that may be null, and comparing a null pointer with a std::string is
    // undefined, so the test has to stop here.
    ASSERT_NE(entry->GetStoredName(), nullptr);
    EXPECT_EQ(entry->GetStoredName(), c.stored);
    EXPECT_EQ(entry->GetDecodedName(), c.decoded);
    EXPECT_STREQ(entry->GetStorage()->name.GetSafeName(), c.safe.c_str());
    EXPECT_EQ(entry->NameWasMadeSafe(), c.madeSafe);
    // Holds for rewritten names too: being made safe does not count as being renamed.
    EXPECT_TRUE(entry->KeepsReadName());
    // The peer lists "../up.txt" as it stands, so its answer is held against decoded rather than
    // safe.
    if (c.peer != Peer::kNone && (c.peer != Peer::k7z || HaveTool("7z"))) {
      EXPECT_EQ(PeerName(c.peer, archive), c.decoded);
    }
  }
}

// Every byte from 0x80 up, against zipfile's code page 437.
TEST_F(EntryNamesTest, EveryHighByteOfCodePage437DecodesAsZipfileReadsIt) {
  // All 128 bytes go into the name of one entry, so a single comparison covers the upper half of
  // the code page. The counter is an int because a char could not count past 0xFF and end the
  // loop.
  std::string bytes;
  for (int byte = 0x80; byte <= 0xFF; ++byte)
    bytes += static_cast<char>(byte);
  ASSERT_TRUE(fn::Forge("high.zip", {{fn::kFat, 0, bytes, {}, ""}}));
  QNPkArchive reader("high.zip");
  QNEntryList list(nullptr, DiskToolKit());
  ASSERT_EQ(reader.ReadDirectory(list), QN_SUCCESS) << reader.status.GetStatusDetail();
  ASSERT_NE(list.GetFirstEntry(), nullptr);
  EXPECT_EQ(list.GetFirstEntry()->GetDecodedName(), PeerName(Peer::kZipfile, "high.zip"));
}

// Every allocation of the read fails in turn: the read either fails with a
// memory code or gives every name right.
TEST_F(EntryNamesTest, AllocationFailuresWhileDecodingFailTheReadCleanly) {
  // The three entries take different ways through the reader: a code page name, a Unicode Path
  // field, and a Unicode Comment field beside a name that has to be made safe.
  UnicodeField comment;
  comment.tag = 0x6375;
  comment.text = kCafe;
  ASSERT_TRUE(fn::Forge("names.zip", {{fn::kFat, 0, kCafeCp437, {}, ""},
                                      {fn::kFat, 0, "__.txt", PathField(kJapanese), ""},
                                      {fn::kUnix, 0, "../up.txt", comment, kCafeCp437}}));
  bool succeeded = false;
  // Stops at the first n for which the read succeeds, when the failure no longer gets in its way.
  // A read that needs more than 80 rounds is caught by the check of succeeded after the loop.
  for (int n = 1; n <= 80 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    QNPkArchive reader("names.zip");
    QNEntryList list(nullptr, DiskToolKit());
    // Set after the reader and the list are built, so that the count starts with the read itself.
    qn::FailAllocationAfter(n);
    const int16_t result = reader.ReadDirectory(list);
    // Switched off before any check, so that the test's own strings and messages cannot run into
    // the failure.
    qn::FailAllocationAfter(0);
    if (result < 0) {
      // The file's buffer fails with a code of its own.
      EXPECT_TRUE(result == QN_MEMORY_ALLOCATION_FAILURE || result == QN_CANT_ALLOCATE_BUFFER)
          << reader.status.GetStatusDetail();
      continue;
    }
    succeeded = true;
    std::vector<std::string> names;
    for (const QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
      names.push_back(entry->GetDecodedName());
    // These are decoded names, so "../up.txt" keeps its parent component here.
    EXPECT_EQ(names, (std::vector<std::string>{kCafe, kJapanese, "../up.txt"}));
    ASSERT_NE(list.GetFirstEntry(), nullptr);
    // The third entry comes from Unix and its stored comment is the 0x82 form, so kCafe can come
    // from the Unicode Comment field alone.
    EXPECT_EQ(list.GetFirstEntry()->GetNextEntry()->GetNextEntry()->GetComment(), kCafe);
  }
  EXPECT_TRUE(succeeded);
}

// An entry made in memory has null read names, not empty ones; code that walks a mixed list must
// check before using them.
TEST_F(EntryNamesTest, EntriesNotReadFromAnArchiveHaveNoReadNames) {
  QNEntryList list(nullptr, DiskToolKit());
  QNEntry* entry = archivetest::AddSource(list, "made.txt", "data");
  EXPECT_EQ(entry->GetStoredName(), nullptr);
  EXPECT_EQ(entry->GetDecodedName(), nullptr);
  EXPECT_FALSE(entry->NameWasMadeSafe());
  EXPECT_FALSE(entry->KeepsReadName());
}

TEST_F(EntryNamesTest, UnicodeCommentFieldGivesTheCommentWhileItsCrcMatches) {
  struct CommentCase {
    const char* label;
    uint16_t flags;
    bool crcMatches;
    std::string expected;
  };
  // Unlike a name, a comment is not decoded from code page 437: with a stale CRC the stored bytes
  // come back unchanged although the host is FAT. With the UTF-8 flag they also come back
  // unchanged, even where the field's CRC matches.
  const CommentCase cases[] = {
      {"CRC matches", 0, true, kCafe},
      {"stale CRC", 0, false, kCafeCp437},
      {"UTF-8 flag wins", fn::kUtf8Flag, true, kCafeCp437},
  };
  int index = 0;
  for (const CommentCase& c : cases) {
    SCOPED_TRACE(c.label);
    UnicodeField field;
    field.tag = 0x6375;
    field.crcMatches = c.crcMatches;
    field.text = kCafe;
    const std::string archive = "comment" + std::to_string(index++) + ".zip";
    ASSERT_TRUE(fn::Forge(archive, {{fn::kFat, c.flags, "n.txt", field, kCafeCp437}}));
    QNPkArchive reader(archive.c_str());
    QNEntryList list(nullptr, DiskToolKit());
    ASSERT_EQ(reader.ReadDirectory(list), QN_SUCCESS) << reader.status.GetStatusDetail();
    ASSERT_NE(list.GetFirstEntry(), nullptr);
    EXPECT_EQ(list.GetFirstEntry()->GetComment(), c.expected);
  }
}

// Extra fields and a comment of nearly the longest lengths, with the
// Unicode fields last: the name, the fields and the comment are each read
// whole beside the others.
TEST_F(EntryNamesTest, UnicodeFieldsAtTheEndOfLongExtraFieldsAreFound) {
  // The final 0x82 lies past 300 other bytes, so a name cut short or decoded by mistake would
  // differ from what is expected.
  const std::string longName = std::string(300, 'n') + "\x82";
  const std::string longComment = std::string(60000, 'c') + "\x82";
  // One pass puts the field on the name, the other on the comment; the one without a field must
  // come back just as stored.
  for (const bool isComment : {false, true}) {
    SCOPED_TRACE(isComment ? "comment" : "name");
    UnicodeField field;
    field.tag = isComment ? 0x6375 : 0x7075;
    field.text = kJapanese;
    ForgedEntry entry{fn::kUnix, 0, longName, field, isComment ? longComment : ""};
    // The padding has a 4-byte header of its own, and the Unicode field takes 4 for its header, 5
    // for version and CRC, and 10 for the text. That leaves 65,512 bytes of padding: 4 + 65,512 +
    // 19 = 65,535, the most a 16-bit length can hold.
    entry.padding = 65535 - 4 - (4 + 5 + kJapanese.size());  // fields of 65,535 bytes
    const std::string archive = isComment ? "long-comment.zip" : "long-name.zip";
    ASSERT_TRUE(fn::Forge(archive, {entry}));
    QNPkArchive reader(archive.c_str());
    QNEntryList list(nullptr, DiskToolKit());
    ASSERT_EQ(reader.ReadDirectory(list), QN_SUCCESS) << reader.status.GetStatusDetail();
    const QNEntry* read = list.GetFirstEntry();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetStoredName(), longName);
    EXPECT_EQ(read->GetDecodedName(), isComment ? longName : kJapanese);
    EXPECT_EQ(read->GetComment(), isComment ? kJapanese : "");
  }
}

// lstat does not follow links, so a dangling link counts as present too.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The rewritten names stay inside the target, and the monitor hears of each
// one, on the calling thread and on workers alike.
TEST_F(EntryNamesTest, ExtractionWritesSafeNamesAndReportsEachRewrittenOne) {
  // Four of the seven names need rewriting. kCafeCp437 is decoded but not made safe, so it must
  // not be reported.
  const std::vector<ForgedEntry> entries = {
      {fn::kUnix, 0, "../up.txt", {}, ""},
      {fn::kUnix, 0, "/abs.txt", {}, ""},
      {fn::kUnix, 0, "a/../../b.txt", {}, ""},
      {fn::kUnix, 0, "fine.txt", {}, ""},
      {fn::kFat, 0, kCafeCp437, {}, ""},
      {fn::kFat, 0, "xx", PathField("../u.txt"), ""},
      // Enough data for the job to be worth workers when it may have them.
      {fn::kUnix, 0, "large.dat", {}, "", 2 * QNArchive::kExtractBatchBytes},
  };
  ASSERT_TRUE(fn::Forge("hostile.zip", entries));
  for (int16_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    // Each worker count extracts into its own directory, so files from the first round cannot
    // satisfy the checks of the second.
    const std::string target = "out" + std::to_string(workers);
    ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
    RecordingMonitor monitor;
    QNEntryList list(&monitor, DiskToolKit());
    // An absolute path, because the working directory changes before Extract runs.
    QNPkArchive reader((root_ + "/hostile.zip").c_str());
    ASSERT_EQ(reader.ReadDirectory(list), QN_SUCCESS) << reader.status.GetStatusDetail();
    reader.SetWorkerCount(workers);
    // Extracting one level below root_ means that "../up.txt", taken literally, would land in
    // root_, where the last three checks look for it.
    ASSERT_EQ(chdir(target.c_str()), 0);
    // The result counts the entries extracted. EXPECT rather than ASSERT lets a wrong count still
    // reach the chdir back.
    EXPECT_EQ(reader.Extract(list), 7) << reader.status.GetStatusDetail();
    ASSERT_EQ(chdir(root_.c_str()), 0);
    std::vector<std::string> madeSafe;
    for (const std::string& event : monitor.events) {
      // 15 is the length of the prefix with its space, so what remains is the safe name.
      if (event.rfind("NAME_MADE_SAFE ", 0) == 0) madeSafe.push_back(event.substr(15));
    }
    // The order is that of the entries in the archive, with four workers as with one. The last
    // name comes from the Unicode Path field, not from the stored "xx".
    EXPECT_EQ(madeSafe, (std::vector<std::string>{"up.txt", "abs.txt", "a/b.txt", "u.txt"}));
    for (const char* name : {"up.txt", "abs.txt", "a/b.txt", "fine.txt", "u.txt"})
      EXPECT_TRUE(Exists(target + "/" + name)) << name;
    EXPECT_TRUE(Exists(target + "/" + kCafe));
    // Unrewritten, "../up.txt", "../u.txt" and "a/../../b.txt" would all resolve to files right
    // here, beside the target.
    EXPECT_FALSE(Exists("up.txt"));
    EXPECT_FALSE(Exists("u.txt"));
    EXPECT_FALSE(Exists("b.txt"));
  }
}

// The central records of `archive`, byte for byte.
std::vector<std::string> CentralRecords(const std::string& archive) {
  const std::string bytes = archivetest::ReadFile(archive);
  std::vector<std::string> records;
  for (size_t at : CentralHeaders(bytes)) {
    // A central record is 46 fixed bytes followed by the name, the extra fields and the comment,
    // whose lengths stand at offsets 28, 30 and 32. A nine-byte name with nothing after it makes
    // 55.
    const size_t length =
        46 + Field(bytes, at + 28, 2) + Field(bytes, at + 30, 2) + Field(bytes, at + 32, 2);
    records.push_back(bytes.substr(at, length));
  }
  return records;
}

// The central names of `archive`, byte for byte.
std::vector<std::string> CentralNames(const std::string& archive) {
  // The name follows the fixed 46 bytes directly, so its length at offset 28 is enough to cut it
  // out.
  std::vector<std::string> names;
  for (const std::string& record : CentralRecords(archive))
    names.push_back(record.substr(46, Field(record, 28, 2)));
  return names;
}

// Each of these extracts under a name that differs from its stored one, so a header written from
// the decoded or the safe name would show. It must stay below the strings it uses: globals in one
// source file are initialized in order of definition.
const std::vector<ForgedEntry> kKeptEntries = {{fn::kFat, 0, kCafeCp437, {}, ""},
                                               {fn::kUnix, 0, "../up.txt", {}, ""},
                                               {fn::kFat, 0, "__.txt", PathField(kJapanese), ""}};

// An append rewrites the directory: the entries already there keep their
// central records byte for byte, whatever the names they extract under.
TEST_F(EntryNamesTest, AnAppendKeepsTheRecordsOfEntriesWithDecodedNames) {
  ASSERT_TRUE(fn::Forge("kept.zip", kKeptEntries));
  const std::vector<std::string> before = CentralRecords("kept.zip");
  {
    // The block ends the archive object's life before the file is read again below.
    QNPkArchive archive("kept.zip");
    // The list holds just the new entry; the three already in the archive are not passed in.
    QNEntryList added(nullptr, DiskToolKit());
    archivetest::AddSource(added, "new.txt", "new data");
    ASSERT_GE(archive.Append(added), 0) << archive.status.GetStatusDetail();
  }
  std::vector<std::string> after = CentralRecords("kept.zip");
  // Three kept records and the new one, which stands last and is taken off before the comparison.
  // A wrong count stops the test before pop_back.
  ASSERT_EQ(after.size(), 4u);
  after.pop_back();
  EXPECT_EQ(after, before);
  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq kept.zip", &output), 0) << output;
}

// A changed entry gets headers made from its fields: one not renamed keeps
// its stored name, so that its Unicode Path field still matches, and both
// headers agree.
TEST_F(EntryNamesTest, ChangedEntriesKeepTheirStoredNames) {
  ASSERT_TRUE(fn::Forge("kept.zip", kKeptEntries));
  {
    QNPkArchive archive("kept.zip");
    QNEntryList list(nullptr, DiskToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    // Every entry is changed, so none of the three can pass by having its old record copied.
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
      ASSERT_EQ(entry->SetComment("changed"), QN_SUCCESS);
    ASSERT_EQ(archive.WriteDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  }
  EXPECT_EQ(CentralNames("kept.zip"),
            (std::vector<std::string>{kCafeCp437, "../up.txt", "__.txt"}));
  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq kept.zip", &output), 0) << output;
  // unzip warns of a "mismatching" local filename when the two headers of an entry disagree.
  EXPECT_EQ(output.find("mismatching"), std::string::npos) << output;
  // A fresh reader and list decode the names from the rewritten file, not from what the first list
  // still held.
  QNPkArchive reader("kept.zip");
  QNEntryList list(nullptr, DiskToolKit());
  ASSERT_EQ(reader.ReadDirectory(list), QN_SUCCESS) << reader.status.GetStatusDetail();
  std::vector<std::string> decoded;
  for (const QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
    decoded.push_back(entry->GetDecodedName());
  // kJapanese appears only if the CRC in the Path field still matches the stored "__.txt"; a
  // header rewritten with another name would make the field stale.
  EXPECT_EQ(decoded, (std::vector<std::string>{kCafe, "../up.txt", kJapanese}));
}

}  // namespace
