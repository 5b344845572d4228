// Disk file storage: the storage contract over QNFile, then what only a file
// does (directories, temporary names, time stamps, renames, the 2 GiB limit)
// and how it fails on media that refuse the work. Every test runs in a
// directory of its own, which is also the current directory.
#include "quarnelite/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "scratch_directory.h"
#include "storage/storage_contract.h"

namespace {

namespace fs = std::filesystem;

// The contract suite enters and leaves its directory through free functions without arguments, so
// the directory object has to live here between the two calls. It is null outside such a pair.
ScratchDirectory* contractDirectory = nullptr;

QNStorage* MakeFile(const char* name) {
  return new QNFile(name);
}
// Each call must be matched by LeaveDirectory before the next one, because a second call
// overwrites the pointer and the earlier directory would not be released.
void EnterDirectory() {
  contractDirectory = new ScratchDirectory;
}
void LeaveDirectory() {
  delete contractDirectory;
  contractDirectory = nullptr;
}

StorageKind FileKind() {
  return {"File", MakeFile, EnterDirectory, LeaveDirectory};
}

// A file that streams in every open: a block of a few buffers and an odd
// size, so that loads, flushes and blocks seldom share a boundary.
constexpr int32_t kSmallTransferBlock = 3 * QNStorage::kDefaultBufferSize + 123;

// Runs the storage contract over the block-wise paths of QNFile. Both ways of opening are
// overridden because the transfer block is given to an object that is already open, while
// writeBackEarly is set once in the constructor.
class StreamingFile : public QNFile {
 public:
  explicit StreamingFile(const char* name) : QNFile(name) { writeBackEarly = 1; }
  int16_t Open() override {
    const int16_t result = QNFile::Open();
    // Results of zero or more count as opened; after a failure there is no open file to give a
    // block to, and the caller gets the error as it came. With 4096-byte buffers the block is 3 *
    // 4096 + 123 = 12411 bytes.
    if (result >= 0) SetTransferBlock(kSmallTransferBlock);
    return result;
  }
  // The default argument is repeated because C++ takes defaults from the static type of the
  // object: without it, Create() on a StreamingFile would not compile.
  int16_t Create(int32_t expectedSize = -1) override {
    const int16_t result = QNFile::Create(expectedSize);
    if (result >= 0) SetTransferBlock(kSmallTransferBlock);
    return result;
  }
  // Overridden so that a clone streams as well; the base version could not know this type. A
  // request for another kind of storage gives null, and otherwise the caller receives a new heap
  // object.
  QNStorage* Clone(const char* name, QNStorageType type) const override {
    if (type != QN_STORAGE_ANY && type != QN_STORAGE_FILE) return nullptr;
    return new StreamingFile(name);
  }
};

QNStorage* MakeStreamingFile(const char* name) {
  return new StreamingFile(name);
}

StorageKind StreamingFileKind() {
  return {"StreamingFile", MakeStreamingFile, EnterDirectory, LeaveDirectory};
}

// Every contract test runs once for each of the two kinds, so a difference between plain and
// streamed files shows up as a test failing under one label only.
INSTANTIATE_TEST_SUITE_P(File, StorageContractTest,
                         ::testing::Values(FileKind(), StreamingFileKind()), KindLabel);

// A file that cannot be opened reads as an empty string. Tests that need to tell a missing file
// from an empty one use Exists or stat instead.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& name, const std::string& data) {
  std::ofstream out(name, std::ios::binary);
  out << data;
}

// stat follows symbolic links and any failure counts as absence, so a link that leads nowhere is
// reported as missing.
bool Exists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Detail(const QNStorage& storage) {
  return storage.status.GetStatusDetail();
}

bool DetailHas(const QNStorage& storage, const std::string& text) {
  return Detail(storage).find(text) != std::string::npos;
}

// The directory iterator itself holds a descriptor while it counts, so the result is one too high
// each time. Compare two counts with each other and do not read one as an exact number. If the
// directory cannot be read, the count is 0.
int OpenDescriptors() {
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

// Gives local time, the form in which the tests compare QNTimeDate fields. When stat fails the
// result stays zeroed, which reads as the year 1900 and makes the date checks fail visibly.
struct tm LocalModificationTime(const std::string& name) {
  struct stat info;
  struct tm local = {};
  if (stat(name.c_str(), &info) == 0) localtime_r(&info.st_mtime, &local);
  return local;
}

// Takes the full year and a month counted from 1, unlike struct tm, whose year starts at 1900 and
// whose months start at 0.
void SetTime(QNTimeDate& stamp, int year, int month, int day, int hour, int minute, int second) {
  stamp.year = static_cast<int16_t>(year);
  stamp.month = static_cast<int16_t>(month);
  stamp.day = static_cast<int16_t>(day);
  stamp.hour = static_cast<int16_t>(hour);
  stamp.minute = static_cast<int16_t>(minute);
  stamp.second = static_cast<int16_t>(second);
}

// Writes `data` through a new object and closes it.
void CreateWith(QNFile& file, const std::string& data) {
  // A failed ASSERT here returns from this helper only; the calling test goes on, so its later
  // checks may fail as a consequence of the first.
  ASSERT_EQ(file.Create(-1), QN_SUCCESS) << Detail(file);
  // The count is 16 bits wide, so data may hold at most 65535 bytes. A longer string would be cut
  // by the cast and the comparison with data.size() would fail.
  ASSERT_EQ(file.WriteBuffer(data.data(), static_cast<uint16_t>(data.size())), data.size());
  ASSERT_EQ(file.Close(), QN_SUCCESS) << Detail(file);
}

// QNFile with its descriptor in reach of the tests.
class TestFile : public QNFile {
 public:
  using QNFile::handle;
  using QNFile::QNFile;
};

// googletest builds a new fixture for each test, so each gets its own directory. Files declared in
// a test body are destroyed before the member scratch, so their last flush still finds the
// directory. A failed ASSERT in SetUp keeps the test body from running.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }
  ScratchDirectory scratch;
};

// ---- Opening and creating ------------------------------------------------

TEST_F(FileTest, OpenOfAMissingFileNamesItAndLeavesTheObjectClosed) {
  TestFile file("missing.dat");
  EXPECT_EQ(file.Open(), QN_CANT_OPEN_FILE);
  EXPECT_EQ(Detail(file), "File open failure.  Open of missing.dat: No such file or directory");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.handle, -1);
  // An error stays on the object until it is cleared. Without this line the failed Open would
  // still be recorded when the same object is used for Create.
  file.status.SetError(QN_SUCCESS);
  CreateWith(file, "now here");
  EXPECT_EQ(ReadFile("missing.dat"), "now here");
}

TEST_F(FileTest, OpenTakesSizeTimeAndAttributesFromTheFile) {
  struct Case {
    const char* name;
    mode_t mode;
    bool readOnly;
    bool hidden;
  } cases[] = {
      {"plain.txt", 0644, false, false},
      {"locked.txt", 0444, true, false},
      {".hidden", 0600, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.name, std::string(5000, 'x'));
    ASSERT_EQ(chmod(c.name, c.mode), 0);
    // UTIME_OMIT leaves the access time alone. 794052030 seconds are 9190 days and 36030 seconds,
    // that is 10:00:30 UTC on 1 March 1995; the even second survives a stamp that counts in steps
    // of two.
    struct timespec times[2] = {{0, UTIME_OMIT}, {794052030, 0}};  // March 1995
    ASSERT_EQ(utimensat(AT_FDCWD, c.name, times, 0), 0);
    // Computed from the file and not written as constants, since the local hour, and even the day,
    // depend on the time zone of the host.
    struct tm expected = LocalModificationTime(c.name);

    QNFile file(c.name);
    ASSERT_EQ(file.Open(), QN_SUCCESS) << Detail(file);
    EXPECT_EQ(file.size, 5000);
    EXPECT_EQ(file.timeDate.year, expected.tm_year + 1900);
    EXPECT_EQ(file.timeDate.month, expected.tm_mon + 1);
    EXPECT_EQ(file.timeDate.day, expected.tm_mday);
    EXPECT_EQ(file.timeDate.hour, expected.tm_hour);
    EXPECT_EQ(file.timeDate.minute, expected.tm_min);
    EXPECT_EQ(file.timeDate.second, expected.tm_sec);
    // Flags are compared with zero, not with 1, because a set flag may hold another value; the
    // tests here set them to -1.
    EXPECT_EQ(file.attributes.readOnly != 0, c.readOnly);
    EXPECT_EQ(file.attributes.hidden != 0, c.hidden);
    EXPECT_NE(file.attributes.archive, 0);
    EXPECT_EQ(file.attributes.system, 0);
    EXPECT_EQ(file.Close(), QN_SUCCESS);
    EXPECT_EQ(file.size, 5000);
  }
}

// Close takes the length Open found unless the file may have another: the
// size then always matches the bytes a reader got, even when someone else
// changed the file while it was open.
TEST_F(FileTest, CloseGivesTheSizeOfTheDataRead) {
  struct Case {
    const char* what;
    size_t lengthAfterOpen;  // what another writer leaves before the reads
    bool readToEnd;
    int32_t sizeSet;  // a caller's own size while open (-2: none)
    int32_t sizeAfterClose;
  } cases[] = {
      {"untouched", 6000, true, -2, 6000},
      {"grown, read to its new end", 9000, true, -2, 9000},
      {"shrunk, read to its new end", 2500, true, -2, 2500},
      {"grown, not read", 9000, false, -2, 6000},
      {"size changed by the caller", 6000, false, 17, 6000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("data.bin", std::string(6000, 'a'));
    QNFile file("data.bin");
    ASSERT_EQ(file.Open(), QN_SUCCESS) << Detail(file);
    ASSERT_EQ(file.size, 6000);
    // Changes the length by name, behind the back of the open object. Growing fills the new part
    // with zero bytes, so 9000 leaves 6000 letters and 3000 zeros.
    ASSERT_EQ(truncate("data.bin", static_cast<off_t>(c.lengthAfterOpen)), 0);
    if (c.sizeSet != -2) file.size = c.sizeSet;
    int32_t read = 0;
    if (c.readToEnd) {
      char block[1000];
      // A count of 0 ends the loop. In the shrunk row the reads give 1000, 1000, 500 and then 0,
      // so the total is the 2500 bytes now in the file and not the 6000 that Open found.
      while (uint16_t got = file.ReadBuffer(block, sizeof block))
        read += got;
      EXPECT_EQ(read, c.sizeAfterClose);
    }
    // Close hands back an error recorded earlier, so the status left by reading to the end is
    // cleared first; otherwise the check of Close would test that old status.
    file.status.SetError(QN_SUCCESS);  // the end of the file
    ASSERT_EQ(file.Close(), QN_SUCCESS) << Detail(file);
    EXPECT_EQ(file.size, c.sizeAfterClose);
  }
}

TEST_F(FileTest, BuffersTooLargeToCountAreCutToTheLargestSize) {
  std::string data(100000, '\0');
  // The first term repeats every 256 bytes, but i / 251 drifts against it. Data taken from one or
  // more buffers too far along therefore differs from what is expected instead of matching by
  // chance.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  WriteFile("big.dat", data);
  // 32767 is the largest signed 16-bit value and 32768 the first that turns negative in one; 65535
  // is the most the parameter can carry. Each must end up within kLargestBufferSize.
  for (uint16_t asked : {uint16_t{32767}, uint16_t{32768}, uint16_t{61440}, uint16_t{65535}}) {
    SCOPED_TRACE(asked);
    QNFile file("big.dat", asked);
    EXPECT_LE(file.bufferSize, QNStorage::kLargestBufferSize);
    ASSERT_EQ(file.Open(), QN_SUCCESS) << Detail(file);
    // One byte more than the file, so that the last call still has an element to point at: the
    // reads give 30000 three times, then 10000, and the call that returns 0 starts at index
    // 100000.
    std::string read(data.size() + 1, '\0');
    uint16_t got = 0;
    size_t total = 0;
    while ((got = file.ReadBuffer(&read[total], 30000)) > 0) total += got;
    EXPECT_EQ(total, data.size());
    EXPECT_TRUE(read.substr(0, total) == data);
    EXPECT_EQ(file.Close(), QN_SUCCESS);
  }
}

TEST_F(FileTest, CreateMakesTheDirectoriesItsNameNeeds) {
  // An absolute path can only be built at run time from the scratch directory; it shows that the
  // leading separator is kept while the missing directories below it are made.
  const std::string absolute = scratch.path() + "/abs/deeper/f.txt";
  struct Case {
    std::string name;
    std::string made;  // where the file lands, '/'-separated
  } cases[] = {
      {"out\\sub\\a.txt", "out/sub/a.txt"},
      {"fwd/sub/b.txt", "fwd/sub/b.txt"},
      {"mix\\sub/c.txt", "mix/sub/c.txt"},
      {"out\\sub\\again.txt", "out/sub/again.txt"},  // the directories exist already
      {"dbl//sep\\\\d.txt", "dbl/sep/d.txt"},
      {absolute, absolute},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file(c.name.c_str());
    CreateWith(file, "data");
    EXPECT_EQ(ReadFile(c.made), "data");
    // The object keeps the name as it was given, backslashes and doubled separators included. Open
    // therefore has to translate it again, which the next lines check by finding the same 4 bytes.
    EXPECT_STREQ(file.name.GetSafeName(), c.name.c_str());  // the name keeps its separators
    ASSERT_EQ(file.Open(), QN_SUCCESS);
    EXPECT_EQ(file.size, 4);
    file.Close();
  }
}

// On this host creating 'out/sub/' answers EISDIR, so the directories must
// be made without waiting for a "no such file" answer.
TEST_F(FileTest, DirectoryObjectsMakeDirectoriesAndNoFile) {
  struct Case {
    const char* name;
    bool directoryAttribute;
    const char* made;
  } cases[] = {
      {"tree/sub/", false, "tree/sub"}, {"win\\sub\\", false, "win/sub"},
      {"attr/leaf", true, "attr/leaf"}, {"attr/leaf", true, "attr/leaf"},  // exists already
      {"tree/sub/", true, "tree/sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file(c.name);
    // There are two ways to ask for a directory: a separator at the end of the name, or this
    // attribute. The rows try each alone and both together, and repeat some names because an
    // existing directory counts as success.
    file.attributes.directory = c.directoryAttribute ? -1 : 0;
    ASSERT_EQ(file.Create(-1), QN_SUCCESS) << Detail(file);
    // No descriptor belongs to a directory object, yet it counts as open until Close. Code must
    // therefore ask IsOpen and not look at the handle.
    EXPECT_EQ(file.handle, -1);
    EXPECT_TRUE(file.IsOpen());  // guards see an empty output
    EXPECT_EQ(file.Close(), QN_SUCCESS);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(IsDirectory(c.made));
  }
}

// Data has no place in a directory: a few bytes fail at Close just as many
// bytes fail at their first flush, instead of vanishing without a word.
TEST_F(FileTest, DataWrittenIntoADirectoryObjectIsAnError) {
  // 3 bytes stay in the buffer until Close, while 5000 overflow it and fail inside WriteBuffer.
  // The result of that call differs between the two, so only Close and its text are checked. The
  // second round finds the directory already made.
  for (uint16_t count : {uint16_t{3}, uint16_t{5000}}) {
    SCOPED_TRACE(count);
    TestFile file("holder/");
    ASSERT_EQ(file.Create(-1), QN_SUCCESS) << Detail(file);
    std::string data(count, 'd');
    file.WriteBuffer(data.data(), count);
    EXPECT_EQ(file.Close(), QN_WRITE_ERROR);
    EXPECT_EQ(Detail(file), "Write failure on holder/.  A directory holds no data");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(IsDirectory("holder"));
  }
}

// Create must find out that it cannot work before it empties anything: the check after the loop
// reads the 7 bytes of the plain file, which an early truncation would have lost.
TEST_F(FileTest, CreateThatCannotWorkSaysWhyAndKeepsWhatIsThere) {
  WriteFile("plain", "keep me");
  ASSERT_EQ(mkdir("adir", 0755), 0);
  struct Case {
    const char* name;
    bool directoryAttribute;
    int error;
  } cases[] = {
      {"adir", false, EISDIR},              // a directory is no file
      {"plain/inner.txt", false, ENOTDIR},  // a file is no directory
      {"plain", true, EEXIST},              // nor is it a directory object
      {"plain/", false, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFile file(c.name);
    file.attributes.directory = c.directoryAttribute ? -1 : 0;
    EXPECT_EQ(file.Create(-1), QN_CANT_OPEN_FILE);
    // The system text is taken from strerror, so the comparison holds for the wording of the C
    // library in use.
    EXPECT_EQ(Detail(file), std::string("File creation failure.  Open of ") + c.name + ": " +
                                std::strerror(c.error));
    EXPECT_FALSE(file.IsOpen());
    // Nothing was opened, but Close still answers with the recorded error, so a caller that checks
    // only Close learns of the failed Create.
    EXPECT_EQ(file.Close(), QN_CANT_OPEN_FILE);
  }
  EXPECT_EQ(ReadFile("plain"), "keep me");
  EXPECT_TRUE(IsDirectory("adir"));
}

TEST_F(FileTest, EmptyNameCreatesTheNextFreeTemporaryFile) {
  // The first two names are taken, so the search has to step over 000 and 001 and stop at 002.
  // Neither existing file may be opened for writing on the way.
  WriteFile("~qn~000.tmp", "first");
  WriteFile("~qn~001.tmp", "second");
  QNFile file("");
  CreateWith(file, "third");
  EXPECT_STREQ(file.name.GetSafeName(), "~qn~002.tmp");
  EXPECT_EQ(ReadFile("~qn~000.tmp"), "first");
  EXPECT_EQ(ReadFile("~qn~001.tmp"), "second");
  EXPECT_EQ(ReadFile("~qn~002.tmp"), "third");

  // An object made without any name behaves like one with an empty name. By now 002 exists as
  // well, so it gets 003.
  QNFile unnamed;
  CreateWith(unnamed, "fourth");
  EXPECT_STREQ(unnamed.name.GetSafeName(), "~qn~003.tmp");
}

TEST_F(FileTest, TemporaryFileFailureIsReportedAndTheNameCleared) {
  ASSERT_EQ(mkdir("gone", 0755), 0);
  ASSERT_EQ(chdir("gone"), 0);
  // Linux lets a process remove the directory it stands in. From then on, creating a file by
  // relative name fails with "No such file or directory", whatever the name, so the search has to
  // stop at this error and not go on to the next number.
  ASSERT_EQ(rmdir("../gone"), 0);  // the current directory no longer exists
  QNFile file("");
  EXPECT_EQ(file.Create(-1), QN_CANT_OPEN_FILE);
  EXPECT_EQ(Detail(file),
            "Temporary file creation failure.  Open of ~qn~000.tmp: No such file or directory");
  // The name tried last must not stay behind: with an empty name a later Create looks for a free
  // temporary name again.
  EXPECT_STREQ(file.name.GetSafeName(), "");
  EXPECT_FALSE(file.IsOpen());
  // Back to a directory that exists, before the fixture is taken down and other tests use relative
  // names.
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
}

TEST_F(FileTest, FailedOpenOrCreateReleasesEverything) {
  WriteFile("there.dat", "x");
  int before = OpenDescriptors();
  {
    TestFile file("there.dat");
    qn::FailAllocationAfter(1);  // the I/O buffer
    EXPECT_EQ(file.Open(), QN_CANT_ALLOCATE_BUFFER);
    // Zero ends the forced failure. The second Open on this object needs its buffer and must
    // succeed, which also shows that the failed attempt left the object usable.
    qn::FailAllocationAfter(0);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.handle, -1);
    EXPECT_EQ(OpenDescriptors(), before);
    file.status.SetError(QN_SUCCESS);
    EXPECT_EQ(file.Open(), QN_SUCCESS);
    // Open on the open object is refused before a second descriptor exists.
    EXPECT_EQ(file.Open(), QN_LOGIC_ERROR);
    // One descriptor more than at the start, although Open was called again: the refusal neither
    // opened a second one nor closed the first.
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  // The block ended with the file still open, so this count shows that the destructor gave the
  // descriptor back.
  EXPECT_EQ(OpenDescriptors(), before);
}

// A buffer of 0 bytes could pass no byte: both directions refuse it as a
// failed allocation, and neither leaves a descriptor or a new file behind.
TEST_F(FileTest, ZeroSizedBufferIsRefusedBothWays) {
  WriteFile("there.dat", "x");
  int before = OpenDescriptors();
  TestFile reader("there.dat", 0);
  EXPECT_EQ(reader.Open(), QN_CANT_ALLOCATE_BUFFER);
  TestFile writer("new.dat", 0);
  EXPECT_EQ(writer.Create(-1), QN_CANT_ALLOCATE_BUFFER);
  // Both objects are held to the same text. Create reports it with the name Open() too, so the
  // message does not tell which of the two calls failed.
  for (TestFile* file : {&reader, &writer}) {
    EXPECT_STREQ(file->status.GetStatusDetail(), "Allocation of buffer failed in Open()");
    EXPECT_FALSE(file->IsOpen());
    EXPECT_EQ(file->handle, -1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  // The refusal has to come before the new name appears on disk, or be followed by its removal; a
  // caller must not find an empty file after a failed Create.
  EXPECT_FALSE(Exists("new.dat"));
}

// ---- Time stamps and attributes ------------------------------------------

TEST_F(FileTest, CreatedFileCarriesItsTimeStampAfterClose) {
  QNFile file("stamped.dat");
  // The odd second is chosen to make the rounding visible: stamps count in steps of two seconds,
  // so 31 becomes 15 steps and comes back as 30.
  SetTime(file.timeDate, 1995, 3, 1, 10, 20, 31);
  CreateWith(file, "payload");
  struct tm when = LocalModificationTime("stamped.dat");
  EXPECT_EQ(when.tm_year + 1900, 1995);
  EXPECT_EQ(when.tm_mon + 1, 3);
  EXPECT_EQ(when.tm_mday, 1);
  EXPECT_EQ(when.tm_hour, 10);
  EXPECT_EQ(when.tm_min, 20);
  EXPECT_EQ(when.tm_sec, 30);  // DOS times hold even seconds

  QNFile unstamped("fresh.dat");
  CreateWith(unstamped, "payload");
  struct stat info;
  ASSERT_EQ(stat("fresh.dat", &info), 0);
  // Without a stamp the file keeps the time of writing. A minute of slack allows for a slow host
  // and for a file system clock that lags a little.
  EXPECT_LT(std::labs(static_cast<long>(time(nullptr) - info.st_mtime)), 60L);
}

// A file created once and later opened and changed takes the time of that
// change, not the stamp read at Open.
TEST_F(FileTest, OnlyTheCreatingCycleStampsTheFile) {
  QNFile file("cycle.dat");
  SetTime(file.timeDate, 1995, 3, 1, 10, 20, 30);
  CreateWith(file, "first");
  ASSERT_EQ(LocalModificationTime("cycle.dat").tm_year + 1900, 1995);

  // Open fills timeDate with the 1995 stamp of the file. If Close applied it again, the change
  // below would be hidden under the old date.
  ASSERT_EQ(file.Open(), QN_SUCCESS);
  EXPECT_EQ(file.timeDate.year, 1995);
  // Seeking to the size places the write behind the 5 bytes already there, so the file grows to 12
  // bytes and nothing is overwritten.
  ASSERT_EQ(file.Seek(file.size), QN_SUCCESS);
  file.WriteBuffer(" second", 7);
  ASSERT_EQ(file.Close(), QN_SUCCESS);
  EXPECT_EQ(ReadFile("cycle.dat"), "first second");
  EXPECT_GT(LocalModificationTime("cycle.dat").tm_year + 1900, 2000);

  // A new Create stamps again.
  SetTime(file.timeDate, 1999, 12, 31, 23, 59, 58);
  CreateWith(file, "third");
  EXPECT_EQ(LocalModificationTime("cycle.dat").tm_year + 1900, 1999);
}

TEST_F(FileTest, CreatedFileTakesItsReadOnlyAttribute) {
  struct Case {
    const char* name;
    bool readOnly;
    bool foreign;
    bool writableAfter;
  } cases[] = {
      {"ro.dat", true, false, false},
      {"rw.dat", false, false, true},
      {"foreign.dat", true, true, true},  // attributes of another system are not applied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNFile file(c.name);
    SetTime(file.timeDate, 2001, 6, 15, 12, 0, 0);
    file.attributes.readOnly = c.readOnly ? -1 : 0;
    // Marks the attributes as coming from another system. The read-only wish in the third row is
    // then ignored and the file stays writable for its owner.
    file.attributes.foreignAttributes = c.foreign ? -1 : 0;
    CreateWith(file, "bytes");
    struct stat info;
    ASSERT_EQ(stat(c.name, &info), 0);
    EXPECT_EQ((info.st_mode & S_IWUSR) != 0, c.writableAfter);
    EXPECT_EQ(ReadFile(c.name), "bytes");
  }
}

// ---- Media that refuse the work ------------------------------------------

// A file that this process may open for reading only, or "" when there is
// none: as root every file may be written, but a running program cannot be
// (ETXTBSY) on most kernels.
std::string ReadOnlyFile(const std::string& candidate, const std::string& data) {
  // The content has to be written before the mode changes; afterwards an ordinary user could no
  // longer write it.
  WriteFile(candidate, data);
  chmod(candidate.c_str(), 0444);
  // The candidate comes first and suffices for an ordinary user. For root the mode bits do not
  // stop the probe, so the running program is tried next. The returned name may thus be the test
  // binary, whose content is not data.
  for (const std::string& name : {candidate, std::string("/proc/self/exe")}) {
    int probe = open(name.c_str(), O_RDWR);
    if (probe < 0) return name;
    close(probe);
  }
  return "";
}

TEST_F(FileTest, ReadOnlyFallbackReadsAndRefusesWrites) {
  std::string name = ReadOnlyFile("readonly.dat", "original");
  if (name.empty()) GTEST_SKIP() << "every file here may be written: no read-only file to open";
  // The expected content is read from the file in use, since it may be the test binary instead of
  // the string passed above.
  std::string before = ReadFile(name);
  QNFile file(name.c_str());
  ASSERT_EQ(file.Open(), QN_SUCCESS) << Detail(file);
  EXPECT_EQ(file.size, static_cast<int32_t>(before.size()));
  // ReadChar returns a byte as a value from 0 to 255, with errors kept apart from it. The cast
  // stops a byte of 128 or more from turning negative where char is signed.
  EXPECT_EQ(file.ReadChar(), static_cast<uint8_t>(before[0]));
  ASSERT_EQ(file.Seek(0), QN_SUCCESS);
  // The write itself only fills the buffer, so its result is not checked; the refusal appears when
  // FlushBuffer passes the bytes on.
  file.WriteBuffer("XX", 2);
  EXPECT_EQ(file.FlushBuffer(), QN_WRITE_ERROR);
  // The cause of the read-only open, not the descriptor's EBADF.
  EXPECT_TRUE(DetailHas(file, "Write failure on " + name + ": " +
                                  (name == "readonly.dat" ? "Permission denied" : "Text file busy")))
      << Detail(file);
  EXPECT_EQ(file.Close(), QN_WRITE_ERROR);
  EXPECT_EQ(ReadFile(name), before);
}

TEST_F(FileTest, FullDeviceFailsTheFirstFlushAndClose) {
  QNFile file("/dev/full");
  ASSERT_EQ(file.Create(-1), QN_SUCCESS) << Detail(file);
  // Opening /dev/full succeeds, and each write to it fails as if the disk were full. 6000 bytes do
  // not fit one buffer: 4096 are taken, the flush that should make room fails, and the other 1904
  // are refused.
  std::vector<uint8_t> data = PatternBytes(6000);
  // The first buffer is accepted; its flush fails, so the rest is refused.
  EXPECT_EQ(file.WriteBuffer(data.data(), 6000), 4096);
  EXPECT_EQ(file.status.GetStatusCode(), QN_WRITE_ERROR);
  EXPECT_EQ(Detail(file), "Write failure on /dev/full: No space left on device");
  EXPECT_EQ(file.WriteChar('x'), QN_WRITE_ERROR);
  // Close reports the failure once more and still closes the object; an error does not keep it
  // open.
  EXPECT_EQ(file.Close(), QN_WRITE_ERROR);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileTest, ADirectoryCannotBeOpenedAsAFile) {
  ASSERT_EQ(mkdir("folder", 0755), 0);
  QNFile file("folder");
  // Linux allows a directory to be opened for reading, so a successful system call alone would not
  // show that there is a file. The object has to refuse it and give the reason itself.
  EXPECT_EQ(file.Open(), QN_CANT_OPEN_FILE);
  EXPECT_EQ(Detail(file), "File open failure.  Open of folder: Is a directory");
  EXPECT_FALSE(file.IsOpen());
}

// /proc/self/mem opens, but reading at offset 0 (an unmapped address) fails.
TEST_F(FileTest, ReadFailureIsRecordedAndSticky) {
  QNFile file("/proc/self/mem");
  if (file.Open() != QN_SUCCESS) GTEST_SKIP() << "cannot open /proc/self/mem: " << Detail(file);
  EXPECT_EQ(file.ReadChar(), QN_READ_ERROR);
  EXPECT_EQ(Detail(file), "Read failure on /proc/self/mem: Input/output error");
  uint8_t out[10];
  // After the first failure a read returns 0 bytes, and Close repeats the recorded error. A caller
  // may thus read in a loop and check the status once at the end.
  EXPECT_EQ(file.ReadBuffer(out, 10), 0);
  EXPECT_EQ(file.Close(), QN_READ_ERROR);
}

TEST_F(FileTest, AFifoCannotBePositioned) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  QNFile file("pipe");
  // Linux opens a FIFO for reading and writing at once, without waiting for another process at the
  // far end, so the test does not hang here.
  ASSERT_EQ(file.Open(), QN_SUCCESS) << Detail(file);
  EXPECT_NE(file.attributes.system, 0);
  // The object positions the descriptor before it reads. A FIFO has no position, so the error
  // comes from that step and the call does not wait for data.
  EXPECT_EQ(file.ReadChar(), QN_SEEK_ERROR);
  EXPECT_EQ(Detail(file), "Seek failure on pipe: Illegal seek");
  file.status.SetError(QN_SUCCESS);
  EXPECT_EQ(file.Seek(10), QN_SEEK_ERROR);
  file.status.SetError(QN_SUCCESS);
  // Accepted into the buffer without touching the FIFO. The flush has to seek first, so it fails
  // in the same way as the read did, and Close repeats that error.
  file.WriteBuffer("abc", 3);
  EXPECT_EQ(file.FlushBuffer(), QN_SEEK_ERROR);
  EXPECT_EQ(file.Close(), QN_SEEK_ERROR);
}

// With a 32-bit off_t the lengths used in the next test could neither be set nor be reported by
// stat.
static_assert(sizeof(off_t) == 8, "the build uses 64-bit file offsets");

TEST_F(FileTest, FilesOfTwoGigabytesOrMoreAreRefusedUntouched) {
  // 2147483648, one more than an int32_t can hold. The rows lie one below it, on it, and at
  // 6442450949, which needs 33 bits: a length cut to 32 bits would show as 2147483653 in the
  // message.
  const int64_t limit = int64_t{1} << 31;
  struct Case {
    const char* name;
    int64_t length;
    int16_t open;
  } cases[] = {
      {"largest.dat", limit - 1, QN_SUCCESS},
      {"too_big.dat", limit, QN_CANT_OPEN_FILE},
      {"huge.dat", limit * 3 + 5, QN_CANT_OPEN_FILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = open(c.name, O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so on most file systems the file takes hardly any
    // room. Where it cannot be done the test is skipped, after closing the descriptor that would
    // otherwise leak.
    if (ftruncate(fd, static_cast<off_t>(c.length)) != 0) {
      close(fd);
      GTEST_SKIP() << "this file system cannot hold a sparse file of " << c.length << " bytes";
    }
    close(fd);
    QNFile file(c.name);
    EXPECT_EQ(file.Open(), c.open);
    if (c.open == QN_SUCCESS) {
      EXPECT_EQ(file.size, INT32_MAX);
      EXPECT_EQ(file.Close(), QN_SUCCESS);
    } else {
      EXPECT_TRUE(DetailHas(file, c.name));
      EXPECT_TRUE(DetailHas(file, std::to_string(static_cast<long long>(c.length))));
      EXPECT_TRUE(DetailHas(file, "the limit is 2147483647 bytes"));
      EXPECT_FALSE(file.IsOpen());
    }
    struct stat info;
    ASSERT_EQ(stat(c.name, &info), 0);
    // The refused files must keep their full length: Open may not shorten a file to make it fit
    // the limit.
    EXPECT_EQ(static_cast<int64_t>(info.st_size), c.length);
    unlink(c.name);
  }
}

TEST_F(FileTest, WritingPastTheLastOffsetFailsAndWritesNothing) {
  QNFile file("edge.dat");
  ASSERT_EQ(file.Create(-1), QN_SUCCESS);
  // The offset is 2147483644. Four bytes from there would end at 2147483648, one past the limit,
  // while three end exactly on 2147483647.
  ASSERT_EQ(file.Seek(INT32_MAX - 3), QN_SUCCESS);
  EXPECT_EQ(file.WriteBuffer("abcd", 4), 4);  // accepted into the buffer
  EXPECT_EQ(file.Tell(), INT32_MAX);          // the offset never wraps
  EXPECT_EQ(file.FlushBuffer(), QN_WRITE_ERROR);
  EXPECT_TRUE(DetailHas(file, "pass the limit of 2147483647 bytes"));
  struct stat info;
  ASSERT_EQ(stat("edge.dat", &info), 0);
  // The length is still 0, so the flush was refused as a whole; the three bytes that would have
  // fitted were not written either.
  EXPECT_EQ(info.st_size, 0);

  // The bytes are still pending: without the last one they fit exactly.
  QNFile fits("fits.dat");
  ASSERT_EQ(fits.Create(-1), QN_SUCCESS);
  ASSERT_EQ(fits.Seek(INT32_MAX - 3), QN_SUCCESS);
  fits.WriteBuffer("abc", 3);
  EXPECT_EQ(fits.Close(), QN_SUCCESS) << Detail(fits);
  // Seeking on its own adds no length. The size comes from the last byte written, at offset
  // 2147483646, plus one.
  EXPECT_EQ(fits.size, INT32_MAX);
  EXPECT_EQ(file.Close(), QN_WRITE_ERROR);
}

// A flush that failed (here on a full device put in place of the file) keeps
// its bytes pending; once the caller clears the error, the retry writes them
// at the same offset and counts them into the CRC only once.
TEST_F(FileTest, FlushRetriedAfterAFailureWritesEveryByteOnce) {
  TestFile file("retry.dat");
  ASSERT_EQ(file.Create(-1), QN_SUCCESS);
  // The CRC has to be started before the first write, so that all 9 bytes are counted into it.
  file.InitCrc32(0xFFFFFFFFu);
  file.WriteBuffer("123456789", 9);
  int saved = file.handle;
  // Putting another descriptor under the open object makes a flush fail without losing the real
  // file. The saved descriptor is put back before the retry, and the borrowed one is closed by the
  // test because the object does not know of it.
  file.handle = open("/dev/full", O_WRONLY);
  ASSERT_GE(file.handle, 0);
  EXPECT_EQ(file.FlushBuffer(), QN_WRITE_ERROR);
  close(file.handle);
  file.handle = saved;
  file.status.SetError(QN_SUCCESS);
  // This value is 0xCBF43926, the well-known CRC-32 of these nine digits, with all bits inverted:
  // the running value is returned without the final inversion. Counting the bytes again on the
  // retry would give another number.
  EXPECT_EQ(file.GetCrc32(), 0x340BC6D9u);
  EXPECT_EQ(file.Close(), QN_SUCCESS);
  EXPECT_EQ(ReadFile("retry.dat"), "123456789");
}

// ---- Truncate ------------------------------------------------------------

TEST_F(FileTest, TruncateOfAReadOnlyOpenFailsAndCutsNothing) {
  std::string name = ReadOnlyFile("locked.dat", "0123456789");
  if (name.empty()) GTEST_SKIP() << "every file here may be written: no read-only file to open";
  std::string before = ReadFile(name);
  QNFile file(name.c_str());
  ASSERT_EQ(file.Open(), QN_SUCCESS);
  EXPECT_EQ(file.Truncate(4), QN_WRITE_ERROR);
  // Only the start of the text is compared, because the cause that follows depends on which
  // read-only file was found.
  EXPECT_TRUE(DetailHas(file, "Truncate failure on " + name));
  file.Close();
  EXPECT_EQ(ReadFile(name), before);
}

// ---- Renames, backups and deletion ---------------------------------------

TEST_F(FileTest, RenameMovesTheFileAndTheName) {
  struct Case {
    const char* label;
    const char* target;
    bool targetExists;
    int16_t deleteFlag;
    int16_t result;
    const char* landsAt;  // where the moved data is, when it moved
  } cases[] = {
      {"to a free name", "b.dat", false, 0, QN_SUCCESS, "b.dat"},
      {"over a file, replacing", "b.dat", true, 1, QN_SUCCESS, "b.dat"},
      {"over a file, not replacing", "b.dat", true, 0, QN_RENAME_ERROR, nullptr},
      {"with a long extension", "DATA.BACKUP", false, 1, QN_SUCCESS, "DATA.BACKUP"},
      {"into a directory by '\\'", "sub\\b.dat", false, 0, QN_SUCCESS, "sub/b.dat"},
      {"to its own name", "a.dat", false, 1, QN_RENAME_ERROR, nullptr},
      {"to its own file by another name", "./a.dat", false, 1, QN_RENAME_ERROR, nullptr},
      {"to a link to its own file", "link.dat", false, 1, QN_RENAME_ERROR, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every row starts in a directory of its own, so files that earlier rows moved or left behind
    // cannot affect it.
    ScratchDirectory local;
    ASSERT_EQ(mkdir("sub", 0755), 0);
    WriteFile("a.dat", "moving");
    if (c.targetExists) WriteFile(c.target, "standing");
    // A second hard link to the same data. POSIX rename between two links to one file succeeds and
    // does nothing, so the rows that aim at the file itself need a comparison of the files, not
    // only of the names or of the call's result.
    ASSERT_EQ(link("a.dat", "link.dat"), 0);
    QNFile file("a.dat");
    EXPECT_EQ(file.Rename(c.target, c.deleteFlag), c.result) << Detail(file);
    if (c.landsAt) {
      EXPECT_EQ(ReadFile(c.landsAt), "moving");
      EXPECT_FALSE(Exists("a.dat"));
      EXPECT_STREQ(file.name.GetSafeName(), c.target);
      // A successful rename keeps the former name as the old name, which is what UnRename later
      // goes back to.
      EXPECT_STREQ(file.name.GetSafeOldName(), "a.dat");
    } else {
      EXPECT_EQ(ReadFile("a.dat"), "moving");
      if (c.targetExists) {
        EXPECT_EQ(ReadFile(c.target), "standing");
      }
      // After a refusal the object must still name the file that holds its data, or the next Open
      // would reach another file or none.
      EXPECT_STREQ(file.name.GetSafeName(), "a.dat");
    }
  }
}

TEST_F(FileTest, RenameFailuresSayWhy) {
  WriteFile("b.dat", "standing");
  WriteFile("same.dat", "mine");
  struct Case {
    const char* label;
    const char* name;
    QNCase policy;
    const char* target;
    int16_t deleteFlag;
    std::string detail;
  } cases[] = {
      {"missing source keeps the target", "gone.dat", QN_MIXED, "b.dat", 1,
       "Error renaming gone.dat to b.dat: No such file or directory"},
      {"existing target without the flag", "same.dat", QN_MIXED, "b.dat", 0,
       "Error renaming same.dat to b.dat: File exists"},
      {"same name ignoring case", "same.dat", QN_LOWER, "SAME.DAT", 1,
       "Error attempting to rename SAME.DAT to same.dat.  Can't rename to the same name!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The policy decides when two names are the same. Under QN_LOWER, SAME.DAT and same.dat are
    // one name and the rename is refused before the disk is touched.
    QNFile file(c.name, QNStorage::kDefaultBufferSize, c.policy);
    EXPECT_EQ(file.Rename(c.target, c.deleteFlag), QN_RENAME_ERROR);
    EXPECT_EQ(Detail(file), c.detail);
    // This matters most in the first row: the flag allows replacing b.dat, but the source is
    // missing, so removing the target first would lose it for nothing.
    EXPECT_EQ(ReadFile("b.dat"), "standing");
    EXPECT_EQ(ReadFile("same.dat"), "mine");
  }
  // Under QN_MIXED names that differ in case are different files here.
  QNFile mixed("same.dat");
  EXPECT_EQ(mixed.Rename("SAME.DAT", 1), QN_SUCCESS);
  EXPECT_EQ(ReadFile("SAME.DAT"), "mine");
}

TEST_F(FileTest, BackupAndBackAgain) {
  WriteFile("x.zip", "archive");
  WriteFile("x.bak", "old backup");
  QNFile file("x.zip");
  // The flag allows the existing x.bak to be replaced. Its former content is gone for good;
  // UnRename brings back the archive but not the older backup.
  ASSERT_EQ(file.RenameToBackup(1), QN_SUCCESS) << Detail(file);
  EXPECT_STREQ(file.name.GetSafeName(), "x.bak");
  EXPECT_STREQ(file.name.GetSafeOldName(), "x.zip");
  EXPECT_EQ(ReadFile("x.bak"), "archive");
  EXPECT_FALSE(Exists("x.zip"));

  ASSERT_EQ(file.UnRename(1), QN_SUCCESS) << Detail(file);
  EXPECT_STREQ(file.name.GetSafeName(), "x.zip");
  // Going back swaps the two names, so the name just left becomes the old name.
  EXPECT_STREQ(file.name.GetSafeOldName(), "x.bak");
  EXPECT_EQ(ReadFile("x.zip"), "archive");
  EXPECT_FALSE(Exists("x.bak"));
}

TEST_F(FileTest, FailedBackupKeepsTheObjectOnItsFile) {
  WriteFile("y.zip", "archive");
  WriteFile("y.bak", "old backup");
  QNFile file("y.zip");
  // Without the flag an existing backup stands in the way. Both files and the name in the object
  // stay as they were, so the archive can still be opened afterwards.
  EXPECT_EQ(file.RenameToBackup(0), QN_RENAME_ERROR);
  EXPECT_EQ(Detail(file), "Error renaming y.zip to y.bak: File exists");
  EXPECT_STREQ(file.name.GetSafeName(), "y.zip");
  EXPECT_EQ(ReadFile("y.zip"), "archive");
  EXPECT_EQ(ReadFile("y.bak"), "old backup");
}

TEST_F(FileTest, UnRenameRefusesWhatWouldLoseAFile) {
  WriteFile("a.dat", "mine");
  WriteFile("other.dat", "other");
  ASSERT_EQ(link("a.dat", "alias.dat"), 0);
  struct Case {
    const char* label;
    const char* first;   // the old name
    const char* second;  // the current name
    int16_t deleteFlag;
    std::string detail;
  } cases[] = {
      {"no old name", nullptr, "a.dat", 1, "Error renaming a.dat back.  It has no old name."},
      {"old name is the same file", "./a.dat", "a.dat", 1,
       "Error attempting to rename ./a.dat to a.dat.  Can't rename to the same name!"},
      {"old name is a link to it", "alias.dat", "a.dat", 1,
       "Error attempting to rename alias.dat to a.dat.  Can't rename to the same name!"},
      {"old name taken, no flag", "other.dat", "a.dat", 0,
       "Error renaming a.dat to other.dat: File exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QNFile file(c.first);
    // Assigning a name moves the present one into the old name. The row with "other.dat" therefore
    // ends as current name a.dat and old name other.dat; a null first name leaves no old name at
    // all.
    file.name = c.second;
    // In the two rows about the same file the flag permits replacing. Clearing the target first
    // would then remove a name of the very file that is to be moved.
    EXPECT_EQ(file.UnRename(c.deleteFlag), QN_RENAME_ERROR);
    EXPECT_EQ(Detail(file), c.detail);
    EXPECT_STREQ(file.name.GetSafeName(), c.second);
    EXPECT_EQ(ReadFile("a.dat"), "mine");
    EXPECT_EQ(ReadFile("other.dat"), "other");
  }
}

TEST_F(FileTest, UnRenameOfAMissingFileOnlyMovesTheName) {
  WriteFile("old.dat", "kept");
  QNFile file("old.dat");
  file.name = "never.dat";
  // There is no never.dat to move, so nothing on disk may change. The flag would allow old.dat to
  // be removed, which is why the source has to be looked for before the target is cleared.
  EXPECT_EQ(file.UnRename(1), QN_SUCCESS);
  EXPECT_STREQ(file.name.GetSafeName(), "old.dat");
  EXPECT_EQ(ReadFile("old.dat"), "kept");
}

TEST_F(FileTest, DeleteRemovesTheFileOrSaysWhyNot) {
  WriteFile("doomed.dat", "x");
  ASSERT_EQ(mkdir("dir.dat", 0755), 0);
  struct Case {
    const char* name;
    int16_t result;
    const char* detail;
  } cases[] = {
      {"doomed.dat", QN_SUCCESS, "No errors"},
      {"doomed.dat", QN_DELETE_ERROR, "Error deleting file doomed.dat: No such file or directory"},
      {"dir.dat", QN_DELETE_ERROR, "Error deleting file dir.dat: Is a directory"},
  };
  // The rows depend on their order: the first removes doomed.dat, and the second asks for the same
  // name to get the error for a missing file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNFile file(c.name);
    EXPECT_EQ(file.Delete(), c.result);
    EXPECT_EQ(Detail(file), c.detail);
  }
  EXPECT_FALSE(Exists("doomed.dat"));
  EXPECT_TRUE(IsDirectory("dir.dat"));
}

// ---- Lifetime ------------------------------------------------------------

TEST_F(FileTest, DeletingAnOpenObjectFlushesAndStampsIt) {
  QNFile* file = new QNFile("dropped.dat");
  SetTime(file->timeDate, 1995, 3, 1, 10, 20, 30);
  ASSERT_EQ(file->Create(-1), QN_SUCCESS);
  file->WriteBuffer("pending", 7);
  // The object is dropped without Close, so the destructor has to do that work: write the 7
  // buffered bytes and then set the stamp, since a later write would change the time again.
  delete file;
  EXPECT_EQ(ReadFile("dropped.dat"), "pending");
  EXPECT_EQ(LocalModificationTime("dropped.dat").tm_year + 1900, 1995);
}

TEST_F(FileTest, BackslashNamesReachTheSameFile) {
  ASSERT_EQ(mkdir("dir", 0755), 0);
  QNFile writer("dir\\f.txt");
  // Only a writer that translates the backslash lands in the directory made above; otherwise the
  // file would be called "dir\f.txt" and the reader, which uses a slash, would not find it.
  CreateWith(writer, "through backslash");
  QNFile reader("dir/f.txt");
  ASSERT_EQ(reader.Open(), QN_SUCCESS);
  std::vector<uint8_t> back = ReadToEnd(reader);
  EXPECT_EQ(std::string(back.begin(), back.end()), "through backslash");
  EXPECT_STREQ(writer.name.GetSafeName(), "dir\\f.txt");
}

}  // namespace

namespace {

// Large transfers: the file holds what one call per buffer would have
// written, whatever mix of writes, seeks back, loads and copies led there.
TEST(FileTransferTest, StreamedFilesHoldTheBytesOfBufferedOnes) {
  ScratchDirectory scratch;
  std::string data;
  // The product stays below 2^32 for all 300000 values, so it does not wrap. Shifting by 5 before
  // taking the low byte lets higher bits in, so the pattern does not repeat every 256 bytes.
  for (uint32_t i = 0; i < 300000; ++i) data.push_back(static_cast<char>((i * 7919u) >> 5));
  WriteFile("source.bin", data);
  struct Step {
    char kind;  // 'w' write, 's' seek, 'c' copy from source.bin, 'r' read back, 't' truncate
    // Writes ignore this field and go to the present position of the target; only an 's' step
    // moves that position for the writes after it.
    int32_t offset;  // where the seek, copy or read starts
    int32_t count;
  };
  struct Case {
    const char* label;
    std::vector<Step> steps;
  } const cases[] = {
      {"one long write", {{'w', 0, 70000}}},
      {"small writes across blocks", {{'w', 0, 17}, {'w', 0, 13000}, {'w', 0, 5}, {'w', 0, 20000}}},
      {"headers over gathered bytes", {{'w', 0, 9000}, {'s', 30, 0}, {'w', 0, 40}, {'s', 9000, 0},
                                      {'w', 0, 100}}},
      {"a seek back before the gathered bytes", {{'w', 0, 30000}, {'s', 5, 0}, {'w', 0, 3000},
                                                 {'s', 30000, 0}, {'w', 0, 10}}},
      {"a gap past the end", {{'w', 0, 100}, {'s', 50000, 0}, {'w', 0, 100}}},
      {"copies and headers", {{'w', 0, 30}, {'c', 1000, 5000}, {'w', 0, 46}, {'c', 90000, 150000},
                              {'w', 0, 30}, {'c', 7, 1}, {'c', 299990, 10}}},
      {"reads of what is gathered", {{'w', 0, 20000}, {'r', 100, 9000}, {'w', 0, 5000},
                                     {'r', 19000, 2000}}},
      {"a cut inside the gathered bytes", {{'w', 0, 20000}, {'t', 15000, 0}, {'w', 0, 700}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string files[2];
    std::string readBack[2];
    // The first pass uses plain buffering and serves as the reference; the second repeats the same
    // steps with transfer blocks. No expected content is written down: the two results are
    // compared with each other.
    for (int streamed = 0; streamed < 2; ++streamed) {
      QNFile source("source.bin");
      QNFile target("target.bin");
      ASSERT_EQ(source.Open(), QN_SUCCESS);
      ASSERT_EQ(target.Create(), QN_SUCCESS);
      // The blocks are set only after Open and Create have succeeded, in the same order as in
      // StreamingFile.
      if (streamed) {
        source.SetTransferBlock(kSmallTransferBlock);
        target.SetTransferBlock(kSmallTransferBlock);
        target.writeBackEarly = 1;
      }
      int32_t written = 0;
      for (const Step& step : c.steps) {
        if (step.kind == 'w') {
          for (int32_t i = 0; i < step.count;) {
            // WriteBuffer takes a 16-bit count, so a long write is split: 70000 bytes go out as
            // 60000 and 10000.
            const uint16_t piece = static_cast<uint16_t>(std::min<int32_t>(step.count - i, 60000));
            // The start moves with the number of bytes written so far, by 0 to 999, so successive
            // writes usually carry different data. Within one step each piece starts at the same
            // place, because written grows only after the loop.
            target.WriteBuffer(data.data() + (written % 1000), piece);
            i += piece;
          }
          written += step.count;
        } else if (step.kind == 's') {
          target.Seek(step.offset);
        } else if (step.kind == 'c') {
          source.SeekForReading(step.offset);
          uint8_t first[3];
          // Up to 3 bytes go the ordinary way first, so that CopyFrom starts with a source that
          // already has loaded bytes and a position inside them. The copy of 1 byte ends here; the
          // one at 299990 leaves 7 bytes, up to the exact end of the source.
          const uint16_t head = static_cast<uint16_t>(std::min<int32_t>(step.count, 3));
          ASSERT_EQ(source.ReadBuffer(first, head), head);  // something loaded, as in a copy
          target.WriteBuffer(first, head);
          const int32_t rest = step.count - head;
          const int32_t moved = rest > 0 ? target.CopyFrom(source, rest) : 0;
          ASSERT_EQ(moved, rest);
        } else if (step.kind == 'r') {
          // The write position is saved and restored, so a read in the middle leaves the following
          // writes where they were. The read at 19000 covers 2000 bytes across the border at 20000
          // between two writes.
          const int32_t end = target.Tell();
          target.Seek(step.offset);
          std::string bytes(static_cast<size_t>(step.count), '\0');
          EXPECT_EQ(target.ReadBuffer(&bytes[0], static_cast<uint16_t>(step.count)), step.count);
          readBack[streamed] += bytes;
          target.Seek(end);
        } else if (step.kind == 't') {
          // No seek follows, so the next write also shows whether both ways leave the position at
          // the same place after the cut.
          EXPECT_EQ(target.Truncate(step.offset), QN_SUCCESS);
        }
        // Checked after each step and ends the test there, since an error that stays on the object
        // would make the later steps meaningless.
        ASSERT_EQ(target.status.GetStatusCode(), QN_SUCCESS) << target.status.GetStatusDetail();
      }
      EXPECT_EQ(target.Sync(), QN_SUCCESS);
      EXPECT_EQ(target.Close(), QN_SUCCESS);
      source.Close();
      // Read before the next pass, whose Create replaces target.bin.
      files[streamed] = ReadFile("target.bin");
      EXPECT_EQ(target.size, static_cast<int32_t>(files[streamed].size()));
    }
    // Compared with == inside EXPECT_TRUE, so a difference prints two lengths and not the whole
    // content of both files.
    EXPECT_TRUE(files[0] == files[1]) << files[0].size() << " and " << files[1].size() << " bytes";
    EXPECT_TRUE(readBack[0] == readBack[1]);
  }
}

// A load served from the block read ahead ends at the end of the file, and
// a file changed through the same object is read as it is now.
TEST(FileTransferTest, ReadingAheadSeesTheEndAndTheObjectsOwnWrites) {
  ScratchDirectory scratch;
  WriteFile("a.bin", std::string(10000, 'a'));
  QNFile file("a.bin");
  ASSERT_EQ(file.Open(), QN_SUCCESS);
  file.SetTransferBlock(kSmallTransferBlock);
  char bytes[200];
  file.SeekForReading(9900);
  // The block is larger than the file, so a load from 9900 comes back with the last 100 bytes
  // only. The read must stop there although 200 were asked for.
  EXPECT_EQ(file.ReadBuffer(bytes, sizeof bytes), 100);
  file.Seek(20);
  file.WriteBuffer("bbbb", 4);
  file.Seek(0);
  // The four bytes written at offset 20 may still be pending, and a block loaded earlier may hold
  // the old letters. The read has to show the new bytes all the same: 20 + 4 + 6 = 30.
  EXPECT_EQ(file.ReadBuffer(bytes, 30), 30);
  EXPECT_EQ(std::string(bytes, 30), std::string(20, 'a') + "bbbb" + std::string(6, 'a'));
  EXPECT_EQ(file.Close(), QN_SUCCESS);
  // The length stays at 20 + 4 + 9976 = 10000: the write replaced bytes in the middle and neither
  // moved nor cut the rest.
  EXPECT_EQ(ReadFile("a.bin"), std::string(20, 'a') + "bbbb" + std::string(9976, 'a'));
}

}  // namespace
