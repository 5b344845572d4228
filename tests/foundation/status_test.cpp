/*
 * Checks QNStatus, which pairs a numeric code with an optional detail message on the heap.
 * SetError stores the code and formats the detail, GetStatusString turns the code into fixed text,
 * and GetStatusDetail falls back to fixed text when there is no detail. Copies and assignments
 * duplicate the detail, so each status owns its buffer. Some tests arm the allocation counter to
 * show that the code survives when the detail cannot be stored.
 */
#include "quarnelite/status.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/allocator.h"

namespace {

TEST(StatusTest, FreshStatusReportsSuccess) {
  QNStatus status;
  EXPECT_EQ(status.GetStatusCode(), QN_SUCCESS);
  // Room for 128 characters and the terminator.
  EXPECT_EQ(status.detailCapacity, 129);
  EXPECT_STREQ(status.GetStatusString(), "Success");
  EXPECT_STREQ(status.GetStatusDetail(), "No errors");
}

// The known codes are 0, -1 and the unbroken run from -1200 to -1176. The last four rows probe
// around them: -1201 and -1175 lie just outside the run, so a table lookup that is off by one
// would show here.
TEST(StatusTest, EveryCodeHasItsText) {
  struct Case {
    int16_t code;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {-1, "End of file"},
      {-1200, "Can't allocate buffer"},
      {-1199, "Memory allocation failure"},
      {-1198, "Can't create compression engine"},
      {-1197, "Can't create storage object"},
      {-1196, "Error renaming file"},
      {-1195, "Can't open file"},
      {-1194, "Seek error"},
      {-1193, "Read error"},
      {-1192, "Write error"},
      {-1191, "File deletion error"},
      {-1190, "Illegal parameter"},
      {-1189, "Internal error"},
      {-1188, "User abort"},
      {-1187, "Server not present"},
      {-1186, "Mismatch in compression type"},
      {-1185, "Missing length parameter"},
      {-1184, "CRC Error"},
      {-1183, "Comparison error"},
      {-1182, "Unknown compression type"},
      {-1181, "Unknown type of storage object"},
      {-1180, "Invalid archive"},
      {-1179, "Logic error"},
      {-1178, "Could not create backup"},
      {-1177, "Error getting selections from list box"},
      {-1176, "Duplicate entry"},
      {5, "Unknown error"},
      {-2, "Unknown error"},
      {-1201, "Unknown error"},
      {-1175, "Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    QNStatus status;
    status.SetError(c.code);
    EXPECT_STREQ(status.GetStatusString(), c.text);
  }
}

TEST(StatusTest, SetErrorFormatsTheDetailAndReturnsTheCode) {
  QNStatus status;
  // SetError hands the code back, so a caller can record an error and return it in one statement.
  EXPECT_EQ(status.SetError(QN_WRITE_ERROR, "Write failure on %s.  result = %d, errno = %d",
                            "A.ZIP", 10, 28),
            -1192);
  EXPECT_STREQ(status.GetStatusString(), "Write error");
  EXPECT_STREQ(status.GetStatusDetail(), "Write failure on A.ZIP.  result = 10, errno = 28");
}

TEST(StatusTest, LongDetailIsCutAfter128Characters) {
  QNStatus status;
  std::string text(200, 'x');
  // Index 127 is the 128th character, the last one kept. The marker makes a cut one character too
  // early visible.
  text[127] = 'L';
  status.SetError(QN_READ_ERROR, "%s", text.c_str());
  EXPECT_EQ(std::string(status.GetStatusDetail()), text.substr(0, 128));
  // A detail longer than the formatting work area is cut the same way.
  std::string huge(1000, 'y');
  status.SetError(QN_READ_ERROR, "%s", huge.c_str());
  EXPECT_EQ(std::string(status.GetStatusDetail()), huge.substr(0, 128));
}

TEST(StatusTest, ClearingFreesTheDetail) {
  QNStatus status;
  status.SetError(QN_SEEK_ERROR, "bad seek");
  // Success without a format drops the earlier detail, so an old message cannot outlive its error.
  status.SetError(QN_SUCCESS);
  EXPECT_EQ(status.GetStatusCode(), QN_SUCCESS);
  EXPECT_EQ(status.detail, nullptr);
  EXPECT_STREQ(status.GetStatusDetail(), "No errors");
}

TEST(StatusTest, DetailWithoutFormatOrMemoryReadsAsUnavailable) {
  QNStatus status;
  // An error without a format has no detail buffer, and GetStatusDetail then gives the same text
  // as after a failed allocation. That text alone does not prove that memory ran out.
  status.SetError(QN_READ_ERROR);
  EXPECT_STREQ(status.GetStatusDetail(), "Unable to allocate memory for error detail message");

  QNStatus starved;
  qn::FailAllocationAfter(1);
  EXPECT_EQ(starved.SetError(QN_WRITE_ERROR, "disk %s", "full"), QN_WRITE_ERROR);
  qn::FailAllocationAfter(0);
  EXPECT_EQ(starved.GetStatusCode(), QN_WRITE_ERROR);
  EXPECT_STREQ(starved.GetStatusDetail(), "Unable to allocate memory for error detail message");
}

TEST(StatusTest, SuccessWithAFormatShowsTheDetail) {
  QNStatus status;
  status.SetError(QN_SUCCESS, "note");
  EXPECT_EQ(status.GetStatusCode(), QN_SUCCESS);
  // An existing detail wins over the code; "No errors" appears only when a success has none.
  EXPECT_STREQ(status.GetStatusDetail(), "note");
}

TEST(StatusTest, AssignmentCopiesCodeAndDetail) {
  QNStatus source;
  source.SetError(QN_CRC_ERROR, "entry %s", "a.txt");
  QNStatus target;
  target = source;
  EXPECT_EQ(target.GetStatusCode(), QN_CRC_ERROR);
  EXPECT_STREQ(target.GetStatusDetail(), "entry a.txt");
  // Separate buffers are needed because each status frees its own detail.
  EXPECT_NE(target.detail, source.detail);

  QNStatus plain;
  plain.SetError(QN_SEEK_ERROR);
  // The source has no detail, so the target must lose "entry a.txt" and not show it beside the new
  // code.
  target = plain;
  EXPECT_EQ(target.GetStatusCode(), QN_SEEK_ERROR);
  EXPECT_EQ(target.detail, nullptr);
}

TEST(StatusTest, AssignmentKeepsTheCodeWhenTheDetailCannotBeAllocated) {
  QNStatus source;
  source.SetError(QN_CRC_ERROR, "entry");
  QNStatus target;
  qn::FailAllocationAfter(1);
  target = source;
  qn::FailAllocationAfter(0);
  // The code needs no memory, so it is copied even though the detail is lost.
  EXPECT_EQ(target.GetStatusCode(), QN_CRC_ERROR);
  EXPECT_EQ(target.detail, nullptr);
}

TEST(StatusTest, CopiesOwnTheirDetailAndSelfAssignmentIsHarmless) {
  QNStatus* original = new QNStatus;
  ASSERT_NE(original, nullptr);
  original->SetError(QN_READ_ERROR, "short read on %s", "x.zip");
  QNStatus copy(*original);
  QNStatus& alias = copy;
  // Self-assignment through a reference. Freeing the target's detail before copying would destroy
  // the source text as well.
  copy = alias;
  delete original;  // the copy must not share the freed buffer
  EXPECT_EQ(copy.GetStatusCode(), QN_READ_ERROR);
  EXPECT_STREQ(copy.GetStatusDetail(), "short read on x.zip");
}

TEST(AllocatorTest, FailureHookFailsExactlyTheNthAllocation) {
  // The count starts here and the failure happens once: allocation 1 succeeds, 2 fails, 3
  // succeeds. This also relies on the QNStatus constructor allocating nothing, since a detail
  // buffer would shift the count.
  qn::FailAllocationAfter(2);
  QNStatus* first = new QNStatus;
  QNStatus* second = new QNStatus;
  QNStatus* third = new QNStatus;
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);  // a failed `new` yields null, it does not throw
  EXPECT_NE(third, nullptr);
  delete first;
  delete third;
}

}  // namespace
