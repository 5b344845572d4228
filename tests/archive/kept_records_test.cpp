// Edits of other tools' archives keep what they do not need to change:
// archives written by Info-ZIP zip (with and without -X), 7z, bsdtar,
// Python's zipfile (seekable and streamed, with data descriptors), jar and
// Go are appended to, commented, deleted from and copied, by the library's
// jobs and by qnzip. Afterwards every kept entry's local header and data
// are the bytes they were, its central record too except for the local
// header offset, libzip's consistency check accepts the archive and
// `unzip -t` passes without a warning.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/peer_corpus.h"
#include "archive/zip_format.h"
#include "quarnelite/archive.h"
#include "quarnelite/deflate.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"
#include "scratch_directory.h"

namespace {

namespace zip = qn::zip;
using peercorpus::Capture;
using peercorpus::HaveTool;
using peercorpus::Quoted;
using peercorpus::ReadFileBytes;
using peercorpus::WriteFileBytes;

// Runs a shell command (output discarded); true on exit 0.
bool Shell(const std::string& command) {
  return peercorpus::Run(command);
}

uint32_t Little(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// One entry's bytes: its central record with the local header offset
// zeroed, and its local header with the data behind it.
struct EntryBytes {
  std::string central;
  std::string local;
};

// The entries of an archive by stored name, from a walk of its directory.
std::map<std::string, EntryBytes> EntriesOf(const std::string& bytes) {
  std::map<std::string, EntryBytes> entries;
  const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + zip::kEndRecordSize > bytes.size()) return entries;
  size_t at = Little(bytes, end + zip::kEndDirectoryOffset, 4);
  const uint32_t count = Little(bytes, end + zip::kEndTotalEntries, 2);
  for (uint32_t i = 0; i < count && at + zip::kCentralHeaderSize <= end; ++i) {
    const uint32_t nameLength = Little(bytes, at + zip::kCentralNameLength, 2);
    const size_t length = zip::kCentralHeaderSize + nameLength +
                          Little(bytes, at + zip::kCentralExtraLength, 2) +
                          Little(bytes, at + zip::kCentralCommentLength, 2);
    EntryBytes entry;
    entry.central = bytes.substr(at, length);
    entry.central.replace(zip::kCentralLocalHeaderOffset, 4, 4, '\0');
    const size_t local = Little(bytes, at + zip::kCentralLocalHeaderOffset, 4);
    const size_t localLength = zip::kLocalHeaderSize +
                               Little(bytes, local + zip::kLocalNameLength, 2) +
                               Little(bytes, local + zip::kLocalExtraLength, 2) +
                               Little(bytes, at + zip::kCentralCompressedSize, 4);
    entry.local = bytes.substr(local, localLength);
    entries[bytes.substr(at + zip::kCentralHeaderSize, nameLength)] = entry;
    at += length;
  }
  return entries;
}

// An archive writer: the shell command that archives src/ (a.txt, b.txt,
// dir/c.txt) into the named file, and the tool it needs.
struct Peer {
  const char* label;
  const char* tool;
  const char* command;  // %s: the archive's path
};

const Peer kPeers[] = {
    {"zip", "zip", "cd src && zip -q -r %s a.txt b.txt dir"},
    {"zip -X", "zip", "cd src && zip -q -X -r %s a.txt b.txt dir"},
    {"7z", "7z", "cd src && 7z a -tzip -bd %s a.txt b.txt dir > /dev/null"},
    {"bsdtar", "bsdtar", "cd src && bsdtar -a -cf %s a.txt b.txt dir"},
    {"zipfile", "python3",
     "cd src && python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'w', "
     "zipfile.ZIP_DEFLATED); [z.write(n) for n in ('a.txt', 'b.txt', 'dir', 'dir/c.txt')]; "
     "z.close()\" %s"},
    {"zipfile streamed", "python3",
     "cd src && python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.stdout.buffer, 'w', "
     "zipfile.ZIP_DEFLATED); [z.write(n) for n in ('a.txt', 'b.txt', 'dir', 'dir/c.txt')]; "
     "z.close()\" | cat > %s"},
    {"jar", "jar", "jar cf %s -C src a.txt -C src b.txt -C src dir"},
    {"go", "go", "cd src && go run ../go_zip.go %s"},
};

const char kGoWriter[] =
    "package main\n"
    "import (\"archive/zip\"; \"os\")\n"
    "func main() {\n"
    "  out, _ := os.Create(os.Args[1])\n"
    "  w := zip.NewWriter(out)\n"
    "  for _, name := range []string{\"a.txt\", \"b.txt\", \"dir/c.txt\"} {\n"
    "    info, _ := os.Stat(name)\n"
    "    header, _ := zip.FileInfoHeader(info)\n"
    "    header.Name = name\n"
    "    header.Method = zip.Deflate\n"
    "    f, _ := w.CreateHeader(header)\n"
    "    data, _ := os.ReadFile(name)\n"
    "    f.Write(data)\n"
    "  }\n"
    "  w.Close()\n"
    "  out.Close()\n"
    "}\n";

std::string Printed(const char* format, const std::string& path) {
  std::string command = format;
  command.replace(command.find("%s"), 2, Quoted(path));
  return command;
}

// A change made to the archive at `path`; `deleted` is the entry it drops.
struct Change {
  const char* label;
  std::function<bool(const std::string& path)> apply;
  bool dropsB;
};

bool LibraryAppend(const std::string& path) {
  QNPkArchive archive(path.c_str());
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  archive.SetStripOnInsert(1);
  return list.AddWildCardFiles("added.txt", 0) == 1 && archive.Append(list) == 1;
}

bool LibraryComment(const std::string& path) {
  QNPkArchive archive(path.c_str());
  QNEntryList list(nullptr, PkDecompressFileTools());
  if (archive.ReadDirectory(list) < 0) return false;
  archive.SetComment("a new comment");
  return archive.WriteDirectory(list) == QN_SUCCESS;
}

bool LibraryDelete(const std::string& path) {
  QNPkArchive archive(path.c_str());
  QNEntryList list(nullptr, PkDecompressFileTools());
  if (archive.ReadDirectory(list) < 0) return false;
  list.ClearMarks(nullptr);
  QNPkArchive temporary("");
  return list.SetMarks("b.txt") == 1 && archive.Delete(list, temporary) == 1;
}

// Copies every entry but b.txt into a new archive that takes the name.
bool LibraryCopy(const std::string& path) {
  const std::string copy = path + ".copy";
  {
    QNPkArchive source(path.c_str());
    QNEntryList list(nullptr, QNToolKit(QNFile("")));
    if (source.ReadDirectory(list) < 0) return false;
    list.ClearMarks("b.txt");
    QNPkArchive destination(copy.c_str());
    if (destination.Create(source, list) < 0) return false;
  }
  return std::rename(copy.c_str(), path.c_str()) == 0;
}

#ifdef QNZIP_PATH
bool Qnzip(const std::string& arguments) {
  return Shell(std::string(QNZIP_PATH) + " " + arguments + " 2>&1");
}
#endif

std::vector<Change> Changes() {
  std::vector<Change> changes = {
      {"Append", LibraryAppend, false},
      {"WriteDirectory with a comment", LibraryComment, false},
      {"Delete", LibraryDelete, true},
      {"Create from it", LibraryCopy, true},
  };
#ifdef QNZIP_PATH
  changes.push_back(
      {"qnzip append", [](const std::string& p) { return Qnzip("append -q " + Quoted(p) + " added.txt"); },
       false});
  changes.push_back(
      {"qnzip comment", [](const std::string& p) { return Qnzip("comment " + Quoted(p) + " text"); },
       false});
  changes.push_back(
      {"qnzip delete", [](const std::string& p) { return Qnzip("delete " + Quoted(p) + " b.txt"); },
       true});
  changes.push_back({"qnzip copy",
                     [](const std::string& p) {
                       return Qnzip("copy " + Quoted(p) + " " + Quoted(p + ".copy") + " '*'") &&
                              std::rename((p + ".copy").c_str(), p.c_str()) == 0;
                     },
                     false});
#endif
  return changes;
}

// What libzip's consistency check says against the archive: empty when it
// accepts it, or when the check is not built.
std::string LibzipComplaint(const std::string& path) {
#ifdef QN_ZIP_CONSISTENCY_CHECK
  const std::string libzip =
      Capture(std::string(QN_ZIP_CONSISTENCY_CHECK) + " " + Quoted(path) + " 2>&1; echo exit=$?");
  if (libzip.find("exit=0") == std::string::npos) return "libzip: " + libzip;
#else
  (void)path;
#endif
  return "";
}

// What unzip -t says against the archive: empty when it passes silently.
std::string UnzipComplaint(const std::string& path) {
  const std::string unzip = Capture("unzip -t " + Quoted(path) + " 2>&1; echo exit=$?");
  if (unzip.find("exit=0") == std::string::npos || unzip.find("mismatch") != std::string::npos ||
      unzip.find("warning") != std::string::npos) {
    return "unzip -t: " + unzip;
  }
  return "";
}

TEST(KeptRecordsTest, ChangesKeepTheRecordsOfOtherToolsEntries) {
  if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is missing";
#ifndef QN_ZIP_CONSISTENCY_CHECK
  std::printf("libzip's header is missing: its consistency check is left out\n");
#endif
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  ASSERT_TRUE(Shell("mkdir -p src/dir && touch -d '2021-03-04 05:06:07' src/dir"));
  ASSERT_TRUE(WriteFileBytes("src/a.txt", std::string(3000, 'a') + "tail\n"));
  ASSERT_TRUE(WriteFileBytes("src/b.txt", "to be deleted\n"));
  ASSERT_TRUE(WriteFileBytes("src/dir/c.txt", peercorpus::MixedData(5000, 7)));
  ASSERT_TRUE(Shell("touch -d '2021-03-04 05:06:07' src/a.txt src/b.txt src/dir/c.txt"));
  ASSERT_TRUE(WriteFileBytes("go_zip.go", kGoWriter));
  ASSERT_TRUE(WriteFileBytes("added.txt", "added later\n"));
  for (const Peer& peer : kPeers) {
    if (!HaveTool(peer.tool)) {
      std::printf("%s is missing: archives of %s are left out\n", peer.tool, peer.label);
      continue;
    }
    SCOPED_TRACE(peer.label);
    const std::string original = scratch.Path("original.zip");
    std::remove(original.c_str());
    ASSERT_TRUE(Shell(Printed(peer.command, original))) << peer.command;
    const std::map<std::string, EntryBytes> before = EntriesOf(ReadFileBytes(original));
    // libzip 1.7 finds bsdtar's own archives inconsistent; what keeps their
    // bytes cannot do better.
    const bool libzipAcceptsOriginal = LibzipComplaint(original).empty();
    if (!libzipAcceptsOriginal) std::printf("libzip refuses the archive of %s\n", peer.label);
    ASSERT_EQ(before.count("b.txt"), 1u);
    for (const Change& change : Changes()) {
      SCOPED_TRACE(change.label);
      const std::string path = scratch.Path("changed.zip");
      ASSERT_TRUE(Shell("cp " + Quoted(original) + " " + Quoted(path)));
      ASSERT_TRUE(change.apply(path));
      EXPECT_EQ(UnzipComplaint(path), "");
      EXPECT_EQ(libzipAcceptsOriginal ? LibzipComplaint(path) : "", "");
      const std::map<std::string, EntryBytes> after = EntriesOf(ReadFileBytes(path));
      for (const auto& [name, bytes] : before) {
        SCOPED_TRACE(name);
        const bool dropped = change.dropsB && name == "b.txt";
        ASSERT_EQ(after.count(name), dropped ? 0u : 1u);
        if (dropped) continue;
        EXPECT_TRUE(after.at(name).central == bytes.central) << "central record changed";
        EXPECT_TRUE(after.at(name).local == bytes.local) << "local header or data changed";
      }
    }
  }
}

// The extra field of tag `tag` among the extra fields of a header, or "".
std::string FieldOf(const std::string& fields, uint16_t tag) {
  for (size_t at = 0; at + zip::kExtraHeaderSize <= fields.size();) {
    const size_t length = zip::kExtraHeaderSize + Little(fields, at + zip::kExtraDataSize, 2);
    if (Little(fields, at, 2) == tag) return fields.substr(at, length);
    at += length;
  }
  return "";
}

std::string CentralFields(const std::string& central) {
  return central.substr(zip::kCentralHeaderSize + Little(central, zip::kCentralNameLength, 2),
                        Little(central, zip::kCentralExtraLength, 2));
}

std::string LocalFields(const std::string& local) {
  return local.substr(zip::kLocalHeaderSize + Little(local, zip::kLocalNameLength, 2),
                      Little(local, zip::kLocalExtraLength, 2));
}

// A renamed entry gets both headers made anew under its new name, and both
// keep Info-ZIP's Unix field (0x7875) as it stood.
TEST(KeptRecordsTest, ARenamedCopyKeepsOtherToolsFieldsInBothHeaders) {
  if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP() << "zip or unzip is missing";
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  ASSERT_TRUE(WriteFileBytes("a.txt", std::string(2000, 'a')));
  ASSERT_TRUE(WriteFileBytes("b.txt", "b\n"));
  ASSERT_TRUE(Shell("zip -q original.zip a.txt b.txt"));
  {
    QNPkArchive source("original.zip");
    QNEntryList list(nullptr, QNToolKit(QNFile("")));
    ASSERT_EQ(source.ReadDirectory(list), QN_SUCCESS);
    list.GetFirstEntry()->GetStorage()->name = "renamed.txt";
    QNPkArchive destination("renamed.zip");
    ASSERT_EQ(destination.Create(source, list), 2) << destination.status.GetStatusDetail();
  }
  EXPECT_EQ(UnzipComplaint("renamed.zip"), "");
  EXPECT_EQ(LibzipComplaint("renamed.zip"), "");
  const std::map<std::string, EntryBytes> before = EntriesOf(ReadFileBytes("original.zip"));
  const std::map<std::string, EntryBytes> after = EntriesOf(ReadFileBytes("renamed.zip"));
  ASSERT_EQ(after.count("renamed.txt"), 1u);
  const uint16_t kUnixField = 0x7875;
  const EntryBytes& old = before.at("a.txt");
  const EntryBytes& renamed = after.at("renamed.txt");
  ASSERT_NE(FieldOf(CentralFields(old.central), kUnixField), "");
  EXPECT_EQ(FieldOf(CentralFields(renamed.central), kUnixField),
            FieldOf(CentralFields(old.central), kUnixField));
  EXPECT_EQ(FieldOf(LocalFields(renamed.local), kUnixField),
            FieldOf(LocalFields(old.local), kUnixField));
  EXPECT_TRUE(after.at("b.txt").local == before.at("b.txt").local);
}

}  // namespace
