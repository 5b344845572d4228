// Disk files that appear only when complete (createUnnamed) and removal
// confined to the current directory.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "quarnelite/file.h"
#include "scratch_directory.h"

namespace {

// Reads bytes as they stand, in binary mode. A file that cannot be opened gives an empty string,
// so a missing file and an empty one look alike here.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

TEST(FileSafetyTest, AnUnnamedFileTakesItsNameWholeAtClose) {
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  WriteFile("new.zip", "the old file");
  QNFile file("new.zip");
  // The flag has to be set before Create, which decides how the output is made. The old file under
  // the same name shows whether that name was taken early.
  file.createUnnamed = 1;
  ASSERT_EQ(file.Create(-1), QN_SUCCESS) << file.status.GetStatusDetail();
  file.WriteBuffer("fresh data", 10);
  ASSERT_EQ(file.FlushBuffer(), QN_SUCCESS);
  // Where the file system makes unnamed files, the old file stays until Close.
  const std::string during = ReadFile("new.zip");
  // Both answers are right: a file system without unnamed files writes under the name itself, so
  // the flushed bytes already show.
  EXPECT_TRUE(during == "the old file" || during == "fresh data");
  EXPECT_EQ(file.Close(), QN_SUCCESS) << file.status.GetStatusDetail();
  EXPECT_EQ(ReadFile("new.zip"), "fresh data");
  // Opened again by name, it is the same file.
  ASSERT_EQ(file.Open(), QN_SUCCESS);
  EXPECT_EQ(file.size, 10);
  file.Close();
}

TEST(FileSafetyTest, ConfinedDeleteNeverFollowsALinkOnThePath) {
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  std::filesystem::create_directories("outside");
  std::filesystem::create_directories("inside/dir");
  WriteFile("outside/victim.txt", "keep me");
  WriteFile("inside/dir/own.txt", "mine");
  // A relative link target is resolved from the directory holding the link, so inside/link leads
  // to the outside directory next to inside.
  std::filesystem::create_directory_symlink("../outside", "inside/link");
  struct Case {
    const char* name;
    int16_t code;
    const char* detail;
  };
  const Case cases[] = {
      {"inside/link/victim.txt", QN_DELETE_ERROR, "a symbolic link on its path"},
      {"inside/dir/own.txt", QN_SUCCESS, ""},
      {"inside/dir/missing.txt", QN_DELETE_ERROR, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNFile file(c.name);
    file.confineToCurrentDirectory = 1;
    EXPECT_EQ(file.Delete(), c.code);
    // The success row has an empty detail, which find locates at position 0 of any text, so that
    // row rests on its code alone.
    EXPECT_NE(std::string(file.status.GetStatusDetail()).find(c.detail), std::string::npos)
        << file.status.GetStatusDetail();
  }
  EXPECT_EQ(ReadFile("outside/victim.txt"), "keep me");
  EXPECT_FALSE(std::filesystem::exists("inside/dir/own.txt"));
}

}  // namespace
