// ReadString with the length -1 (0xFFFF as its 16-bit argument) reads the
// length record, as the one-argument form does; explicit lengths stay exact.
#include <gtest/gtest.h>

#include <string>

#include "quarnelite/memory.h"
#include "quarnelite/name.h"

namespace {

TEST(ReadStringLengthTest, MinusOneReadsTheLengthRecord) {
  QNMemory memory("strings.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  memory.WriteString("hello");
  memory.WriteString("");
  const char record[] = {0, 3, 'a', 'b', 'c', 'd', 'e', 'f'};
  memory.WriteBuffer(record, sizeof record);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);

  const int16_t fromRecord = -1;  // as a caller of the 16-bit interface writes it
  QNName text("before");
  EXPECT_EQ(memory.ReadString(text, fromRecord), QN_SUCCESS);
  EXPECT_STREQ(text.GetSafeName(), "hello");
  EXPECT_EQ(memory.ReadString(text, fromRecord), QN_SUCCESS);
  EXPECT_STREQ(text.GetSafeName(), "");
  EXPECT_EQ(memory.ReadString(text, fromRecord), QN_SUCCESS);
  EXPECT_STREQ(text.GetSafeName(), "abc");
  EXPECT_EQ(memory.Tell(), 14);
  // An explicit length is read exactly, without a length record.
  EXPECT_EQ(memory.ReadString(text, 2), QN_SUCCESS);
  EXPECT_STREQ(text.GetSafeName(), "de");

  // At the end of the data the length record is missing, as for ReadString(text).
  EXPECT_EQ(memory.ReadString(text, 1), QN_SUCCESS);
  EXPECT_EQ(memory.ReadString(text, fromRecord), QN_READ_ERROR);
  EXPECT_STREQ(text.GetSafeName(), "f");
  memory.Close();
}

TEST(ReadStringLengthTest, LongestExplicitLengthIsStillExact) {
  std::string bytes(65534, 'k');
  bytes.append("zz");
  QNMemory memory("wide.dat", &bytes[0], static_cast<uint16_t>(bytes.size() - 1));
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  QNName text;
  EXPECT_EQ(memory.ReadString(text, 65534), QN_SUCCESS);
  EXPECT_EQ(std::string(text.GetSafeName()), std::string(65534, 'k'));
  EXPECT_EQ(memory.Tell(), 65534);
  memory.Close();
}

}  // namespace
