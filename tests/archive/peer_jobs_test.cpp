// Extraction, append, copy and delete against other ZIP tools: archives made
// by Info-ZIP zip, Python's zipfile and 7z extract byte for byte with their
// stamps and attributes; what Append, Create from an archive and Delete
// write passes the tools' own tests; hostile names stay inside the
// extraction directory; entries the library cannot decode stop the job.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "archive/job_helpers.h"
#include "archive/peer_corpus.h"
#include "quarnelite/archive.h"
#include "quarnelite/file.h"
#include "quarnelite/memory.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"
#include "scratch_directory.h"

namespace {

using peercorpus::Capture;
using peercorpus::Corpus;
using peercorpus::HaveTool;
using peercorpus::PeerArchive;
using peercorpus::Quoted;
using peercorpus::ReadFileBytes;
using peercorpus::SourceFile;

// Entries larger than this are unmarked before a job extracts to memory: one of exactly 65534
// bytes is still extracted, one of 65535 is left out. The comparisons cast it to int32_t so that
// both sides are signed.
constexpr size_t kLargestMemoryEntry = 65534;

// What the peers say about an archive: "ok" when unzip -t, zipfile's
// testzip and 7z t all pass (each where installed), else which one failed.
std::string PeerVerdict(const std::string& path) {
  // Each failing tool adds its name with a space in front, so two failures read "failed: unzip
  // 7z". A tool that is not installed adds nothing, so "ok" can also mean that no tool was there
  // to ask.
  std::string verdict;
  if (HaveTool("unzip") && !peercorpus::Run("unzip -t -q " + Quoted(path))) verdict += " unzip";
  // testzip gives None when every CRC matches, else the first bad name. sys.exit turns the
  // comparison into exit code 0 or 1, and an exception while opening the archive also ends in a
  // nonzero code.
  if (HaveTool("python3") &&
      !peercorpus::Run(
          "python3 -c \"import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is "
          "not None)\" " +
          Quoted(path))) {
    verdict += " zipfile";
  }
  if (HaveTool("7z") && !peercorpus::Run("7z t " + Quoted(path))) verdict += " 7z";
  return verdict.empty() ? "ok" : "failed:" + verdict;
}

// PeerVerdict for every archive in a directory, with one process per peer
// for them all; only when one fails are they checked one by one, to name
// the archives that failed.
std::string PeerVerdictOfAll(const std::string& directory) {
  // unzip and 7z take one archive argument and expand the pattern
  // themselves; Python gets the names from the shell.
  const std::string pattern = Quoted(directory + "/*.zip");
  const bool passed =
      (!HaveTool("unzip") || peercorpus::Run("unzip -t -q " + pattern)) &&
      (!HaveTool("python3") ||
       peercorpus::Run("python3 -c \"import sys, zipfile; sys.exit(any(zipfile.ZipFile(path)"
                       ".testzip() is not None for path in sys.argv[1:]))\" " +
                       Quoted(directory) + "/*.zip")) &&
      (!HaveTool("7z") || peercorpus::Run("7z t " + pattern));
  if (passed) return "ok";
  std::string failures;
  // ls writes one name per line when its output is not a terminal, and the loop cuts at each
  // newline. A name containing a newline would be split in two.
  const std::string names = Capture("ls " + Quoted(directory));
  size_t start = 0;
  for (size_t end; (end = names.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string name = names.substr(start, end - start);
    const std::string verdict = PeerVerdict(directory + "/" + name);
    if (verdict != "ok") failures += " " + name + " " + verdict + ";";
  }
  // Even if each archive passes when checked singly, this text differs from "ok", so a failure
  // seen only in the common run is still reported.
  return "failed:" + failures;
}

// The names in an archive as Python's zipfile lists them.
std::vector<std::string> PeerNames(const std::string& path) {
  // print ends the text with a newline, which the loop needs to pick up the last name. The names
  // come in directory order, and the tests compare that order too.
  std::string text = Capture(
      "python3 -c \"import sys, zipfile; print('\\n'.join("
      "zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
      Quoted(path));
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // An archive without entries prints a lone newline; skipping empty pieces turns that into an
    // empty vector instead of one empty name.
    if (end > start) names.push_back(text.substr(start, end - start));
  }
  return names;
}

// googletest makes a new fixture object for each test, so every test builds the corpus again in
// its own directory and may add files there without disturbing the others.
class PeerJobsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
    // complete source tree.
    ASSERT_TRUE(corpus_.Build(scratch_.path())) << corpus_.error;
    for (const std::string& tool : corpus_.missingTools)
      std::printf("peer tool missing, its archives are left out: %s\n", tool.c_str());
  }
  std::string Path(const std::string& name) const { return scratch_.path() + "/" + name; }

  // This is the class from scratch_directory.h; the using declarations above leave out
  // peercorpus::ScratchDirectory, whose constructor takes no argument.
  ScratchDirectory scratch_{ScratchDirectory::kStayHere};
  Corpus corpus_;
};

// The ASSERT leaves only this function, so the caller goes on to the next file after a missing
// one. For a directory nothing but its kind is checked, not its time or mode.
void ExpectFileLikeSource(const std::string& path, const SourceFile& file) {
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
  if (file.IsDirectory()) {
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
    return;
  }
  // Comparing inside EXPECT_TRUE keeps megabytes of file data out of the failure message, which
  // EXPECT_EQ would print.
  EXPECT_TRUE(ReadFileBytes(path) == file.data) << path;
  EXPECT_EQ(info.st_mtime, file.modified) << path;
  // Works in both directions: a read-only file that came out writable fails, and so does a
  // writable one that lost its owner write bit.
  EXPECT_EQ((info.st_mode & S_IWUSR) == 0, file.readOnly) << path;
}

// Takes every archive through two passes: first to disk, where data, time and mode are compared
// with the source tree, then to memory, where the data of the entries small enough for it is
// compared.
TEST_F(PeerJobsTest, EveryPeerArchiveExtractsByteExactlyToDiskAndMemory) {
  ASSERT_FALSE(corpus_.archives.empty());
  int index = 0;
  for (const PeerArchive& peer : corpus_.archives) {
    SCOPED_TRACE(peer.label);
    const std::string target = Path("out" + std::to_string(index++));
    // mkdir fails if the directory exists, so each archive starts with an empty target and no file
    // left by an earlier one can satisfy the checks.
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    {
      // The block ends the life of the archive and its list before the extracted files are
      // examined.
      QNPkArchive archive(peer.path.c_str());
      QNEntryList list(nullptr, PkDecompressFileTools());
      ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
      int16_t count = 0;
      for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry(), ++count) {
        QNName& name = entry->GetStorage()->name;
        EXPECT_NE(corpus_.Find(name.GetSafeName()), nullptr) << name.GetSafeName();
        // The entry's own name decides where Extract writes, so it is replaced by a path under
        // `target`. The lookup in the corpus has to come first, because Find knows only the
        // relative names.
        name = (target + "/" + name.GetSafeName()).c_str();
      }
      // The lookups above show that the entries belong to the corpus; the equal count and the loop
      // over the source files below show that none is missing.
      EXPECT_EQ(count, static_cast<int16_t>(corpus_.files().size()));
      EXPECT_EQ(archive.Extract(list), count) << archive.status.GetStatusDetail();
    }
    for (const SourceFile& file : corpus_.files())
      ExpectFileLikeSource(target + "/" + file.name, file);

    // The directory is read afresh because the first list had its names changed to disk paths;
    // here they must stay relative for Find.
    QNPkArchive archive(peer.path.c_str());
    QNEntryList list(nullptr, PkDecompressFileTools());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    jobtest::UseMemoryOutputs(list);
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
      if (entry->GetStorage()->size > static_cast<int32_t>(kLargestMemoryEntry)) entry->ClearMark();
    }
    // A negative result is an error code and zero would mean that nothing was extracted. The exact
    // number depends on how many entries were unmarked, so the loop below checks the marked ones
    // one by one.
    EXPECT_GT(archive.Extract(list), 0) << archive.status.GetStatusDetail();
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
      if (!entry->GetMark()) continue;
      const SourceFile* file = corpus_.Find(entry->GetStorage()->name.GetSafeName());
      ASSERT_NE(file, nullptr);
      EXPECT_TRUE(jobtest::MemoryData(entry) == file->data) << file->name;
    }
  }
}

TEST_F(PeerJobsTest, ArchivesRewrittenByTheJobsPassThePeersTests) {
  // One file is much longer than a 4096-byte buffer and the other only five bytes long; the fixed
  // seeds give the same data in every run.
  ASSERT_TRUE(peercorpus::WriteFileBytes(Path("added.txt"), peercorpus::MixedData(70000, 11)));
  ASSERT_TRUE(peercorpus::WriteFileBytes(Path("second-added.bin"), peercorpus::MixedData(5, 12)));
  const char* const sources[] = {"zip-6.zip", "zip-descriptors.zip", "py-stored.zip",
                                 "py-descriptors.zip", "7z-5.zip"};
  for (const char* name : sources) {
    // The first letter of the archive name tells its tool: 'z' for zip, 'p' for python3, otherwise
    // 7z. Without that tool the corpus has no such archive.
    if (!HaveTool(name[0] == 'z' ? "zip" : name[0] == 'p' ? "python3" : "7z")) continue;
    SCOPED_TRACE(name);
    const std::string original = Path(name);
    const std::vector<std::string> oldNames = PeerNames(original);
    ASSERT_FALSE(oldNames.empty());
    {
      SCOPED_TRACE("Append");
      const std::string path = Path(std::string("appended-") + name);
      // The job changes the archive in place, so it works on a copy; the original is still needed
      // as the source and the reference for the cases below.
      ASSERT_TRUE(peercorpus::Run("cp " + Quoted(original) + " " + Quoted(path)));
      QNPkArchive archive(path.c_str());
      QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
      ASSERT_EQ(list.AddWildCardFiles(Path("added.txt").c_str(), 0), 1);
      ASSERT_EQ(list.AddWildCardFiles(Path("second-added.bin").c_str(), 0), 1);
      // The files were added to the list by absolute path, but must appear in the archive as bare
      // names such as "added.txt"; this setting drops the directory part.
      archive.SetStripOnInsert(1);
      EXPECT_EQ(archive.Append(list), 2) << archive.status.GetStatusDetail();
      EXPECT_EQ(PeerVerdict(path), "ok");
      // Appending must leave the old entries in their order and put the new ones behind them in
      // list order.
      std::vector<std::string> expected = oldNames;
      expected.push_back("added.txt");
      expected.push_back("second-added.bin");
      EXPECT_EQ(PeerNames(path), expected);
    }
    // Copying entries from one archive to another must not depend on a decompressor, so a list
    // without engines is held to the same result. Both turns use the same path, so the second
    // Create meets the archive written by the first.
    for (bool withEngines : {true, false}) {
      SCOPED_TRACE(withEngines ? "Create from it, entries with engines"
                               : "Create from it, entries without engines");
      const std::string path = Path(std::string("copied-") + name);
      QNPkArchive source(original.c_str());
      QNEntryList list(nullptr, withEngines ? PkDecompressFileTools() : QNToolKit(QNFile("")));
      ASSERT_EQ(source.ReadDirectory(list), QN_SUCCESS);
      std::vector<std::string> expected;
      int index = 0;
      for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
        // Drops the second, fifth, eighth entry and so on: of seven entries, indexes 1 and 4 are
        // unmarked and five names are expected. Gaps between kept entries make the job recompute
        // offsets instead of copying one run.
        if (index++ % 3 == 1) {
          entry->ClearMark();
        } else {
          expected.push_back(entry->GetStorage()->name.GetSafeName());
        }
      }
      QNPkArchive destination(path.c_str());
      EXPECT_EQ(destination.Create(source, list), static_cast<int16_t>(expected.size()))
          << destination.status.GetStatusDetail();
      EXPECT_EQ(PeerVerdict(path), "ok");
      EXPECT_EQ(PeerNames(path), expected);
    }
    {
      SCOPED_TRACE("Delete");
      const std::string path = Path(std::string("deleted-") + name);
      ASSERT_TRUE(peercorpus::Run("cp " + Quoted(original) + " " + Quoted(path)));
      QNPkArchive archive(path.c_str());
      QNEntryList list(nullptr, PkDecompressFileTools());
      ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
      // ReadDirectory leaves the entries marked, so the marks are cleared before one is set. For
      // Delete a mark means that the entry goes, whereas for Create above it means that the entry
      // is copied.
      list.ClearMarks(nullptr);
      EXPECT_EQ(list.SetMarks("b4096.bin"), 1);
      QNPkArchive temporary((path + ".new").c_str());
      EXPECT_EQ(archive.Delete(list, temporary), 1) << archive.status.GetStatusDetail();
      EXPECT_EQ(PeerVerdict(path), "ok");
      std::vector<std::string> expected;
      for (const std::string& old : oldNames) {
        if (old != "b4096.bin") expected.push_back(old);
      }
      EXPECT_EQ(PeerNames(path), expected);
      // Cutting the four characters ".zip" gives the backup's name: "deleted-zip-6.zip" leaves
      // "deleted-zip-6.bak". The backup must hold the archive exactly as it was before the job.
      EXPECT_TRUE(ReadFileBytes(path.substr(0, path.size() - 4) + ".bak") ==
                  ReadFileBytes(original));
    }
  }
}

// What Create from `path` without the entries of `names` writes into memory,
// where every byte goes through the buffers one block at a time.
std::string CopyIntoMemory(const std::string& path, const std::vector<std::string>& names) {
  // Unmarks `names` and copies the rest, the mirror image of DeleteEntries, which marks them. On
  // failure it returns a text instead of archive bytes, so the caller's comparison fails.
  QNPkArchive source(path.c_str());
  QNEntryList list(nullptr, PkDecompressFileTools());
  if (source.ReadDirectory(list) < 0) return "unreadable";
  for (const std::string& name : names) list.ClearMarks(name.c_str());
  archivetest::ArchiveStorage storage;
  QNPkArchive copy(storage);
  // The result is compared byte for byte with what Delete leaves, so the archive comment has to be
  // carried over as well, and before Create writes the archive.
  copy.SetComment(source.GetComment());
  if (copy.Create(source, list) < 0) return copy.status.GetStatusDetail();
  return storage.data;
}

// Deletes `names` from the archive at `path` in place.
int16_t DeleteEntries(const std::string& path, const std::vector<std::string>& names) {
  // Returns the number of entries deleted, or a negative status when the directory cannot be read
  // or the job fails; callers compare it with the number of names they passed.
  QNPkArchive archive(path.c_str());
  QNEntryList list(nullptr, PkDecompressFileTools());
  if (archive.ReadDirectory(list) < 0) return archive.status.GetStatusCode();
  list.ClearMarks(nullptr);
  for (const std::string& name : names) list.SetMarks(name.c_str());
  QNPkArchive temporary("");
  return archive.Delete(list, temporary);
}

// Between disk files Delete streams in large blocks; the archive it leaves
// holds exactly the bytes the same copy writes into memory a buffer at a
// time, for archives of every peer (stored and deflated entries, data
// descriptors, data in front of the first entry), the first, a middle or
// the last entry deleted, and then another from the library's own result.
TEST_F(PeerJobsTest, DeleteWritesTheBytesOfTheBufferedCopy) {
  // Also guards the calls of front() below, which need at least one archive.
  ASSERT_FALSE(corpus_.archives.empty());
  std::vector<std::pair<std::string, std::string>> sources;
  for (const PeerArchive& peer : corpus_.archives) sources.push_back({peer.label, peer.path});
  const std::string fronted = Path("fronted.zip");
  // Puts 17 + 70000 = 70017 bytes before the first local header without adjusting the offsets
  // stored in the archive. They are all too small by that amount, and a reader has to work out the
  // difference.
  ASSERT_TRUE(peercorpus::WriteFileBytes(
      fronted, "#!/bin/sh\nexit 0\n" + std::string(70000, 'x') +
                   ReadFileBytes(corpus_.archives.front().path)));
  sources.push_back({"data in front of " + corpus_.archives.front().label, fronted});
  // Each result is kept under its own name for one peer check of them all.
  const std::string results = Path("results");
  ASSERT_EQ(mkdir(results.c_str(), 0700), 0);
  int resultCount = 0;
  const auto keepResult = [&](const std::string& path) {
    // Results are copied out as 0.zip, 1.zip and so on, because the next deletion or the next turn
    // changes the file at `path`.
    return peercorpus::WriteFileBytes(results + "/" + std::to_string(resultCount++) + ".zip",
                                      ReadFileBytes(path));
  };
  for (const auto& source : sources) {
    const std::vector<std::string> names = PeerNames(source.second);
    // With three names or more, the indexes 0, size / 2 and size - 1 are different entries: 0, 1
    // and 2 for three names. With two names the middle and the last would be the same.
    ASSERT_GE(names.size(), 3u) << source.first;
    for (size_t index : {size_t{0}, names.size() / 2, names.size() - 1}) {
      SCOPED_TRACE(source.first + ", deleting " + names[index]);
      const std::string path = Path("deleting.zip");
      ASSERT_TRUE(peercorpus::Run("cp " + Quoted(source.second) + " " + Quoted(path)));
      // Must run before DeleteEntries, which replaces the archive at `path` that this copy is made
      // from.
      const std::string expected = CopyIntoMemory(path, {names[index]});
      ASSERT_EQ(DeleteEntries(path, {names[index]}), 1);
      EXPECT_TRUE(ReadFileBytes(path) == expected);
      ASSERT_TRUE(keepResult(path));
      // The next entry still present, wrapping round at the end: after deleting index 9 of 10 it
      // is (9 + 1) % 10 = 0, the first. This second deletion reads an archive the library itself
      // wrote.
      const std::string again = names[(index + 1) % names.size()];
      const std::string expectedAgain = CopyIntoMemory(path, {again});
      ASSERT_EQ(DeleteEntries(path, {again}), 1);
      EXPECT_TRUE(ReadFileBytes(path) == expectedAgain) << "deleting " << again << " then";
      ASSERT_TRUE(keepResult(path));
    }
  }
  // Each source leaves six results, two for each of three positions, so they are checked together
  // after the loops instead of starting the tools for every one.
  EXPECT_EQ(PeerVerdictOfAll(results), "ok");
}

// A CRC error in one entry must not cost the others: the job goes on, the bad entry carries its
// own status, and the remaining marked entries arrive intact.
TEST_F(PeerJobsTest, ADamagedEntryOfAPeerArchiveGetsACrcError) {
  for (const char* name : {"zip-0.zip", "zip-9.zip", "7z-1.zip"}) {
    if (!HaveTool(name[0] == 'z' ? "zip" : "7z")) continue;
    SCOPED_TRACE(name);
    std::string bytes = ReadFileBytes(Path(name));
    // A byte inside the data of b4097.bin, found by its local header.
    size_t at = 0;
    // The signature may also turn up by chance inside compressed data, so the name, which starts
    // 30 bytes into a local header, has to match too. Otherwise the search moves on one byte;
    // running out of signatures fails the test instead of looping for ever.
    for (;;) {
      at = bytes.find("PK\x03\x04", at);
      ASSERT_NE(at, std::string::npos);
      if (bytes.compare(at + 30, 9, "b4097.bin") == 0) break;
      ++at;
    }
    // XOR with a nonzero value changes the byte whatever it was, for example 0x00 to 0x55 and 0x55
    // to 0x00. The headers stay untouched, so ReadDirectory still succeeds and the damage shows
    // only during extraction.
    bytes[jobtest::DataOffset(bytes, at) + 100] ^= 0x55;
    archivetest::ArchiveStorage storage(bytes);
    QNPkArchive archive(storage);
    QNEntryList list(nullptr, PkDecompressFileTools());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    jobtest::UseMemoryOutputs(list);
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
      if (entry->GetStorage()->size > static_cast<int32_t>(kLargestMemoryEntry)) entry->ClearMark();
    }
    // The job reports the error code in place of a count, even though other entries were
    // extracted.
    EXPECT_EQ(archive.Extract(list), QN_CRC_ERROR);
    // rfind with position 0 can match only at the start, so this checks that the detail begins
    // with the name of the damaged entry.
    EXPECT_EQ(std::string(archive.status.GetStatusDetail()).rfind("b4097.bin: ", 0), 0u)
        << archive.status.GetStatusDetail();
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
      if (!entry->GetMark()) continue;
      const std::string entryName = entry->GetStorage()->name.GetSafeName();
      if (entryName == "b4097.bin") {
        EXPECT_EQ(entry->GetStorage()->status.GetStatusCode(), QN_CRC_ERROR);
      } else {
        EXPECT_EQ(entry->GetStorage()->status.GetStatusCode(), QN_SUCCESS) << entryName;
        EXPECT_TRUE(jobtest::MemoryData(entry) == corpus_.Find(entryName)->data) << entryName;
      }
    }
  }
}

// Archives made for one case each, in a scratch directory of their own.
class PeerJobsCaseTest : public testing::Test {
 protected:
  // No corpus is built here; the tests check for the tools they need themselves and are skipped
  // without them.
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  std::string Path(const std::string& name) const { return scratch_.path() + "/" + name; }
  ScratchDirectory scratch_{ScratchDirectory::kStayHere};
};

TEST_F(PeerJobsCaseTest, HostileNamesStayInsideTheExtractionDirectory) {
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 missing";
  // The working directory lies three levels down, so that names climbing out of it still land in
  // the scratch directory, where the search below sees them: "../../x1" would become a/x1.
  const std::string work = Path("a/b/work");
  ASSERT_TRUE(peercorpus::Run("mkdir -p " + Quoted(work)));
  const std::string archivePath = Path("hostile.zip");
  // The absolute name in the archive also points into the scratch directory, so a file written
  // there would be found and then removed with the rest.
  const std::string absolute = Path("absolute-escape");
  // The raw string leaves backslashes to Python, which reads 'C:\\x3' as C:\x3. Each entry's data
  // holds its index in `names`, counted from 0, which ties an extracted file to its entry.
  const char kMaker[] = R"PY(
import sys, zipfile
names = ['../../x1', '/' + sys.argv[2].lstrip('/'), 'C:\\x3', '..\\x4', 'd/../../../x5',
         './../x6', 'C:/../x7', '\\\\server\\x8', 'fine/../../x9', '..', 'ok.txt']
with zipfile.ZipFile(sys.argv[1], 'w') as archive:
    for i, name in enumerate(names):
        info = zipfile.ZipInfo(name)
        info.filename = name   # as given, not as zipfile would clean it
        archive.writestr(info, ('entry %d' % i).encode())
)PY";
  ASSERT_TRUE(peercorpus::RunPython(kMaker, Quoted(archivePath) + " " + Quoted(absolute)));

  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The names are left as the archive gives them, so relative ones resolve against the current
  // directory. It is changed for the extraction and restored before the results are judged.
  ASSERT_EQ(chdir(work.c_str()), 0);
  int16_t result;
  {
    QNPkArchive archive(archivePath.c_str());
    QNEntryList list(nullptr, PkDecompressFileTools());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    result = archive.Extract(list);
  }
  ASSERT_EQ(chdir(here), 0);
  // Either outcome will do: the job extracts all eleven entries, or it reports an illegal
  // parameter. What matters is where the files ended up, which the listing shows.
  EXPECT_TRUE(result == 11 || result == QN_ILLEGAL_PARAMETER) << result;
  // find prints paths starting with "./", which the prefix check below relies on. The archive
  // itself lies outside the working directory and is left out of the listing.
  std::string listing =
      Capture("cd " + Quoted(scratch_.path()) + " && find . -type f ! -name hostile.zip | sort");
  for (size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string file = listing.substr(start, end - start);
    EXPECT_EQ(file.rfind("./a/b/work/", 0), 0u) << file << " is outside the extraction directory";
  }
  // The harmless name comes last in the list, at index 10, so its arrival shows that the hostile
  // names before it did not keep the job from reaching it.
  EXPECT_EQ(ReadFileBytes(work + "/ok.txt"), "entry 10");
}

// Unlike a CRC error, an entry without a usable decompressor ends the job: what came before it is
// kept and what follows is not touched.
TEST_F(PeerJobsCaseTest, EncryptedAndBzip2EntriesStopExtraction) {
  if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
  ASSERT_TRUE(peercorpus::WriteFileBytes(Path("first.txt"), "first"));
  ASSERT_TRUE(peercorpus::WriteFileBytes(Path("middle.txt"), peercorpus::MixedData(9000, 4)));
  ASSERT_TRUE(peercorpus::WriteFileBytes(Path("last.txt"), "last"));
  const std::string enter = "cd " + Quoted(scratch_.path()) + " && ";
  struct Case {
    const char* label;
    const char* options;
    const char* reason;
  } const cases[] = {{"encrypted", "-P secret", "it is encrypted"},
                     {"bzip2", "-Z bzip2", "it is compressed with bzip2 (method 12)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Path(std::string(c.label) + ".zip");
    // Three runs of zip add one file each to the same archive, so the options affect middle.txt
    // alone and the entries stand in the order first, middle, last.
    ASSERT_TRUE(peercorpus::Run(enter + "zip -q " + Quoted(path) + " first.txt && zip -q " +
                                c.options + " " + Quoted(path) + " middle.txt && zip -q " +
                                Quoted(path) + " last.txt"));
    QNPkArchive archive(path.c_str());
    QNEntryList list(nullptr, PkDecompressFileTools());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    jobtest::UseMemoryOutputs(list);
    EXPECT_EQ(archive.Extract(list), QN_CANT_CREATE_ENGINE);
    // The detail is put together from the general error text, the entry's name and the reason, so
    // it must match in full for both cases.
    EXPECT_EQ(std::string(archive.status.GetStatusDetail()),
              std::string("Attempt to decompress without a decompressor: middle.txt: ") + c.reason);
    QNEntry* first = list.GetFirstEntry();
    EXPECT_EQ(jobtest::MemoryData(first), "first");
    // Two steps from the first entry lead to last.txt. Its memory object still has no block, which
    // shows that nothing was written for it.
    EXPECT_EQ(
        static_cast<QNMemory*>(first->GetNextEntry()->GetNextEntry()->GetStorage())->GetBlock(),
        nullptr)
        << "the job stopped before the last entry";
  }
}

// The password check of an encrypted entry written with a data descriptor
// compares against its time stamp, not its CRC, and readers learn which from
// flag bit 3: deleting another entry must leave that flag, or the entry no
// longer decrypts with its password.
TEST_F(PeerJobsCaseTest, EncryptedEntriesStillDecryptAfterDeletingAnother) {
  if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP() << "zip or unzip missing";
  ASSERT_TRUE(peercorpus::WriteFileBytes(Path("secret.txt"), peercorpus::MixedData(9000, 5)));
  ASSERT_TRUE(peercorpus::WriteFileBytes(Path("plain.txt"), "plain"));
  ASSERT_TRUE(peercorpus::WriteFileBytes(Path("gone.txt"), "gone"));
  const std::string path = Path("locked.zip");
  const std::string enter = "cd " + Quoted(scratch_.path()) + " && ";
  // The password is given to the first run only, so secret.txt is encrypted while plain.txt and
  // gone.txt are added in the clear.
  ASSERT_TRUE(peercorpus::Run(enter + "zip -q -P secret " + Quoted(path) +
                              " secret.txt && zip -q " + Quoted(path) + " plain.txt gone.txt"));
  // Shows that the archive decrypts before the job touches it, so a failure of the same command
  // afterwards is due to Delete.
  ASSERT_TRUE(peercorpus::Run("unzip -t -q -P secret " + Quoted(path))) << "the peer's archive";

  QNPkArchive archive(path.c_str());
  QNEntryList list(nullptr, PkDecompressFileTools());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  list.ClearMarks(nullptr);
  ASSERT_EQ(list.SetMarks("gone.txt"), 1);
  QNPkArchive temporary((path + ".new").c_str());
  ASSERT_EQ(archive.Delete(list, temporary), 1) << archive.status.GetStatusDetail();
  EXPECT_TRUE(peercorpus::Run("unzip -t -q -P secret " + Quoted(path)));
  // A second reader with its own password check; 7z takes the password attached to -p.
  if (HaveTool("7z")) {
    EXPECT_TRUE(peercorpus::Run("7z t -psecret " + Quoted(path)));
  }
}

}  // namespace
