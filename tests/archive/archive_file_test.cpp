// Archives on disk files: the archive's own file among the entries, the
// archive made from a file name, and a directory rewritten in a file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"

namespace {

using archivetest::ReadFile;
using archivetest::ReadingToolKit;
using archivetest::WriteFile;

// The tests fill a list with disk files, create an archive from it in the scratch directory and
// read the names back from the finished file. AddFile supplies the sources, each with a deflate
// compressor, and ReadNames opens the result through an archive object of its own, so it reports
// what is in the file and not what the writing object remembers. Relative names work because the
// scratch directory is the current one.
class ArchiveFileTest : public archivetest::TempDirTest {
 protected:
  static std::vector<std::string> ReadNames(const char* archiveName) {
    QNPkArchive archive(archiveName);
    QNEntryList list(nullptr, ReadingToolKit());
    // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
    // failed read the names found so far are returned.
    EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    std::vector<std::string> names;
    for (QNEntry* e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
      names.push_back(e->GetStorage()->name.GetSafeName());
    }
    return names;
  }

  static QNEntry* AddFile(QNEntryList& list, const char* name) {
    return new QNEntry(list, new QNFile(name), new QNPkCompressor(6, 15, 8), nullptr);
  }
};

// The archive's file is left out however the list names it: a name that is
// a wildcard set pattern, a path through '.', a hard link, a symbolic link;
// whether the file existed before the job or not.
TEST_F(ArchiveFileTest, ArchiveNeverTakesItselfIn) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "archive existed" : "new archive");
    // The second round must not find the archive made by the first one.
    ASSERT_EQ(system("rm -rf ./*"), 0);
    WriteFile("data.txt", "some data");
    // The path sub/../backup[1].zip resolves only if sub exists.
    mkdir("sub", 0777);
    // Read as a pattern, this name matches backup1.zip but not itself, so a wildcard comparison
    // would miss the archive's own file.
    const char* archiveName = "backup[1].zip";
    if (existing) WriteFile(archiveName, std::string(5000, 'z'));
    QNEntryList list(nullptr, QNToolKit());
    AddFile(list, "data.txt");
    AddFile(list, "backup[1].zip");
    AddFile(list, "./backup[1].zip");
    AddFile(list, "sub/../backup[1].zip");
    if (existing) {
      ASSERT_EQ(link(archiveName, "hard.zip"), 0);
      ASSERT_EQ(symlink(archiveName, "soft.zip"), 0);
      AddFile(list, "hard.zip");
      AddFile(list, "soft.zip");
    }
    QNPkArchive archive(archiveName);
    // The list holds four entries, or six with the links, yet the result is 1 and no error: the
    // archive's own names are dropped silently.
    EXPECT_EQ(archive.Create(list), 1) << archive.status.GetStatusDetail();
    EXPECT_EQ(ReadNames(archiveName), std::vector<std::string>{"data.txt"});
  }
}

TEST_F(ArchiveFileTest, OtherFilesOfSimilarNamesStay) {
  WriteFile("OUT.ZIP", "capitals are another file here");
  QNEntryList list(nullptr, QNToolKit());
  AddFile(list, "OUT.ZIP");
  QNPkArchive archive("out.zip");
  EXPECT_EQ(archive.Create(list), 1) << archive.status.GetStatusDetail();
  EXPECT_EQ(ReadNames("out.zip"), std::vector<std::string>{"OUT.ZIP"});
}

TEST_F(ArchiveFileTest, FileArchiveIsOwnedAndRoundTrips) {
  WriteFile("a.txt", std::string(10000, 'a'));
  WriteFile("b.txt", "");
  QNEntryList list(nullptr, QNToolKit());
  AddFile(list, "a.txt");
  AddFile(list, "b.txt");
  {
    QNPkArchive archive("t.zip");
    EXPECT_EQ(archive.GetStorage()->storageType, QN_STORAGE_FILE);
    EXPECT_EQ(archive.Create(list), 2) << archive.status.GetStatusDetail();
  }
  EXPECT_EQ(ReadNames("t.zip"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(ArchiveFileTest, RewrittenDirectoryCutsTheFile) {
  WriteFile("a.txt", "alpha");
  WriteFile("b.txt", "beta");
  QNEntryList list(nullptr, QNToolKit());
  AddFile(list, "a.txt");
  AddFile(list, "b.txt");
  {
    QNPkArchive archive("t.zip");
    archive.SetComment(std::string(3000, 'c').c_str());
    ASSERT_EQ(archive.Create(list), 2);
  }
  const size_t before = ReadFile("t.zip").size();
  {
    QNPkArchive archive("t.zip");
    QNEntryList read(nullptr, ReadingToolKit());
    ASSERT_EQ(archive.ReadDirectory(read), QN_SUCCESS);
    // WriteDirectory leaves out unmarked entries, so a.txt disappears from the directory.
    read.ClearMarks("a.txt");
    archive.SetComment("short");
    ASSERT_EQ(archive.WriteDirectory(read), QN_SUCCESS) << archive.status.GetStatusDetail();
  }
  const std::string after = ReadFile("t.zip");
  // The shorter comment saves 2995 bytes. The central header of a.txt saves at least 46 + 5 more,
  // so the file shrinks by 3046 or more only if both are gone.
  EXPECT_LT(after.size(), before - 3000);
  // The comment is the last part of an archive; old bytes left behind it would show up here.
  EXPECT_EQ(after.substr(after.size() - 5), "short");
  EXPECT_EQ(ReadNames("t.zip"), std::vector<std::string>{"b.txt"});
}

}  // namespace
