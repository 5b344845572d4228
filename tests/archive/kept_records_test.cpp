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

#include "archive/kept_records_helpers.h"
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
using keptrecords::CentralFields;
using keptrecords::EntriesOf;
using keptrecords::EntryBytes;
using keptrecords::FieldOf;
using keptrecords::kGoWriter;
using keptrecords::kPeers;
using keptrecords::LibzipComplaint;
using keptrecords::LocalFields;
using keptrecords::Peer;
using keptrecords::Printed;
using keptrecords::UnzipComplaint;
using peercorpus::HaveTool;
using peercorpus::Quoted;
using peercorpus::ReadFileBytes;
using peercorpus::WriteFileBytes;

// Runs a shell command (output discarded); true on exit 0.
bool Shell(const std::string& command) {
  return peercorpus::Run(command);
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
      {"qnzip append",
       [](const std::string& p) { return Qnzip("append -q " + Quoted(p) + " added.txt"); }, false});
  changes.push_back({"qnzip comment",
                     [](const std::string& p) { return Qnzip("comment " + Quoted(p) + " text"); },
                     false});
  changes.push_back({"qnzip delete",
                     [](const std::string& p) { return Qnzip("delete " + Quoted(p) + " b.txt"); },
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

TEST(KeptRecordsTest, ChangesKeepTheRecordsOfOtherToolsEntries) {
  if (!HaveTool("unzip")) GTEST_SKIP() << "unzip is missing";
#ifndef QN_ZIP_CONSISTENCY_CHECK
  std::printf("libzip's header is missing: its consistency check is left out\n");
#endif
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  ASSERT_TRUE(keptrecords::MakeSourceTree());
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

// An entry whose comment alone changed keeps the fields its local header
// shares with the central record (version needed, flags, method, DOS time,
// CRC, sizes) and every extra field as read, both through a directory
// rewrite and through a copy, whose local header stays as it stood.
TEST(KeptRecordsTest, AChangedCommentKeepsWhatBothHeadersShare) {
  if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP() << "zip or unzip is missing";
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  ASSERT_TRUE(WriteFileBytes("a.txt", std::string(2000, 'a')));
  ASSERT_TRUE(WriteFileBytes("b.txt", "b\n"));
  // An odd second: Info-ZIP rounds the DOS time up where the library would not.
  ASSERT_TRUE(Shell("touch -d '2021-03-04 05:06:07' a.txt b.txt"));
  ASSERT_TRUE(Shell("zip -q original.zip a.txt b.txt"));
  struct Job {
    const char* label;
    bool copies;
  };
  for (const Job& job : {Job{"WriteDirectory", false}, Job{"Create from it", true}}) {
    SCOPED_TRACE(job.label);
    ASSERT_TRUE(Shell("cp original.zip changed.zip"));
    {
      QNPkArchive source("changed.zip");
      QNEntryList list(nullptr, QNToolKit(QNFile("")));
      ASSERT_EQ(source.ReadDirectory(list), QN_SUCCESS);
      ASSERT_EQ(list.GetFirstEntry()->SetComment("a new comment"), QN_SUCCESS);
      if (job.copies) {
        QNPkArchive destination("copy.zip");
        ASSERT_EQ(destination.Create(source, list), 2) << destination.status.GetStatusDetail();
      } else {
        ASSERT_EQ(source.WriteDirectory(list), QN_SUCCESS) << source.status.GetStatusDetail();
      }
    }
    if (job.copies) {
      ASSERT_EQ(std::rename("copy.zip", "changed.zip"), 0);
    }
    EXPECT_EQ(UnzipComplaint("changed.zip"), "");
    EXPECT_EQ(LibzipComplaint("changed.zip"), "");
    const EntryBytes old = EntriesOf(ReadFileBytes("original.zip")).at("a.txt");
    const EntryBytes now = EntriesOf(ReadFileBytes("changed.zip")).at("a.txt");
    EXPECT_TRUE(now.local == old.local) << "local header or data changed";
    const size_t commentLength = zip::kCentralCommentLength;
    EXPECT_EQ(now.central.substr(0, commentLength), old.central.substr(0, commentLength));
    EXPECT_EQ(now.central.substr(commentLength + 2, old.central.size() - commentLength - 2),
              old.central.substr(commentLength + 2));
    EXPECT_EQ(now.central.substr(old.central.size()), "a new comment");
  }
}

}  // namespace
