/*
 * Checks the qn file layer against a real Linux file system. The functions under test report
 * failure as a negative errno value, so the tests compare results with -ENOENT and the like and
 * use the global errno nowhere. Fixtures give a test its own scratch directory; the helpers write
 * and read small files through the same layer, while plain system calls such as stat, chmod and
 * symlink set up or verify what the layer should not judge for itself. The tests go from opening
 * and positioned transfers through names, attributes and times to directory searches, file marks
 * and durable creation.
 */
#include "host/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "scratch_directory.h"

namespace {

// Every test works in a fresh temporary directory, which is also the current
// directory while the test runs (some names are relative on purpose).
class HostFilesTest : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test writes files without a scratch
  // directory.
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  // Gives the absolute name of a file in the scratch directory, for tests that compare absolute
  // with relative names or that must not depend on the current directory.
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  // Replaces the content of a file that exists. An ASSERT that fails in here ends this helper but
  // not the calling test, which goes on with the failure recorded.
  static void WriteText(const std::string& name, const std::string& text) {
    const int fd = qn::CreateOrTruncateFile(name.c_str());
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(qn::WriteAt(fd, text.data(), static_cast<int32_t>(text.size()), 0),
              static_cast<int32_t>(text.size()));
    ASSERT_EQ(qn::CloseFile(fd), 0);
  }

  // Turns failures into marker strings so that callers can compare one value: "<missing>" when the
  // file cannot be opened for any reason, "<unreadable>" when it opens but cannot be read, as with
  // a directory. Reads at most 4096 bytes, so it suits small files.
  static std::string ReadText(const std::string& name) {
    const int fd = qn::OpenForReading(name.c_str());
    if (fd < 0) return "<missing>";
    char buffer[4096];
    const int32_t count = qn::ReadAt(fd, buffer, sizeof buffer, 0);
    qn::CloseFile(fd);
    return count < 0 ? "<unreadable>" : std::string(buffer, static_cast<size_t>(count));
  }

  // lstat looks at the name itself without following a link, so a dangling link counts as
  // existing.
  static bool Exists(const std::string& name) {
    struct stat info;
    return lstat(name.c_str(), &info) == 0;
  }

  ScratchDirectory scratch_;
  // Must stay below scratch_: members are initialised in the order of declaration, and this
  // reference is taken from it.
  const std::string& root_ = scratch_.path();
};

// Covers the four ways to open a file, through a table of function pointers. The content is
// checked after failures as well, because a refused exclusive creation must leave the old data and
// a refused opening must not create the file.
TEST_F(HostFilesTest, OpenModesOnPresentAndMissingFiles) {
  WriteText("present", "old data");
  struct Case {
    const char* what;
    int (*open)(const char*);
    const char* name;
    int error;  // 0: opens
    // Null where there is no name that could be read back afterwards.
    const char* contentAfter;
  } cases[] = {
      {"update, present", qn::OpenForUpdate, "present", 0, "old data"},
      {"update, missing", qn::OpenForUpdate, "missing", -ENOENT, "<missing>"},
      {"reading, present", qn::OpenForReading, "present", 0, "old data"},
      {"reading, missing", qn::OpenForReading, "missing", -ENOENT, "<missing>"},
      {"exclusive, present", qn::CreateNewFile, "present", -EEXIST, "old data"},
      {"truncate, missing dir", qn::CreateOrTruncateFile, "nodir/x", -ENOENT, "<missing>"},
      {"update, directory", qn::OpenForUpdate, ".", -EISDIR, "<unreadable>"},
      {"null name", qn::OpenForUpdate, nullptr, -EINVAL, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = c.open(c.name);
    if (c.error == 0) {
      EXPECT_GE(fd, 0);
      EXPECT_EQ(qn::CloseFile(fd), 0);
    } else {
      EXPECT_EQ(fd, c.error);
    }
    if (c.contentAfter) {
      EXPECT_EQ(ReadText(c.name), c.contentAfter);
    }
  }
}

TEST_F(HostFilesTest, CreationMakesOrEmptiesFiles) {
  WriteText("present", "old data");
  int fd = qn::CreateOrTruncateFile("present");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(qn::FileLength(fd), 0);
  qn::CloseFile(fd);

  fd = qn::CreateNewFile("fresh");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(qn::WriteAt(fd, "abc", 3, 0), 3);
  qn::CloseFile(fd);
  EXPECT_EQ(ReadText("fresh"), "abc");

  struct stat info;
  ASSERT_EQ(stat("fresh", &info), 0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // New files ask for mode 0666 and the process mask takes bits away: a mask of 022 leaves 0644.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// Covers all four ways to open, since a descriptor without FD_CLOEXEC would stay open in any
// program this process starts.
TEST_F(HostFilesTest, DescriptorsAreClosedOnExec) {
  WriteText("present", "x");
  const int fds[] = {qn::OpenForUpdate("present"), qn::OpenForReading("present"),
                     qn::CreateNewFile("new"), qn::CreateOrTruncateFile("other")};
  for (int fd : fds) {
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    qn::CloseFile(fd);
  }
}

// The opening succeeds, so the caller learns that the file is read-only from the first write,
// which fails with -EBADF as on any descriptor opened for reading.
TEST_F(HostFilesTest, UpdateFallsBackToReadingForARunningProgram) {
  // Writing to a running executable is refused with ETXTBSY, even for root.
  const int fd = qn::OpenForUpdate("/proc/self/exe");
  ASSERT_GE(fd, 0);
  char byte;
  EXPECT_EQ(qn::ReadAt(fd, &byte, 1, 0), 1);
  EXPECT_EQ(qn::WriteAt(fd, "x", 1, 0), -EBADF);
  qn::CloseFile(fd);
}

TEST_F(HostFilesTest, UpdateFallsBackToReadingForAReadOnlyFile) {
  // Root passes the permission check, so the opening for writing would succeed and the fallback
  // would not be reached.
  if (geteuid() == 0) GTEST_SKIP() << "root may write to read-only files";
  WriteText("locked", "keep");
  ASSERT_EQ(chmod("locked", 0444), 0);
  const int fd = qn::OpenForUpdate("locked");
  ASSERT_GE(fd, 0);
  // Starts at -1 to show that WriteAt sets the count even when it fails, here to 0.
  int32_t written = -1;
  EXPECT_EQ(qn::WriteAt(fd, "x", 1, 0, &written), -EBADF);
  EXPECT_EQ(written, 0);
  qn::CloseFile(fd);
  EXPECT_EQ(ReadText("locked"), "keep");
}

// Arguments are descriptor, buffer, count, then position. The steps build on one another: ten
// digits, then "AB" over positions 4 and 5, then an empty write that changes nothing, then reads
// within, across and beyond the end. Reading at or past the end gives 0, not an error.
TEST_F(HostFilesTest, PositionedTransfers) {
  const int fd = qn::CreateNewFile("data");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(qn::WriteAt(fd, "0123456789", 10, 0), 10);
  EXPECT_EQ(qn::WriteAt(fd, "AB", 2, 4), 2);
  EXPECT_EQ(qn::WriteAt(fd, "", 0, 3), 0);
  char buffer[16] = {};
  EXPECT_EQ(qn::ReadAt(fd, buffer, 16, 0), 10);  // short only at the end
  EXPECT_EQ(std::string(buffer, 10), "0123AB6789");
  // Positions 8 and 9 are the last two of ten bytes, so two of the four asked for arrive.
  EXPECT_EQ(qn::ReadAt(fd, buffer, 4, 8), 2);
  EXPECT_EQ(qn::ReadAt(fd, buffer, 4, 10), 0);
  EXPECT_EQ(qn::ReadAt(fd, buffer, 4, 5000), 0);
  // The descriptor's own offset plays no part.
  EXPECT_EQ(qn::SeekFile(fd, 7), 0);
  EXPECT_EQ(qn::ReadAt(fd, buffer, 2, 0), 2);
  EXPECT_EQ(std::string(buffer, 2), "01");
  // Writing beyond the end leaves a hole of zeros.
  EXPECT_EQ(qn::WriteAt(fd, "Z", 1, 12), 1);
  // The byte written at position 12 makes the length 13; positions 10 and 11 are the hole.
  EXPECT_EQ(qn::FileLength(fd), 13);
  EXPECT_EQ(qn::ReadAt(fd, buffer, 3, 10), 3);
  // The explicit length is needed because the expected text starts with NUL bytes, at which a
  // plain C string would end.
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0Z", 3));
  qn::CloseFile(fd);
}

// The writeback thread only starts writing what the file holds: the bytes
// written meanwhile, joined and odd ranges and a stop with ranges waiting or
// none at all leave the file as written.
TEST_F(HostFilesTest, BackgroundWritebackLeavesTheDataAlone) {
  struct Case {
    const char* label;
    int blocks;
    bool queueOddRanges;
  } const cases[] = {{"stopped at once", 0, false},
                     {"one range per block", 40, false},
                     {"with empty, negative and overlapping ranges", 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int fd = qn::CreateNewFile("data");
    ASSERT_GE(fd, 0);
    // The returned object works on fd, so it is stopped further down before the descriptor is
    // closed.
    qn::BackgroundWriteback* writeback = qn::StartBackgroundWriteback(fd);
    ASSERT_NE(writeback, nullptr);
    const int32_t kBlock = 8192;
    std::string expected;
    for (int i = 0; i < c.blocks; ++i) {
      // Neighbouring blocks hold different letters, so a block that was lost or landed in the
      // wrong place would change the comparison.
      const std::string block(kBlock, static_cast<char>('a' + i % 26));
      const int32_t offset = i * kBlock;
      ASSERT_EQ(qn::WriteAt(fd, block.data(), kBlock, offset), kBlock);
      expected += block;
      // Queued after the block is written, so the range names bytes the file already holds.
      qn::QueueWriteback(writeback, offset, kBlock);
      if (c.queueOddRanges) {
        // Three odd ranges: an empty one, one with a negative start, and one from position 0 to
        // the end of the block just written, which overlaps all ranges before it. None of them may
        // disturb the data.
        qn::QueueWriteback(writeback, offset, 0);
        qn::QueueWriteback(writeback, -1, 100);
        qn::QueueWriteback(writeback, 0, offset + kBlock);
      }
    }
    qn::StopBackgroundWriteback(writeback);
    EXPECT_EQ(qn::SyncFile(fd), 0);
    EXPECT_EQ(qn::FileLength(fd), static_cast<int64_t>(expected.size()));
    std::string content(expected.size(), '\0');
    // The first case writes no blocks, so there is nothing to read or compare beyond the length of
    // 0.
    if (!content.empty()) {
      EXPECT_EQ(qn::ReadAt(fd, &content[0], static_cast<int32_t>(content.size()), 0),
                static_cast<int32_t>(content.size()));
    }
    // Compared as a truth value, so a mismatch does not print two strings of 320 KiB.
    EXPECT_TRUE(content == expected);
    qn::CloseFile(fd);
    // The next case calls CreateNewFile with the same name, which would be refused with -EEXIST if
    // the file were still there.
    qn::RemoveFile("data");
  }
  qn::StopBackgroundWriteback(nullptr);  // allowed
}

// Negative counts and positions and a null buffer are refused with -EINVAL before they can reach
// the file, and the length of 0 confirms that nothing was written. After the close, the same
// descriptor number answers -EBADF; this holds because nothing opens another file in between and
// takes the number over.
TEST_F(HostFilesTest, TransfersRefuseBadArguments) {
  const int fd = qn::CreateNewFile("data");
  ASSERT_GE(fd, 0);
  char buffer[4];
  EXPECT_EQ(qn::ReadAt(fd, buffer, 4, -1), -EINVAL);
  EXPECT_EQ(qn::ReadAt(fd, buffer, -1, 0), -EINVAL);
  EXPECT_EQ(qn::ReadAt(fd, nullptr, 4, 0), -EINVAL);
  EXPECT_EQ(qn::WriteAt(fd, buffer, 4, -1), -EINVAL);
  EXPECT_EQ(qn::WriteAt(fd, buffer, -4, 0), -EINVAL);
  EXPECT_EQ(qn::SeekFile(fd, -1), -EINVAL);
  EXPECT_EQ(qn::TruncateFile(fd, -1), -EINVAL);
  EXPECT_EQ(qn::FileLength(fd), 0);
  qn::CloseFile(fd);
  EXPECT_EQ(qn::CloseFile(fd), -EBADF);
  EXPECT_EQ(qn::ReadAt(fd, buffer, 4, 0), -EBADF);
  EXPECT_EQ(qn::FileLength(fd), -EBADF);
}

// Files of 2 GiB and more must be measurable so that callers can refuse them.
static_assert(sizeof(off_t) == 8, "the build uses 64-bit file offsets");

// A write must end at or before position INT32_MAX. Five bytes at INT32_MAX - 4 would end one past
// it and are refused whole; four bytes end exactly there and are written.
TEST_F(HostFilesTest, WritesStopAtTheLargestPosition) {
  const int fd = qn::CreateNewFile("big");
  ASSERT_GE(fd, 0);
  int32_t written = -1;
  // Refused whole: nothing of it reaches the file.
  EXPECT_EQ(qn::WriteAt(fd, "abcde", 5, INT32_MAX - 4, &written), -EFBIG);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(qn::FileLength(fd), 0);
  // Ending on the last position is allowed (a sparse file of 2 GiB - 1).
  EXPECT_EQ(qn::WriteAt(fd, "abcd", 4, INT32_MAX - 4, &written), 4);
  EXPECT_EQ(written, 4);
  EXPECT_EQ(qn::FileLength(fd), INT32_MAX);
  char buffer[8];
  // The file ends at INT32_MAX, so four of the eight bytes exist.
  EXPECT_EQ(qn::ReadAt(fd, buffer, 8, INT32_MAX - 4), 4);
  // Growing one more byte shows up as 2 GiB, which callers must refuse.
  EXPECT_EQ(qn::TruncateFile(fd, INT32_MAX), 0);
  // The sum is formed in 64 bits, since INT32_MAX + 1 would overflow in 32.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(int64_t{INT32_MAX} + 1)), 0);
  EXPECT_EQ(qn::FileLength(fd), static_cast<int64_t>(INT32_MAX) + 1);
  qn::FileStatus status;
  ASSERT_EQ(qn::StatusOfOpenFile(fd, "big", &status), 0);
  EXPECT_EQ(status.size, static_cast<int64_t>(INT32_MAX) + 1);
  qn::CloseFile(fd);
}

// Files beyond the largest position are refused by the callers, which must
// first be able to open, measure and find them (with 32-bit file offsets all
// three fail with EOVERFLOW, and a search drops the file without a word).
TEST_F(HostFilesTest, FilesOfTwoGigabytesAndMoreCanBeOpenedMeasuredAndFound) {
  // 3 GiB and 5 bytes, 3221225477, which is also beyond an unsigned reading of 31 bits, so a
  // length cut to int32_t would come out negative.
  const int64_t length = (int64_t{3} << 30) + 5;
  int fd = qn::CreateNewFile("huge");
  ASSERT_GE(fd, 0);
  // Growing by ftruncate leaves a sparse file that needs hardly any disk space. Where the file
  // system refuses the length, the test is skipped rather than failed.
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    qn::CloseFile(fd);
    GTEST_SKIP() << "this file system cannot hold a sparse file of " << length << " bytes";
  }
  qn::CloseFile(fd);
  struct Open {
    const char* what;
    int (*open)(const char*);
  } opens[] = {{"for reading", qn::OpenForReading}, {"for update", qn::OpenForUpdate}};
  for (const Open& o : opens) {
    SCOPED_TRACE(o.what);
    fd = o.open("huge");
    ASSERT_GE(fd, 0) << strerror(-fd);
    EXPECT_EQ(qn::FileLength(fd), length);
    char buffer[4];
    // The read starts at 2147483645 and stops at INT32_MAX, two bytes on, although the file itself
    // continues.
    EXPECT_EQ(qn::ReadAt(fd, buffer, 4, INT32_MAX - 2), 2);  // nothing past the largest position
    qn::CloseFile(fd);
  }
  qn::FileStatus status;
  ASSERT_EQ(qn::StatusOfName("huge", &status), 0);
  EXPECT_EQ(status.size, length);
  // Attribute lookup and search need no more than the name, yet they too must cope with a size
  // that does not fit 32 bits.
  EXPECT_EQ(qn::GetAttributeByte("huge"), qn::kAttributeArchive);
  qn::FindRecord* record = qn::NewFindRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(qn::FindFirst("h*", 0, record), 0);
  EXPECT_STREQ(record->name, "huge");
  EXPECT_EQ(record->attributes, qn::kAttributeArchive);
  qn::DeleteFindRecord(record);
}

// With a limit of 100 bytes the kernel accepts the first 100 of 300 and refuses the rest with
// EFBIG. WriteAt must return that error and still report the 100 bytes that reached the file.
TEST_F(HostFilesTest, ShortWritesGoOnAndReportWhatReachedTheFile) {
  // A file size limit makes the kernel write part of a transfer, then refuse.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG instead.
  void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = saved;
  // Lowers the soft limit alone; the hard limit stays, so the old value can be set again without
  // privileges.
  limit.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // Deliberately unchecked at this point: a fatal check would leave the test with the limit still
  // in force. An error here shows up in the checks after the limit is lifted.
  const int fd = qn::CreateNewFile("limited");
  std::vector<char> data(300, 'q');
  int32_t written = -1;
  const int32_t result = qn::WriteAt(fd, data.data(), 300, 0, &written);
  // The limit applies to the whole process, so it is lifted before the results are checked.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(result, -EFBIG);
  EXPECT_EQ(written, 100);
  EXPECT_EQ(qn::FileLength(fd), 100);
  qn::CloseFile(fd);
}

// Uses objects that open normally but refuse particular operations, so the errors must come from
// the transfer, seek or truncate itself and not from the opening.
TEST_F(HostFilesTest, FailuresOfSpecialFiles) {
  // A full device.
  int fd = qn::OpenForUpdate("/dev/full");
  ASSERT_GE(fd, 0);
  int32_t written = -1;
  // Linux answers every write to /dev/full with ENOSPC, which gives a full disk without filling
  // one.
  EXPECT_EQ(qn::WriteAt(fd, "data", 4, 0, &written), -ENOSPC);
  EXPECT_EQ(written, 0);
  qn::CloseFile(fd);

  // A directory opens for reading, but cannot be read.
  ASSERT_EQ(qn::CreateDirectory("folder"), 0);
  fd = qn::OpenForReading("folder");
  ASSERT_GE(fd, 0);
  char buffer[8];
  EXPECT_EQ(qn::ReadAt(fd, buffer, 8, 0), -EISDIR);
  qn::CloseFile(fd);

  // A FIFO opens (for update, without waiting for a peer) but cannot seek.
  ASSERT_EQ(mkfifo("pipe", 0666), 0);
  fd = qn::OpenForUpdate("pipe");
  ASSERT_GE(fd, 0);
  // Even seeking to position 0 has to be refused; it is how a caller can tell that the file has no
  // positions.
  EXPECT_EQ(qn::SeekFile(fd, 0), -ESPIPE);
  EXPECT_EQ(qn::SeekFile(fd, 10), -ESPIPE);
  EXPECT_EQ(qn::ReadAt(fd, buffer, 8, 0), -ESPIPE);
  EXPECT_EQ(qn::TruncateFile(fd, 0), -EINVAL);
  qn::CloseFile(fd);
}

// Cutting to 4 bytes drops "456789", and growing to 6 again must give zeros at positions 4 and 5
// rather than the old "45". The seek beyond the end before it must not change the length.
TEST_F(HostFilesTest, SeekAndTruncate) {
  WriteText("data", "0123456789");
  const int fd = qn::OpenForUpdate("data");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(qn::SeekFile(fd, 100), 0);  // beyond the end is allowed
  EXPECT_EQ(qn::TruncateFile(fd, 4), 0);
  EXPECT_EQ(qn::FileLength(fd), 4);
  EXPECT_EQ(qn::TruncateFile(fd, 6), 0);
  EXPECT_EQ(qn::FileLength(fd), 6);
  qn::CloseFile(fd);
  EXPECT_EQ(ReadText("data"), std::string("0123\0\0", 6));
}

// Creates, opens, compares, renames and removes through names with backslashes, and reads back
// through forward slashes. That second spelling proves that real directories were used and not one
// file with backslashes in its name.
TEST_F(HostFilesTest, BackslashesSeparateDirectories) {
  EXPECT_EQ(qn::CreateDirectory("out"), 0);
  EXPECT_EQ(qn::CreateDirectory("out\\sub"), 0);
  // A second creation fails with -EEXIST, so the first one did make the nested directory.
  EXPECT_EQ(qn::CreateDirectory("out\\sub"), -EEXIST);
  const int fd = qn::CreateNewFile("out\\sub\\a.txt");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(qn::WriteAt(fd, "back", 4, 0), 4);
  qn::CloseFile(fd);
  EXPECT_EQ(ReadText("out/sub/a.txt"), "back");
  EXPECT_EQ(qn::GetAttributeByte("out\\sub\\a.txt"), qn::kAttributeArchive);
  EXPECT_EQ(qn::SameFile("out\\sub\\a.txt", Path("out/sub/a.txt").c_str()), 1);
  EXPECT_EQ(qn::RenameFile("out\\sub\\a.txt", "out\\b.txt"), 0);
  EXPECT_EQ(ReadText("out/b.txt"), "back");
  EXPECT_EQ(qn::RenameFileNoReplace("out\\b.txt", "out\\sub\\c.txt"), 0);
  EXPECT_EQ(qn::RemoveFile("out\\sub\\c.txt"), 0);
  EXPECT_FALSE(Exists("out/sub/c.txt"));
}

// The colon is an ordinary character here: "D:notes.txt" names a file in the current directory,
// and a search reports it with the prefix still in place.
TEST_F(HostFilesTest, DrivePrefixIsPartOfTheName) {
  WriteText("D:notes.txt", "drive");
  EXPECT_TRUE(Exists(Path("D:notes.txt")));
  EXPECT_EQ(ReadText("D:notes.txt"), "drive");
  qn::FindRecord* record = qn::NewFindRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(qn::FindFirst("D:*.txt", 0, record), 0);
  EXPECT_STREQ(record->name, "D:notes.txt");
  qn::DeleteFindRecord(record);
}

TEST_F(HostFilesTest, OverlongNamesAreRefused) {
  std::string name(PATH_MAX + 10, 'n');
  // The name is tried with a backslash in it and later without one, so both kinds of names are
  // held to the length limit.
  name[5] = '\\';
  EXPECT_EQ(qn::OpenForUpdate(name.c_str()), -ENAMETOOLONG);
  EXPECT_EQ(qn::CreateNewFile(name.c_str()), -ENAMETOOLONG);
  EXPECT_EQ(qn::RemoveFile(name.c_str()), -ENAMETOOLONG);
  // "a" does not exist either, but the overlong second name is what gets reported.
  EXPECT_EQ(qn::RenameFile("a", name.c_str()), -ENAMETOOLONG);
  name[5] = 'n';
  EXPECT_EQ(qn::OpenForUpdate(name.c_str()), -ENAMETOOLONG);
}

// Makes one level at a time: a missing parent gives -ENOENT instead of being created. An existing
// name gives -EEXIST whether it is a directory or a file, and a file in the place of a parent
// gives -ENOTDIR.
TEST_F(HostFilesTest, MakingDirectories) {
  EXPECT_EQ(qn::CreateDirectory("one"), 0);
  EXPECT_EQ(qn::GetAttributeByte("one"), qn::kAttributeDirectory);
  EXPECT_EQ(qn::CreateDirectory("one"), -EEXIST);
  EXPECT_EQ(qn::CreateDirectory("missing/two"), -ENOENT);
  EXPECT_EQ(qn::CreateDirectory(""), -ENOENT);
  WriteText("file", "x");
  EXPECT_EQ(qn::CreateDirectory("file"), -EEXIST);
  EXPECT_EQ(qn::CreateDirectory("file/sub"), -ENOTDIR);
}

// The byte is put together from the mode and the name. A regular file is 0x20, a directory 0x10
// and a FIFO or device 0x04; no write permission adds 0x01 and a leading dot adds 0x02, so
// "locked" is 0x21 and ".hiddendir" 0x12. The names "." and ".." do not count as hidden, nor does
// "./plain", whose last part has no dot in front, while a trailing slash does not hide the dot of
// ".hiddendir/".
TEST_F(HostFilesTest, AttributeBytesOfKindsOfFiles) {
  WriteText("plain", "x");
  WriteText("locked", "x");
  ASSERT_EQ(chmod("locked", 0444), 0);
  WriteText(".secret", "x");
  ASSERT_EQ(mkdir("dir", 0777), 0);
  ASSERT_EQ(mkdir(".hiddendir", 0777), 0);
  ASSERT_EQ(mkfifo("pipe", 0666), 0);
  ASSERT_EQ(symlink("plain", "tofile"), 0);
  ASSERT_EQ(symlink("dir", "todir"), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  struct Case {
    const char* name;
    int byte;
  } cases[] = {
      {"plain", 0x20},     {"locked", 0x21},      {".secret", 0x22},     {"dir", 0x10},
      {"dir/", 0x10},      {".hiddendir", 0x12},  {".hiddendir/", 0x12}, {"./plain", 0x20},
      {".", 0x10},         {"..", 0x10},          {"dir/..", 0x10},      {"pipe", 0x04},
      {"/dev/null", 0x04}, {"tofile", 0x20},  // links count as what they point to
      {"todir", 0x10},     {"dangling", -ENOENT}, {"missing", -ENOENT},  {"plain/x", -ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qn::GetAttributeByte(c.name), c.byte);
    qn::FileStatus status;
    // Both lookups must agree, in the byte as well as in the error for names that lead nowhere.
    const int result = qn::StatusOfName(c.name, &status);
    if (c.byte < 0) {
      EXPECT_EQ(result, c.byte);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(status.attributes, c.byte);
    }
  }
}

// A descriptor does not tell the name, so the hidden bit depends on the name passed along: with
// ".data" it is set, with a null name it is missing while the rest is still filled in.
TEST_F(HostFilesTest, StatusOfAnOpenFile) {
  WriteText(".data", "0123456789");
  const time_t before = time(nullptr);
  const int fd = qn::OpenForReading(".data");
  ASSERT_GE(fd, 0);
  qn::FileStatus status;
  ASSERT_EQ(qn::StatusOfOpenFile(fd, ".data", &status), 0);
  EXPECT_EQ(status.size, 10);
  EXPECT_EQ(status.attributes, qn::kAttributeArchive | qn::kAttributeHidden);
  ASSERT_EQ(qn::StatusOfOpenFile(fd, nullptr, &status), 0);
  EXPECT_EQ(status.attributes, qn::kAttributeArchive);
  // mktime may rewrite the record it is given, so it works on a copy. The fields are local time,
  // which is what mktime expects.
  struct tm copy = status.modified;
  const time_t modified = mktime(&copy);
  // Two seconds of leeway, since the stamp of the file and the clock reading are taken at slightly
  // different moments and by different clocks.
  EXPECT_LE(std::labs(static_cast<long>(modified - before)), 2L);

  qn::FileStatus byName;
  ASSERT_EQ(qn::StatusOfName(".data", &byName), 0);
  // The same file must have the same identity whether it is reached through a descriptor or by
  // name.
  EXPECT_EQ(byName.identity, status.identity);
  qn::CloseFile(fd);
}

// Modification times go in and come out as local calendar fields.
class HostFileTimeTest : public HostFilesTest {
 protected:
  // Fixes a zone one hour ahead of UTC, two in summer, so the expected instants do not depend on
  // the machine. The old value is copied first because setenv may invalidate the pointer from
  // getenv, and tzset makes the C library take up the change.
  void SetUp() override {
    HostFilesTest::SetUp();
    const char* zone = getenv("TZ");
    hadZone_ = zone != nullptr;
    if (zone) savedZone_ = zone;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  // Puts the zone back for later tests in this process. hadZone_ keeps a TZ that was not set apart
  // from one set to an empty string.
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    HostFilesTest::TearDown();
  }
  bool hadZone_ = false;
  std::string savedZone_;
};

// Packs local fields into DOS words, sets them through the descriptor and reads the time back in
// several ways. 10:20:31 in winter is stored as 10:20:30, because the word keeps half the seconds,
// 15; in UTC it is 09:20:30. Noon in July is 10:00 UTC. The row for 2107 gives 4354815598 seconds,
// more than 32 bits can hold.
TEST_F(HostFileTimeTest, ModificationTimeFromDosWords) {
  struct Case {
    const char* what;
    int year, month, day, hour, minute, second;
    int storedSecond;
    int64_t utc;  // the instant the local fields stand for in this zone
  } cases[] = {
      {"winter, odd second", 1995, 3, 1, 10, 20, 31, 30, 794049630},
      {"summer time", 2020, 7, 1, 12, 0, 0, 0, 1593597600},
      {"last DOS year", 2107, 12, 31, 23, 59, 58, 58, 4354815598},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = qn::CreateOrTruncateFile("stamped");
    ASSERT_GE(fd, 0);
    // Year since 1980 from bit 9, month from bit 5, day from bit 0: 1995-03-01 gives 15 << 9 | 3
    // << 5 | 1 = 0x1E61. The matching 10:20:31 packs to 0x528F.
    const uint16_t date = static_cast<uint16_t>(c.day | (c.month << 5) | ((c.year - 1980) << 9));
    const uint16_t dosTime =
        static_cast<uint16_t>((c.second / 2) | (c.minute << 5) | (c.hour << 11));
    EXPECT_EQ(qn::SecondsOfDosTime(date, dosTime), c.utc);
    EXPECT_EQ(qn::SetModificationTime(fd, date, dosTime), 0);
    qn::FileStatus status;
    ASSERT_EQ(qn::StatusOfOpenFile(fd, "stamped", &status), 0);
    qn::CloseFile(fd);
    EXPECT_EQ(status.modified.tm_year, c.year - 1900);
    EXPECT_EQ(status.modified.tm_mon, c.month - 1);
    EXPECT_EQ(status.modified.tm_mday, c.day);
    EXPECT_EQ(status.modified.tm_hour, c.hour);
    EXPECT_EQ(status.modified.tm_min, c.minute);
    EXPECT_EQ(status.modified.tm_sec, c.storedSecond);
    // statx reports seconds in 64 bits even where time_t has 32.
    struct statx info;
    ASSERT_EQ(statx(AT_FDCWD, "stamped", 0, STATX_MTIME, &info), 0);
    EXPECT_EQ(info.stx_mtime.tv_sec, c.utc);
    // Found and read by name too, whatever the width of this host's time_t.
    ASSERT_EQ(qn::StatusOfName("stamped", &status), 0);
    EXPECT_EQ(status.modified.tm_year, c.year - 1900);
    qn::FindRecord* record = qn::NewFindRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(qn::FindFirst("stamped", 0, record), 0);
    qn::DeleteFindRecord(record);
  }
}

// Only the read-only attribute changes the file, by way of its write permissions. Setting it turns
// 0664 into 0444, and clearing it gives 0644: the earlier write bit of the group is not
// remembered. The hidden bit passed in has no effect, since that attribute follows from the name.
TEST_F(HostFilesTest, ReadOnlyAttributeThroughTheDescriptor) {
  WriteText("file", "x");
  ASSERT_EQ(chmod("file", 0664), 0);
  // A descriptor opened for reading is enough.
  int fd = qn::OpenForReading("file");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(qn::SetAttributeByte(fd, qn::kAttributeReadOnly | qn::kAttributeHidden), 0);
  qn::CloseFile(fd);
  struct stat info;
  ASSERT_EQ(stat("file", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
  EXPECT_EQ(qn::GetAttributeByte("file"), qn::kAttributeReadOnly | qn::kAttributeArchive);

  fd = qn::OpenForReading("file");
  EXPECT_EQ(qn::SetAttributeByte(fd, qn::kAttributeArchive | qn::kAttributeSystem), 0);
  qn::CloseFile(fd);
  ASSERT_EQ(stat("file", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // A writable file stays as it is.
  ASSERT_EQ(chmod("file", 0660), 0);
  // The file is writable already, so clearing the attribute must not touch the mode; 0660 would
  // otherwise gain or lose bits.
  fd = qn::OpenForReading("file");
  EXPECT_EQ(qn::SetAttributeByte(fd, 0), 0);
  qn::CloseFile(fd);
  ASSERT_EQ(stat("file", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0660u);
}

// The order of steps matters, since each one starts from the files the one before it left. The
// refused rename must leave both files as they were, then "first" moves from a to c and replaces
// "second" in b, and a rename into a missing directory must keep the source.
TEST_F(HostFilesTest, RenamingWithAndWithoutReplacing) {
  WriteText("a", "first");
  WriteText("b", "second");
  EXPECT_EQ(qn::RenameFileNoReplace("a", "b"), -EEXIST);
  EXPECT_EQ(ReadText("a"), "first");
  EXPECT_EQ(ReadText("b"), "second");
  EXPECT_EQ(qn::RenameFileNoReplace("a", "c"), 0);
  EXPECT_FALSE(Exists("a"));
  EXPECT_EQ(ReadText("c"), "first");
  EXPECT_EQ(qn::RenameFile("c", "b"), 0);
  EXPECT_EQ(ReadText("b"), "first");
  EXPECT_EQ(qn::RenameFile("missing", "x"), -ENOENT);
  EXPECT_EQ(qn::RenameFileNoReplace("missing", "x"), -ENOENT);
  EXPECT_EQ(qn::RenameFile("b", "nodir/b"), -ENOENT);
  EXPECT_EQ(ReadText("b"), "first");
}

TEST_F(HostFilesTest, RemovingFiles) {
  WriteText("a", "x");
  ASSERT_EQ(mkdir("dir", 0777), 0);
  EXPECT_EQ(qn::RemoveFile("a"), 0);
  EXPECT_FALSE(Exists("a"));
  EXPECT_EQ(qn::RemoveFile("a"), -ENOENT);
  // A directory is refused with -EISDIR and stays, even when it is empty.
  EXPECT_EQ(qn::RemoveFile("dir"), -EISDIR);
  EXPECT_TRUE(Exists("dir"));
}

// Compares what the names lead to, not their spelling or content: both files hold "x" and still
// count as different. Hard links, symbolic links and detours through ".." give 1, a directory next
// to a file gives 0, and a missing name on either side gives -ENOENT.
TEST_F(HostFilesTest, SameFileByDeviceAndInode) {
  WriteText("a.zip", "x");
  WriteText("b.zip", "x");
  ASSERT_EQ(link("a.zip", "hard.zip"), 0);
  ASSERT_EQ(symlink("a.zip", "soft.zip"), 0);
  ASSERT_EQ(mkdir("dir", 0777), 0);
  struct Case {
    const char* first;
    const char* second;
    int result;
  } cases[] = {
      {"a.zip", "a.zip", 1},    {"a.zip", "./a.zip", 1},    {"a.zip", "dir/../a.zip", 1},
      {"a.zip", "hard.zip", 1}, {"soft.zip", "a.zip", 1},   {"a.zip", "b.zip", 0},
      {"a.zip", "dir", 0},      {"a.zip", "none", -ENOENT}, {"none", "a.zip", -ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " / " << c.second);
    EXPECT_EQ(qn::SameFile(c.first, c.second), c.result);
  }
  EXPECT_EQ(qn::SameFile("a.zip", Path("a.zip").c_str()), 1);
}

// An unnamed file taking a name beneath the current directory: what stands
// there is replaced (a link too, never written through) unless it is the
// file kept; what was replaced stays reachable through the descriptor given
// back, already without a name.
TEST_F(HostFilesTest, UnnamedFilesTakeTheirNamesBesideAKeptFile) {
  struct Case {
    const char* what;
    const char* before;  // shell commands run in a fresh directory "d"
    int result;
    const char* content;  // of d/x afterwards
    bool replacedOpen;    // a descriptor of what stood there comes back
  } cases[] = {
      {"a new name", "", 0, "new", false},
      {"another file", "echo -n old > x", 0, "new", true},
      {"a link to another file", "echo -n other > o && ln -s o x", 0, "new", true},
      {"the kept file", "ln ../kept.zip x", 1, "kept", false},
      {"a link to the kept file", "ln -s ../kept.zip x", 1, "kept", false},
  };
  WriteText("kept.zip", "kept");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from an empty d. The closing "true" lets a row without commands end there,
    // while a row with commands is joined on by "&&", so a failure anywhere makes the status
    // nonzero.
    ASSERT_EQ(std::system((std::string("rm -rf d && mkdir d && cd d && true ") +
                           (c.before[0] ? std::string("&& ") + c.before : ""))
                              .c_str()),
              0);
    ASSERT_EQ(chdir("d"), 0);
    const int fd = qn::CreateUnnamedFileBeneath("x");
    ASSERT_GE(fd, 0);
    // The content is written before the file gets its name, so nobody can find x with half of it.
    ASSERT_EQ(qn::WriteAt(fd, "new", 3, 0), 3);
    // Stays at -1 unless a descriptor comes back, and such a descriptor belongs to the caller, who
    // closes it below.
    int replaced = -1;
    // Result 0 means that x now names the new file. Result 1 means that x led to the kept file,
    // directly or through a link, and was left alone.
    EXPECT_EQ(qn::LinkUnnamedFileBeneath(fd, "x", "../kept.zip", &replaced), c.result);
    qn::CloseFile(fd);
    EXPECT_EQ(ReadText("x"), c.content);
    EXPECT_EQ(ReadText("../kept.zip"), "kept");
    EXPECT_EQ(replaced >= 0, c.replacedOpen);
    if (replaced >= 0) {
      struct stat info;
      EXPECT_EQ(fstat(replaced, &info), 0);
      // A link count of 0 shows that the old file has lost its name, though the descriptor still
      // reaches it.
      EXPECT_EQ(info.st_nlink, 0u);
      qn::CloseFile(replaced);
    }
    if (Exists("o")) {
      EXPECT_EQ(ReadText("o"), "other");  // the link was not written through
    }
    // Called before leaving d, because the next row deletes that directory and makes another with
    // the same name.
    qn::ForgetWalkedDirectories();
    ASSERT_EQ(chdir(".."), 0);
  }
}

// What a search reports: the first call's result, then every name found
// with its attribute byte.
struct Found {
  int result;
  std::vector<std::string> names;
  bool operator==(const Found& other) const {
    return result == other.result && names == other.names;
  }
};

// gtest finds this function through the argument's type and uses it in failure messages, which
// would otherwise show the raw bytes of the struct.
void PrintTo(const Found& found, std::ostream* out) {
  *out << "result " << found.result << ":";
  for (const std::string& name : found.names)
    *out << " [" << name << "]";
}

// The directory search over one populated directory.
class DirectorySearchTest : public HostFilesTest {
 protected:
  void SetUp() override {
    HostFilesTest::SetUp();
    // 244 characters, near the usual limit of 255 for one name, so a record with a short name
    // buffer would cut it.
    longName_ = std::string(240, 'z') + ".txt";
    ASSERT_EQ(mkdir("d", 0777), 0);
    for (const char* name :
         {"b.txt", "A.TXT", "a.txt", "noext", ".hidden", "x.tx", "a.txt.bak", "[1].txt"}) {
      WriteText(Path(std::string("d/") + name).c_str(), "x");
    }
    WriteText(Path("d/" + longName_), "x");
    ASSERT_EQ(mkdir("d/sub", 0777), 0);
    ASSERT_EQ(mkdir("d/.git", 0777), 0);
    ASSERT_EQ(mkfifo("d/fifo", 0666), 0);
    // Link targets are resolved from the directory that holds the link, so "sub" here means d/sub.
    ASSERT_EQ(symlink("sub", "d/linkdir"), 0);
    ASSERT_EQ(symlink("a.txt", "d/linkfile"), 0);
    ASSERT_EQ(symlink("nowhere", "d/dangling"), 0);
    record_ = qn::NewFindRecord();
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    qn::DeleteFindRecord(record_);
    HostFilesTest::TearDown();
  }

  // Every name the search reports, in order; "<error N>" when the first
  // call fails with something other than "no match".
  std::vector<std::string> Search(const std::string& pattern, uint8_t mask) {
    std::vector<std::string> names;
    int result = qn::FindFirst(pattern.c_str(), mask, record_);
    if (result < 0 && result != -ENOENT) return {"<error " + std::to_string(result) + ">"};
    while (result == 0) {
      names.push_back(record_->name);
      result = qn::FindNext(record_);
    }
    EXPECT_EQ(result, -ENOENT);
    EXPECT_STREQ(record_->name, "");
    return names;
  }

  // Like Search, but keeps the first result and appends the attribute byte to each name, as in
  // "sub 0x10", so that two searches can be compared in full.
  Found SearchAll(const std::string& pattern, uint8_t mask) {
    Found found{qn::FindFirst(pattern.c_str(), mask, record_), {}};
    for (int result = found.result; result == 0; result = qn::FindNext(record_)) {
      char attributes[8];
      std::snprintf(attributes, sizeof attributes, " 0x%02x", record_->attributes);
      found.names.push_back(record_->name + std::string(attributes));
    }
    EXPECT_STREQ(record_->name, "");
    return found;
  }

  std::string longName_;
  qn::FindRecord* record_ = nullptr;
};

// Without mask bits a search gives visible regular files and links to them. The bits add to that:
// 0x10 directories, 0x04 FIFOs, dangling links and links to directories, 0x02 hidden names. A
// pattern that itself begins with a dot finds hidden names without 0x02. Matching minds case,
// "*.*" also takes names without a dot, and '?' needs a character, so "*.tx?" misses "x.tx". Names
// come in byte order, capitals first.
TEST_F(DirectorySearchTest, PatternsAndMasks) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    uint8_t mask;
    Names expected;  // `longName_` stands for "LONG"
  } cases[] = {
      {"d/*.*",
       0,
       {"A.TXT", "[1].txt", "a.txt", "a.txt.bak", "b.txt", "linkfile", "noext", "x.tx", "LONG"}},
      {"d/*",
       0,
       {"A.TXT", "[1].txt", "a.txt", "a.txt.bak", "b.txt", "linkfile", "noext", "x.tx", "LONG"}},
      {"d/*.txt", 0, {"[1].txt", "a.txt", "b.txt", "LONG"}},
      {"d/*.TXT", 0, {"A.TXT"}},
      {"d/?.txt", 0, {"a.txt", "b.txt"}},
      {"d/a.txt", 0, {"a.txt"}},
      {"d/[1].txt", 0, {"[1].txt"}},  // brackets are ordinary characters
      {"d/noext.*", 0, {"noext"}},
      {"d/*.tx?", 0, {"[1].txt", "a.txt", "b.txt", "LONG"}},
      {"d/nothing*", 0, {}},
      {"d/", 0, {}},
      {"d/.*", 0, {".hidden"}},
      {"d/.*", 0x10, {".", "..", ".git", ".hidden"}},
      {"d/*.*",
       0x10,
       {".", "..", "A.TXT", "[1].txt", "a.txt", "a.txt.bak", "b.txt", "linkfile", "noext", "sub",
        "x.tx", "LONG"}},
      {"d/s*", 0x10, {"sub"}},
      {"d/*i*", 0x04, {"dangling", "fifo", "linkdir", "linkfile"}},
      {"d/*.*",
       0x02,
       {".hidden", "A.TXT", "[1].txt", "a.txt", "a.txt.bak", "b.txt", "linkfile", "noext", "x.tx",
        "LONG"}},
      {"d\\*.txt", 0, {"[1].txt", "a.txt", "b.txt", "LONG"}},
      {"missing/*.*", 0x10, {}},
      {"d/a.txt/*.*", 0, {"<error -20>"}},  // ENOTDIR
  };
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " mask " << int(c.mask));
    // The length of the name makes it awkward in the table, so the placeholder is replaced here;
    // this is why the loop takes the cases by non-const reference.
    for (std::string& name : c.expected) {
      if (name == "LONG") name = longName_;
    }
    EXPECT_EQ(Search(c.pattern, c.mask), c.expected);
  }
}

TEST_F(DirectorySearchTest, RecordCarriesAttributes) {
  ASSERT_EQ(chmod("d/b.txt", 0444), 0);
  struct Case {
    const char* name;
    uint8_t attributes;
  } cases[] = {
      {"a.txt", 0x20},   {"b.txt", 0x21}, {"sub", 0x10}, {".git", 0x12},
      {"linkdir", 0x04}, {"fifo", 0x04},  {"..", 0x10},  {".", 0x10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mask 0x16 joins 0x10, 0x04 and 0x02, so every kind in the table can be found. The read-only
    // bit of b.txt is reported although the mask does not ask for it. A link to a directory shows
    // 0x04 here, not the 0x10 that GetAttributeByte gives for its target.
    ASSERT_EQ(qn::FindFirst((std::string("d/") + c.name).c_str(), 0x16, record_), 0);
    EXPECT_STREQ(record_->name, c.name);
    EXPECT_EQ(record_->attributes, c.attributes);
  }
}

// The pattern works without a directory part and with an absolute one, and the record holds the
// bare name in both cases.
TEST_F(DirectorySearchTest, SearchesInTheCurrentDirectory) {
  ASSERT_EQ(chdir("d"), 0);
  EXPECT_EQ(Search("?.txt", 0), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(Search("s*", 0x10), (std::vector<std::string>{"sub"}));
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(Search(Path("d/?.txt"), 0), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// One record goes through the states a caller can bring about: not yet used, restarted in the
// middle of a search, run past its end twice, and failed for lack of memory. After each of them it
// must answer -ENOENT or accept a new search.
TEST_F(DirectorySearchTest, RecordsRestartAndSurviveFailures) {
  EXPECT_EQ(qn::FindNext(record_), -ENOENT);  // no search yet
  ASSERT_EQ(qn::FindFirst("d/*.txt", 0, record_), 0);
  EXPECT_STREQ(record_->name, "[1].txt");
  // A new search replaces the running one.
  ASSERT_EQ(qn::FindFirst("d/s*", 0x10, record_), 0);
  EXPECT_STREQ(record_->name, "sub");
  EXPECT_EQ(qn::FindNext(record_), -ENOENT);
  EXPECT_EQ(qn::FindNext(record_), -ENOENT);

  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    // Makes an allocation fail at three different points of the search in turn. Setting 0
    // afterwards lets allocations succeed again, which must happen before the record is used
    // further.
    qn::FailAllocationAfter(failing);
    EXPECT_EQ(qn::FindFirst("d/*.*", 0, record_), -ENOMEM);
    qn::FailAllocationAfter(0);
    EXPECT_EQ(qn::FindNext(record_), -ENOENT);
    EXPECT_STREQ(record_->name, "");
  }
  // The record is still usable after the failures above.
  EXPECT_EQ(Search("d/a.txt", 0), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(qn::FindFirst(nullptr, 0, record_), -EINVAL);
  EXPECT_EQ(qn::FindFirst("d/*", 0, nullptr), -EINVAL);
  qn::DeleteFindRecord(nullptr);

  qn::FailAllocationAfter(1);
  EXPECT_EQ(qn::NewFindRecord(), nullptr);
  qn::FailAllocationAfter(0);
}

TEST_F(DirectorySearchTest, ManyNamesComeSorted) {
  ASSERT_EQ(mkdir("many", 0777), 0);
  std::vector<std::string> expected;
  for (int i = 999; i >= 0; --i) {
    char name[32];
    // 7 and 1000 have no common factor, so i * 7 % 1000 gives each number from 0 to 999 once but
    // out of order: 993, 986, 979 and so on. The files are thus not created in the order expected
    // back.
    std::snprintf(name, sizeof name, "f%04d.dat", i * 7 % 1000);
    WriteText(std::string("many/") + name, "");
  }
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    // Four digits with leading zeros make byte order the same as numeric order.
    std::snprintf(name, sizeof name, "f%04d.dat", i);
    expected.push_back(name);
  }
  EXPECT_EQ(Search("many/*.dat", 0), expected);
}

// A pattern without '*' or '?' is looked up by its name; reading the whole
// directory must find the same: the same names, attribute bytes and result.
TEST_F(DirectorySearchTest, LiteralNamesAreFoundAsAScanFindsThem) {
  WriteText("d/with space.txt", "x");
  WriteText("d/.hidden file", "x");
  ASSERT_EQ(symlink("../d/.git", "d/linkhidden"), 0);
  ASSERT_EQ(symlink(".hidden", "d/.linkdot"), 0);
  // Points to itself, so following it fails with ELOOP rather than with a missing target.
  ASSERT_EQ(symlink("loop", "d/loop"), 0);
  const std::string overlong(NAME_MAX + 1, 'n');
  const char* const names[] = {
      "d/a.txt",       "d/A.TXT",         "d/A.txt",       "d/noext",        "d/[1].txt",
      "d/.hidden",     "d/.git",          "d/sub",         "d/fifo",         "d/linkdir",
      "d/linkfile",    "d/dangling",      "d/linkhidden",  "d/.linkdot",     "d/loop",
      "d/missing",     "d/with space.txt", "d/.hidden file", "d/.",           "d/..",
      "d/sub/",        "d\\a.txt",        "d/a.txt/x",     "missing/a.txt",  "d/dangling/x",
      "d/linkdir/x",   "d/sub/../a.txt",  "a.txt",         "d",              ".",
  };
  std::vector<std::string> patterns(std::begin(names), std::end(names));
  patterns.push_back("d/" + longName_);
  patterns.push_back("d/" + overlong);
  for (const std::string& pattern : patterns) {
    for (uint8_t mask : {0x00, 0x02, 0x04, 0x10, 0x16}) {
      SCOPED_TRACE(testing::Message() << pattern << " mask " << int(mask));
      // A switch outside the record, so it is turned off again before the direct lookup; left on,
      // both searches would be scans and the comparison would prove nothing.
      qn::ForceDirectoryScan(true);
      const Found scanned = SearchAll(pattern, mask);
      qn::ForceDirectoryScan(false);
      EXPECT_EQ(SearchAll(pattern, mask), scanned);
    }
  }
  // The table is worth something only if it holds both finds and misses.
  EXPECT_EQ(SearchAll("d/linkfile", 0x04).names, (std::vector<std::string>{"linkfile 0x20"}));
  EXPECT_EQ(SearchAll("d/linkdir", 0x04).names, (std::vector<std::string>{"linkdir 0x04"}));
  EXPECT_EQ(SearchAll("d/with space.txt", 0).names,
            (std::vector<std::string>{"with space.txt 0x20"}));
  EXPECT_EQ(SearchAll("d/.hidden file", 0).names,
            (std::vector<std::string>{".hidden file 0x22"}));
  // The directory exists but mask 0 does not admit it, so the lookup by name must apply the mask
  // just as a scan does.
  EXPECT_EQ(SearchAll("d/sub", 0).result, -ENOENT);
  EXPECT_EQ(SearchAll("d/a.txt/x", 0).result, -ENOTDIR);
}

// Marks are kept on the file: every name of it sees the same, and a rename
// keeps them; what does not fit is refused whole.
TEST_F(HostFilesTest, MarksBelongToTheFile) {
  WriteText("a.bin", "data");
  ASSERT_EQ(link("a.bin", "b.bin"), 0);
  ASSERT_EQ(symlink("a.bin", "l.bin"), 0);
  const int fd = qn::OpenForUpdate("a.bin");
  ASSERT_GE(fd, 0);
  char value[16];
  // This first reading also finds out whether the file system supports marks. If it does, a
  // missing mark must give -ENODATA.
  const int first = qn::ReadFileMark(fd, "user.test.mark", value, sizeof value);
  if (first == -ENOTSUP) {
    qn::CloseFile(fd);
    GTEST_SKIP() << "this file system keeps no marks";
  }
  EXPECT_EQ(first, -ENODATA);
  ASSERT_EQ(qn::WriteFileMark(fd, "user.test.mark", "a place"), 0);
  qn::CloseFile(fd);
  ASSERT_EQ(rename("b.bin", "c.bin"), 0);
  for (const char* name : {"a.bin", "c.bin", "l.bin"}) {
    SCOPED_TRACE(name);
    const int other = qn::OpenForReading(name);
    ASSERT_GE(other, 0);
    // The result is the length without the closing NUL, 7 for "a place". The buffer needs room for
    // 8, so a size of 7 is refused with -ERANGE instead of returning a text without its end.
    EXPECT_EQ(qn::ReadFileMark(other, "user.test.mark", value, sizeof value), 7);
    EXPECT_STREQ(value, "a place");
    EXPECT_EQ(qn::ReadFileMark(other, "user.test.mark", value, 7), -ERANGE) << "no room for NUL";
    EXPECT_EQ(qn::ReadFileMark(other, "user.test.other", value, sizeof value), -ENODATA);
    qn::CloseFile(other);
  }
}

TEST_F(HostFilesTest, RealPathsResolveLinksAndDots) {
  ASSERT_EQ(mkdir("d", 0755), 0);
  WriteText("d/a.bin", "data");
  ASSERT_EQ(symlink("d/a.bin", "l.bin"), 0);
  ASSERT_EQ(symlink("d", "ld"), 0);
  char real[PATH_MAX];
  // The expected paths start from the resolved name of the current directory, because the scratch
  // path itself may run through a link.
  ASSERT_EQ(qn::RealPathOf(".", real), 0);
  const std::string here = real;
  for (const char* name : {"d/a.bin", "l.bin", "ld/a.bin", "./d/../d/a.bin", "ld\\a.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(qn::RealPathOf(name, real), 0);
    EXPECT_EQ(std::string(real), here + "/d/a.bin");
  }
  EXPECT_EQ(qn::RealPathOf("missing", real), -ENOENT);
}

// A durable new file never replaces what stands under its name, and a
// written one is whole.
TEST_F(HostFilesTest, NewDurableFilesNeverReplaceWhatStandsThere) {
  const std::string data(100000, 'n');
  // 100000 bytes, so that a file cut short by a partial write would be noticed by its size.
  EXPECT_EQ(qn::WriteNewDurableFile("new.bin", data.data(), static_cast<int32_t>(data.size())), 0);
  struct stat info;
  ASSERT_EQ(stat("new.bin", &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(data.size()));
  WriteText("taken.bin", "someone's");
  ASSERT_EQ(mkdir("dir", 0755), 0);
  ASSERT_EQ(symlink("nowhere", "dangling"), 0);
  // A file, a directory, a dangling link and the file just written all block the name. The
  // dangling link matters because a creation that followed it would make "nowhere".
  for (const char* name : {"taken.bin", "dir", "dangling", "new.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(qn::WriteNewDurableFile(name, "x", 1), -EEXIST);
  }
  EXPECT_EQ(ReadText("taken.bin"), "someone's");
  EXPECT_FALSE(Exists("nowhere")) << "a link is not followed";
  // The refused one-byte write must not have shortened the first file, so its size is checked
  // again.
  ASSERT_EQ(stat("new.bin", &info), 0);
  EXPECT_EQ(info.st_size, static_cast<off_t>(data.size()));
  EXPECT_EQ(qn::WriteNewDurableFile("missing/x.bin", "x", 1), -ENOENT);
}

}  // namespace
