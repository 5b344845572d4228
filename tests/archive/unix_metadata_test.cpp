// What a Unix file is, through the classes: modes, symbolic links, exact
// times, data that deflating cannot shrink, archives with data in front, and
// the archives zip -y, 7-Zip and bsdtar write; Info-ZIP unzip and zipinfo,
// Python's zipfile and 7-Zip judge what the library writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/entry_counts.h"
#include "archive/zip_fields.h"
#include "quarnelite/memory.h"

namespace {

using archivetest::AddSource;
using archivetest::ArchiveStorage;
using archivetest::Field;
using archivetest::HaveTool;
using archivetest::Patch;
using archivetest::ReadFile;
using archivetest::RunCommand;
using archivetest::WriteFile;

std::string NoisyBytes(size_t count) {
  std::string bytes(count, '\0');
  uint32_t seed = 12345;
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 23);
  }
  return bytes;
}

QNToolKit DiskToolKit() {
  QNToolKit toolkit(QNFile(""));
  toolkit + QNPkCompressor(6, 15, 8) + QNCopyCompressor() + QNPkDecompressor() +
      QNCopyDecompressor();
  return toolkit;
}

uint32_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? static_cast<uint32_t>(info.st_mode) : 0;
}

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

int64_t ModifiedSeconds(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_mtime) : -1;
}

void SetModified(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Python's view: name, the mode of the high 16 bits (octal), the host that
// made the entry and its method, one line per entry.
std::string PythonModes(const std::string& archive) {
  std::string output;
  EXPECT_EQ(RunCommand("python3 -c \"import zipfile\nfor i in zipfile.ZipFile('" + archive +
                           "').infolist(): print(i.filename, '%o' % (i.external_attr >> 16), "
                           "i.create_system, i.compress_type)\"",
                       &output),
            0)
      << output;
  return output;
}

void ExpectPeersAccept(const std::string& archive) {
  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq " + archive, &output), 0) << output;
  EXPECT_EQ(RunCommand("7z t " + archive, &output), 0) << output;
  EXPECT_EQ(RunCommand("python3 -c \"import zipfile,sys; "
                       "sys.exit(zipfile.ZipFile('" +
                           archive + "').testzip() is not None)\"",
                       &output),
            0)
      << output;
}

class UnixMetadataTest : public archivetest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* tool : {"python3", "unzip", "zipinfo", "7z", "zip"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is needed: sh scripts/install-deps.sh";
    }
  }

  // Reads `archive` and extracts it into `directory` with the links option.
  int16_t ExtractInto(const std::string& archive, const std::string& directory, int16_t links,
                      QNEntryList& list, std::string* detail = nullptr) {
    const std::string absolute = root_ + "/" + archive;
    QNPkArchive reader(absolute.c_str());
    EXPECT_EQ(reader.ReadDirectory(list), QN_SUCCESS) << reader.status.GetStatusDetail();
    reader.SetExtractLinks(links);
    mkdir(directory.c_str(), 0777);
    EXPECT_EQ(chdir(directory.c_str()), 0);
    const int16_t result = reader.Extract(list);
    EXPECT_EQ(chdir(root_.c_str()), 0);
    if (detail != nullptr) *detail = reader.status.GetStatusDetail();
    return result;
  }
};

struct TreeFile {
  const char* name;
  uint32_t mode;  // 0: a link
  const char* linkTarget;
  int method;  // as stored with store-if-not-smaller
};

// The tree of the round trip; the link "outside" points to an absolute name.
const TreeFile kTree[] = {
    {"tree/private.txt", 0600, nullptr, 8},
    {"tree/plain.txt", 0644, nullptr, 8},
    {"tree/run.sh", 0755, nullptr, 8},
    {"tree/empty", 0644, nullptr, 0},
    {"tree/noise.bin", 0644, nullptr, 0},
    {"tree/gr\xC3\xBC\xC3\x9F"
     "e.txt",
     0644, nullptr, 8},
    {"tree/inside", 0, "plain.txt", 0},
    {"tree/outside", 0, "", 0},  // absolute, set below
};

std::string ContentOf(const TreeFile& file) {
  if (std::string(file.name) == "tree/empty") return "";
  if (std::string(file.name) == "tree/noise.bin") return NoisyBytes(100000);
  return std::string(file.name) + " holds text that deflates well, well, well, well\n";
}

TEST_F(UnixMetadataTest, TreeKeepsModesAndLinksThroughTheClassesAndThePeers) {
  const std::string outsideTarget = root_ + "/target.txt";
  WriteFile("target.txt", "outside the tree\n");
  ASSERT_EQ(mkdir("tree", 0755), 0);
  for (const TreeFile& file : kTree) {
    if (file.mode == 0) {
      const std::string target = file.linkTarget[0] != '\0' ? file.linkTarget : outsideTarget;
      ASSERT_EQ(symlink(target.c_str(), file.name), 0);
    } else {
      WriteFile(file.name, ContentOf(file));
      ASSERT_EQ(chmod(file.name, file.mode), 0);
    }
  }
  {
    QNEntryList list(nullptr, DiskToolKit());
    ASSERT_EQ(list.AddWildCardFiles("tree/*", 1), 8);
    QNPkArchive archive("t.zip");
    archive.SetStoreLinks(1);
    archive.SetStoreIfNotSmaller(1);
    ASSERT_EQ(archive.Create(list), 8) << archive.status.GetStatusDetail();
  }
  ExpectPeersAccept("t.zip");

  // Python and zipinfo read the modes, the Unix host and the methods.
  const std::string python = PythonModes("t.zip");
  std::string zipinfo;
  ASSERT_EQ(RunCommand("zipinfo t.zip", &zipinfo), 0) << zipinfo;
  for (const TreeFile& file : kTree) {
    SCOPED_TRACE(file.name);
    const uint32_t mode = file.mode == 0 ? 0120777 : 0100000 | file.mode;
    char line[256];
    std::snprintf(line, sizeof line, "%s %o 3 %d\n", file.name, mode, file.method);
    EXPECT_NE(python.find(line), std::string::npos) << python;
    const char* shown = file.mode == 0      ? "lrwxrwxrwx"
                        : file.mode == 0600 ? "-rw-------"
                        : file.mode == 0755 ? "-rwxr-xr-x"
                                            : "-rw-r--r--";
    const std::string row = std::string(shown) + "  2.0 unx";
    const size_t at = zipinfo.find(std::string(file.name) + "\n");
    ASSERT_NE(at, std::string::npos) << zipinfo;
    const size_t lineStart = zipinfo.rfind('\n', at) + 1;
    const std::string entryLine = zipinfo.substr(lineStart, at - lineStart);
    EXPECT_EQ(entryLine.rfind(row, 0), 0u) << entryLine;
    EXPECT_NE(entryLine.find(file.method == 0 ? " stor " : " defN "), std::string::npos)
        << entryLine;
  }

  // unzip restores the modes and the links, and shows the UTF-8 name right.
  std::string output;
  ASSERT_EQ(RunCommand("mkdir byunzip && cd byunzip && unzip -q ../t.zip", &output), 0) << output;
  EXPECT_EQ(ModeOf("byunzip/tree/private.txt"), 0100600u);
  EXPECT_EQ(ModeOf("byunzip/tree/run.sh"), 0100755u);
  EXPECT_EQ(LinkTarget("byunzip/tree/inside"), "plain.txt");
  ASSERT_EQ(RunCommand("unzip -l t.zip", &output), 0);
  EXPECT_NE(output.find("tree/gr\xC3\xBC\xC3\x9F"
                        "e.txt"),
            std::string::npos)
      << output;

  // The library: links inside the tree are made, the absolute one refused
  // alone unless unsafe links are allowed; without links, files as ever.
  struct Extraction {
    const char* directory;
    int16_t links;
    bool insideIsLink;
    bool outsideIsLink;
  } const extractions[] = {
      {"safe", 1, true, false}, {"unsafe", 2, true, true}, {"files", 0, false, false}};
  for (const Extraction& e : extractions) {
    SCOPED_TRACE(e.directory);
    QNEntryList list(nullptr, DiskToolKit());
    std::string detail;
    const int16_t result = ExtractInto("t.zip", e.directory, e.links, list, &detail);
    const std::string at = std::string(e.directory) + "/";
    for (const TreeFile& file : kTree) {
      SCOPED_TRACE(file.name);
      if (file.mode != 0) {
        EXPECT_EQ(ModeOf(at + file.name), 0100000 | file.mode);
        EXPECT_EQ(ReadFile(at + file.name), ContentOf(file));
      }
    }
    EXPECT_EQ(LinkTarget(at + "tree/inside"), e.insideIsLink ? "plain.txt" : "");
    EXPECT_EQ(LinkTarget(at + "tree/outside"), e.outsideIsLink ? outsideTarget : "");
    if (e.links == 0) {
      EXPECT_EQ(ReadFile(at + "tree/inside"), "plain.txt");
    }
    if (e.links == 1) {
      EXPECT_EQ(result, QN_CANT_OPEN_FILE);
      EXPECT_EQ(ModeOf(at + "tree/outside"), 0u) << "nothing is made for a refused link";
      EXPECT_EQ(detail.rfind("tree/outside: Link creation refused.", 0), 0u) << detail;
    } else {
      EXPECT_EQ(result, 8);
    }
  }
}

// Times come back to the second, also outside the years the DOS fields hold
// (where those keep the clamped time), and past the 32 bits of the extended
// timestamp (2150: NTFS times beside it).
TEST_F(UnixMetadataTest, ExactTimesSurviveTheRoundTrip) {
  struct Case {
    const char* name;
    int64_t seconds;
    const char* dosDate;  // as Python reads the DOS fields
  } const cases[] = {
      {"1970.txt", 13046523, "(1980, 1, 1, 0, 0, 0)"},         // 1970-06-01
      {"odd.txt", 1609470307, nullptr},                        // an odd second, 2021
      {"2040.txt", 2208988801, nullptr},                       // past the signed 32 bits
      {"2150.txt", 5622576367, "(2107, 12, 31, 23, 59, 58)"},  // past the unsigned 32 bits
  };
  for (const Case& c : cases) {
    WriteFile(c.name, c.name);
    SetModified(c.name, c.seconds);
  }
  {
    QNEntryList list(nullptr, DiskToolKit());
    ASSERT_EQ(list.AddWildCardFiles("*.txt", 0), 4);
    QNPkArchive archive("times.zip");
    ASSERT_EQ(archive.Create(list), 4) << archive.status.GetStatusDetail();
  }
  ExpectPeersAccept("times.zip");
  QNEntryList list(nullptr, DiskToolKit());
  ASSERT_GE(ExtractInto("times.zip", "out", 0, list), 0);
  std::string output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNEntry* entry = list.GetFirstEntry();
    while (entry != nullptr && std::string(entry->GetStorage()->name.GetSafeName()) != c.name)
      entry = entry->GetNextEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->GetStorage()->HasExactTime());
    EXPECT_EQ(entry->GetStorage()->exactTime, c.seconds);
    EXPECT_EQ(ModifiedSeconds(std::string("out/") + c.name), c.seconds);
    if (c.dosDate == nullptr) continue;
    ASSERT_EQ(RunCommand(std::string("python3 -c \"import zipfile; print(zipfile.ZipFile("
                                     "'times.zip').getinfo('") +
                             c.name + "').date_time)\"",
                         &output),
              0);
    EXPECT_EQ(output, std::string(c.dosDate) + "\n");
  }
}

// Archives other tools write with links: links when allowed (a link climbing
// out or absolute refused), regular files holding the target when not; the
// 0700 directory gets its mode after its file, and bsdtar's root entry './'
// is nothing to extract.
TEST_F(UnixMetadataTest, PeerArchivesWithLinksExtractAsLinks) {
  ASSERT_EQ(mkdir("src", 0755), 0);
  ASSERT_EQ(mkdir("src/d", 0755), 0);
  WriteFile("src/d/f.txt", "data\n");
  ASSERT_EQ(chmod("src/d", 0700), 0);
  ASSERT_EQ(symlink("d/f.txt", "src/l"), 0);
  ASSERT_EQ(symlink("../../etc/passwd", "src/d/up"), 0);
  struct Case {
    const char* tool;
    const char* command;
  } const cases[] = {
      {"zip", "zip -q -r -y ../peer.zip ."},
      {"7z", "7z a -tzip -snl ../peer.zip . >/dev/null"},
      {"bsdtar", "bsdtar --format zip -cf ../peer.zip ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    if (!HaveTool(c.tool)) {
      ADD_FAILURE() << c.tool << " is needed: sh scripts/install-deps.sh";
      continue;
    }
    std::string output;
    unlink("peer.zip");
    ASSERT_EQ(RunCommand(std::string("cd src && ") + c.command, &output), 0) << output;
    for (int16_t links : {1, 0}) {
      SCOPED_TRACE(links);
      const std::string out = std::string(c.tool) + (links ? "-links" : "-files");
      QNEntryList list(nullptr, DiskToolKit());
      std::string detail;
      const int16_t result = ExtractInto("peer.zip", out, links, list, &detail);
      EXPECT_EQ(result, links ? static_cast<int16_t>(QN_CANT_OPEN_FILE)
                              : static_cast<int16_t>(qn::CountEntries(list)))
          << detail;
      EXPECT_EQ(ReadFile(out + "/d/f.txt"), "data\n");
      EXPECT_EQ(ModeOf(out + "/d"), 040700u);
      EXPECT_EQ(LinkTarget(out + "/l"), links ? "d/f.txt" : "");
      EXPECT_EQ(ReadFile(out + "/l"), links ? "data\n" : "d/f.txt");
      EXPECT_EQ(ModeOf(out + "/d/up") != 0, links == 0);
      chmod((out + "/d").c_str(), 0755);
    }
  }
}

// Stored modes come back without set-id and sticky bits unless asked for;
// directories get theirs after their contents; the root entry './' is
// passed over quietly.
TEST_F(UnixMetadataTest, ModesOfFilesAndDirectoriesAndTheRootEntry) {
  const char kWriter[] = R"(import zipfile
z = zipfile.ZipFile('modes.zip', 'w')
def add(name, mode, data=b''):
    i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
    i.create_system = 3
    i.external_attr = mode << 16
    z.writestr(i, data)
add('./', 0o40755)
add('ro/', 0o40555)
add('ro/f.txt', 0o100644, b'inside')
add('setid.sh', 0o106755, b'#!/bin/sh')
add('tmp/', 0o41777)
z.close()
)";
  WriteFile("writer.py", kWriter);
  std::string output;
  ASSERT_EQ(RunCommand("python3 writer.py", &output), 0) << output;
  struct Case {
    const char* directory;
    int16_t special;
    uint32_t script;
    uint32_t sticky;
  } const cases[] = {{"plain", 0, 0100755, 040777}, {"special", 1, 0106755, 041777}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    QNPkArchive reader((root_ + "/modes.zip").c_str());
    QNEntryList list(nullptr, DiskToolKit());
    ASSERT_EQ(reader.ReadDirectory(list), QN_SUCCESS);
    reader.SetKeepSpecialModeBits(c.special);
    ASSERT_EQ(mkdir(c.directory, 0777), 0);
    ASSERT_EQ(chdir(c.directory), 0);
    EXPECT_EQ(reader.Extract(list), 5) << reader.status.GetStatusDetail();
    ASSERT_EQ(chdir(root_.c_str()), 0);
    const std::string at = std::string(c.directory) + "/";
    EXPECT_EQ(ReadFile(at + "ro/f.txt"), "inside");
    EXPECT_EQ(ModeOf(at + "ro"), 040555u);
    EXPECT_EQ(ModeOf(at + "setid.sh"), c.script);
    EXPECT_EQ(ModeOf(at + "tmp"), c.sticky);
    chmod((at + "ro").c_str(), 0755);
  }
}

// 1,000 bytes in front: the offsets read shifted; extraction, append and
// delete work, keep the bytes in front, and the peers accept the results.
TEST_F(UnixMetadataTest, ArchiveWithDataInFront) {
  {
    QNEntryList list(nullptr, QNToolKit());
    AddSource(list, "one.txt", std::string(3000, '1'));
    AddSource(list, "two.txt", "second entry");
    QNPkArchive archive("plain.zip");
    ASSERT_EQ(archive.Create(list), 2);
  }
  const std::string front = NoisyBytes(1000);
  WriteFile("front.zip", front + ReadFile("plain.zip"));
  std::string output;
  // unzip reads it too, with a warning (exit code 1) about the bytes in front.
  ASSERT_EQ(RunCommand("unzip -tq front.zip", &output), 1) << output;

  QNPkArchive archive("front.zip");
  {
    QNEntryList list(nullptr, DiskToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    EXPECT_EQ(archive.GetLeadingDataSize(), 1000);
    EXPECT_EQ(list.GetFirstEntry()->GetCompressedPosition(), 1000);
    ASSERT_EQ(mkdir("out", 0777), 0);
    ASSERT_EQ(chdir("out"), 0);
    QNPkArchive reader((root_ + "/front.zip").c_str());
    QNEntryList extracted(nullptr, DiskToolKit());
    ASSERT_EQ(reader.ReadDirectory(extracted), QN_SUCCESS);
    EXPECT_EQ(reader.Extract(extracted), 2) << reader.status.GetStatusDetail();
    ASSERT_EQ(chdir(root_.c_str()), 0);
    EXPECT_EQ(ReadFile("out/one.txt"), std::string(3000, '1'));
  }
  {
    QNEntryList list(nullptr, DiskToolKit());
    AddSource(list, "three.txt", "appended");
    EXPECT_EQ(archive.Append(list), 1) << archive.status.GetStatusDetail();
  }
  EXPECT_EQ(ReadFile("front.zip").substr(0, 1000), front);
  ExpectPeersAccept("front.zip");
  {
    QNEntryList list(nullptr, DiskToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    list.ClearMarks(nullptr);
    list.SetMarks("one.txt");
    QNPkArchive destination("");
    EXPECT_EQ(archive.Delete(list, destination), 1) << archive.status.GetStatusDetail();
  }
  EXPECT_EQ(ReadFile("front.zip").substr(0, 1000), front);
  ExpectPeersAccept("front.zip");
  ASSERT_EQ(RunCommand("unzip -Z1 front.zip", &output), 0);
  EXPECT_EQ(output, "two.txt\nthree.txt\n");
}

// Store if not smaller is an option: without it entries are deflated as
// ever (the empty one to a 2-byte stream); with it what deflating does not
// shrink is stored, and the entry's compressor says so.
TEST_F(UnixMetadataTest, StoreIfNotSmallerIsAnOption) {
  struct Case {
    const char* name;
    std::string data;
    int methodWithout;
    int methodWith;
  } const cases[] = {
      {"empty", "", 8, 0},
      {"noise.bin", NoisyBytes(70000), 8, 0},
      {"text.txt", std::string(5000, 't'), 8, 8},
  };
  for (int16_t option : {0, 1}) {
    SCOPED_TRACE(option);
    const std::string name = option ? "with.zip" : "without.zip";
    QNEntryList list(nullptr, QNToolKit());
    for (const Case& c : cases)
      AddSource(list, c.name, c.data);
    QNPkArchive archive(name.c_str());
    archive.SetStoreIfNotSmaller(option);
    ASSERT_EQ(archive.Create(list), 3) << archive.status.GetStatusDetail();
    ExpectPeersAccept(name);
    const std::string python = PythonModes(name);
    QNEntry* entry = list.GetFirstEntry();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int method = option ? c.methodWith : c.methodWithout;
      // Memory objects have no Unix mode: made on host 0, as ever.
      EXPECT_NE(python.find(std::string(c.name) + " 0 0 " + std::to_string(method) + "\n"),
                std::string::npos)
          << python;
      EXPECT_EQ(entry->GetCompressor()->GetCompressionType(),
                method == 0 ? QN_COMPRESSION_COPY : QN_COMPRESSION_DEFLATE);
      if (method == 0) {
        EXPECT_EQ(entry->GetCompressedSize(), static_cast<int32_t>(c.data.size()));
      }
      entry = entry->GetNextEntry();
    }
  }
}

// An entry whose storage the caller opened before the job is stored whole
// when deflating does not shrink it: the stored copy is read again from
// where deflating began, not from the end of the data.
TEST_F(UnixMetadataTest, StoreIfNotSmallerRereadsAnOpenSource) {
  const std::string noise = NoisyBytes(70000);
  QNEntryList list(nullptr, QNToolKit());
  QNEntry* entry = AddSource(list, "noise.bin", noise);
  ASSERT_EQ(entry->GetStorage()->Open(), QN_SUCCESS);
  QNPkArchive archive("open.zip");
  archive.SetStoreIfNotSmaller(1);
  ASSERT_EQ(archive.Create(list), 1) << archive.status.GetStatusDetail();
  entry->GetStorage()->Close();
  EXPECT_EQ(entry->GetCompressedSize(), static_cast<int32_t>(noise.size()));
  ExpectPeersAccept("open.zip");
  std::string stored;
  ASSERT_EQ(RunCommand("unzip -p open.zip noise.bin", &stored), 0);
  EXPECT_EQ(stored, noise);
}

// A CRC error names the CRC-32 values as listings show them.
TEST(UnixMessagesTest, CrcErrorShowsTheListedValues) {
  ArchiveStorage storage;
  {
    QNEntryList list(nullptr, QNToolKit());
    AddSource(list, "a.txt", "some data");
    QNPkArchive archive(storage);
    ASSERT_EQ(archive.Create(list), 1);
  }
  const size_t central = archivetest::CentralHeaders(storage.data).at(0);
  const uint32_t real = Field(storage.data, central + 16, 4);
  Patch(storage.data, central + 16, 4, 0xc1100f0d);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, archivetest::ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  QNEntry* entry = list.GetFirstEntry();
  delete entry->GetStorage();
  QNMemory* output = new QNMemory("a.txt");
  entry->SetStorage(output);
  EXPECT_EQ(archive.Extract(list), QN_CRC_ERROR);
  char expected[80];
  std::snprintf(expected, sizeof expected, "CRC32 was supposed to be c1100f0d, was %08x", real);
  EXPECT_STREQ(output->status.GetStatusDetail(), expected);
}

TEST(UnixMessagesTest, MissingEnginesSayWhy) {
  struct Case {
    uint16_t method;
    uint16_t flags;
    const char* reason;
  } const cases[] = {
      {8, 1, "it is encrypted"},
      {9, 0, "it is compressed with Deflate64 (method 9)"},
      {12, 0, "it is compressed with bzip2 (method 12)"},
      {14, 0, "it is compressed with method 14"},
      {0, 0, "no decompressor was given for its method 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    char text[80];
    qn::zip::DescribeUnservedMethod(c.method, c.flags, text, sizeof text);
    EXPECT_STREQ(text, c.reason);
  }
}

}  // namespace
