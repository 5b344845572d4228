// Memory storage: the contract, then the block's own rules (growth steps,
// limits, caller blocks, every message of its failure table).
#include "quarnelite/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "quarnelite/monitor.h"
#include "quarnelite/window.h"
#include "storage/storage_contract.h"

namespace {

// Exercises QNMemory, a storage object that keeps its data in one block of memory, allocated by
// the library or handed in by the caller. The shared contract suite runs against it, and separate
// tests pin down block growth, limits, ownership and failure messages. Written bytes collect in a
// 4096-byte I/O buffer and reach the block only at a flush, so a test must flush or close before
// the block holds its last bytes, and many expected counts are multiples of 4096. Allocation
// failures are armed through a countdown outside the objects, which each test sets back to 0
// before it goes on.
QNStorage* MakeMemory(const char* name) {
  return new QNMemory(name, nullptr, 0, QN_MIXED);
}

StorageKind MemoryKind() {
  return {"Memory", MakeMemory, nullptr, nullptr};
}

// Runs the parameterized contract tests with memory as the only kind, so a rule shared by storages
// belongs in that suite and only block-specific rules belong below.
INSTANTIATE_TEST_SUITE_P(Memory, StorageContractTest, ::testing::Values(MemoryKind()), KindLabel);

bool DetailHas(const QNStorage& storage, const std::string& text) {
  // Looks for a part of the message, so the text around it may vary. The detail must not be null
  // here, because std::string cannot be built from a null pointer.
  return std::string(storage.status.GetStatusDetail()).find(text) != std::string::npos;
}

// Writes `count` pattern bytes into a fresh library-owned object, closed.
void Fill(QNMemory& memory, std::size_t count) {
  // An ASSERT in a helper returns from the helper alone: the calling test is marked failed but
  // still runs its next statement.
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  std::vector<uint8_t> data = PatternBytes(count);
  for (std::size_t done = 0; done < count;) {
    // WriteBuffer takes a 16-bit count, so larger data goes in parts of at most 30000 bytes; 65536
    // bytes become 30000, 30000 and 5536. After the loop the object is still open and its last
    // bytes may still be in the I/O buffer, so callers flush or close it themselves.
    uint16_t part = static_cast<uint16_t>(std::min<std::size_t>(count - done, 30000));
    ASSERT_EQ(memory.WriteBuffer(&data[done], part), part);
    done += part;
  }
}

TEST(MemoryTest, LibraryBlockGrowsInStepsAndIsTrimmedOnClose) {
  QNMemory memory("grow.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  // A negative size asks for the default first block of 16384 bytes, which is exactly four full
  // I/O buffers.
  EXPECT_EQ(memory.GetBlockSize(), 16384);
  std::vector<uint8_t> data = PatternBytes(30000);
  ASSERT_EQ(memory.WriteBuffer(data.data(), 30000), 30000);
  EXPECT_EQ(memory.GetBlockSize(), 32768);  // grown at the fifth buffer's flush
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  // Close flushes the remaining bytes and then cuts the block from 32768 to the 30000 bytes
  // written, keeping the contents.
  EXPECT_EQ(memory.GetBlockSize(), 30000);
  EXPECT_EQ(memory.size, 30000);
  EXPECT_EQ(0, std::memcmp(memory.GetBlock(), data.data(), 30000));

  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  EXPECT_EQ(memory.size, 30000);
  EXPECT_EQ(ReadToEnd(memory), data);
}

// The sizes sit on both sides of 65536. With 65536 bytes the block is exactly full and stays as it
// is; one byte more doubles it to 131072, and 200000 bytes need a second doubling to 262144.
TEST(MemoryTest, GrowthPassesSixtyFourKilobytesByDoubling) {
  struct Case {
    std::size_t count;
    int32_t openBlock;  // the capacity before Close trims it
  } cases[] = {
      {65534, 65536}, {65536, 65536}, {65537, 131072}, {200000, 262144}, {1000000, 1048576}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    QNMemory memory("big.dat");
    Fill(memory, c.count);
    // A full buffer is flushed only when the next byte arrives, so even 65536 bytes leave their
    // last 4096 waiting here. Without this flush the capacity could be read before the final
    // growth.
    ASSERT_EQ(memory.FlushBuffer(), QN_SUCCESS);
    EXPECT_EQ(memory.GetBlockSize(), c.openBlock);
    ASSERT_EQ(memory.Close(), QN_SUCCESS);
    EXPECT_EQ(memory.size, static_cast<int32_t>(c.count));
    EXPECT_EQ(memory.GetBlockSize(), static_cast<int32_t>(c.count));
    EXPECT_EQ(0, std::memcmp(memory.GetBlock(), PatternBytes(c.count).data(), c.count));
  }
}

// Five megabytes in and out through the storage protocol, with the CRC of
// both directions and a seek back into the middle.
TEST(MemoryTest, FiveMegabytesGoInAndComeBackOut) {
  const std::size_t count = 5u << 20;
  const std::vector<uint8_t> data = PatternBytes(count, 7);
  QNMemory memory("five.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  memory.InitCrc32(0xFFFFFFFFu);
  // 65535 is the largest count a uint16_t can hold. Five megabytes are 5242880 bytes, so the loop
  // makes 80 full writes and a last one of 80 bytes.
  for (std::size_t done = 0; done < count; done += 65535) {
    const uint16_t part = static_cast<uint16_t>(std::min<std::size_t>(count - done, 65535));
    ASSERT_EQ(memory.WriteBuffer(&data[done], part), part);
  }
  // The CRC is taken before Close, and GetCrc32 flushes what is still buffered so that the last
  // partial buffer is counted too.
  const int32_t written = memory.GetCrc32();
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  EXPECT_EQ(memory.size, static_cast<int32_t>(count));

  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  // The register is restarted with the same seed as for writing; otherwise the two directions
  // could not be compared.
  memory.InitCrc32(0xFFFFFFFFu);
  EXPECT_EQ(ReadToEnd(memory), data);
  EXPECT_EQ(memory.GetCrc32(), written);
  ASSERT_EQ(memory.Seek(3000000), QN_SUCCESS);
  EXPECT_EQ(memory.ReadChar(), data[3000000]);
  // The block was trimmed to the data on Close, so the position one past its end is out of reach.
  EXPECT_EQ(memory.Seek(static_cast<int32_t>(count) + 1), QN_SEEK_ERROR);
  memory.Close();
}

// Negative sizes give the 16384-byte default, and 0 is a valid request that allocates nothing.
// Sizes up to 1 << 20 are taken exactly, while 5 << 20 and INT32_MAX are cut to 1 << 20 and still
// succeed.
TEST(MemoryTest, CreateSizesTheFirstBlock) {
  struct Case {
    int32_t expected;
    int16_t result;
    int32_t blockSize;
    const char* detail;
  } cases[] = {
      {-1, QN_SUCCESS, 16384, nullptr},
      {-2, QN_SUCCESS, 16384, nullptr},
      {0, QN_SUCCESS, 0, nullptr},
      {123, QN_SUCCESS, 123, nullptr},
      {65535, QN_SUCCESS, 65535, nullptr},
      {65536, QN_SUCCESS, 65536, nullptr},
      {1 << 20, QN_SUCCESS, 1 << 20, nullptr},
      // No more than a megabyte up front; the block grows from there.
      {5 << 20, QN_SUCCESS, 1 << 20, nullptr},
      {INT32_MAX, QN_SUCCESS, 1 << 20, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    QNMemory memory("m.dat");
    EXPECT_EQ(memory.Create(c.expected), c.result);
    EXPECT_EQ(memory.GetBlockSize(), c.blockSize);
    if (c.detail) {
      EXPECT_STREQ(memory.status.GetStatusDetail(), c.detail);
    }
  }
}

TEST(MemoryTest, ExactSizeBlockGrowsByAStepWhenExceeded) {
  QNMemory memory("exact.dat");
  ASSERT_EQ(memory.Create(100), QN_SUCCESS);
  std::vector<uint8_t> data = PatternBytes(5000);
  // The first 4096-byte flush already exceeds the 100-byte block, so growth must also work from a
  // capacity that is no regular step. Close then trims the result to 5000.
  memory.WriteBuffer(data.data(), 5000);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  EXPECT_EQ(memory.GetBlockSize(), 5000);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  EXPECT_EQ(ReadToEnd(memory), data);
}

TEST(MemoryTest, SecondCreateReusesTheBlock) {
  QNMemory memory("again.dat");
  Fill(memory, 300);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  const uint8_t* block = memory.GetBlock();
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  // The pointer is compared before anything is written, since a later growth or trim may move the
  // block. Reuse resets the size to 0, so the 300 old bytes no longer count as data.
  EXPECT_EQ(memory.GetBlock(), block);
  EXPECT_EQ(memory.size, 0);
  memory.WriteBuffer("ab", 2);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  EXPECT_EQ(memory.size, 2);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  // Only the two new bytes come back: Close trimmed the reused block to the new size, which keeps
  // the older contents from showing behind them.
  EXPECT_EQ(ReadToEnd(memory), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(MemoryTest, ReadingPastTheWrittenDataShowsZeros) {
  // Dirty the heap first, so that a reused chunk would show old bytes.
  std::vector<uint8_t*> junk;
  // All eight chunks are held at once before any is freed, which dirties eight separate places.
  // Their size is the one the block grows to below, so the allocator is likely to hand one of them
  // back.
  for (int i = 0; i < 8; ++i) {
    junk.push_back(static_cast<uint8_t*>(qn::Allocate(32768)));
    std::memset(junk.back(), 0xA5, 32768);
  }
  for (uint8_t* block : junk)
    qn::Free(block);

  QNMemory memory("zero.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  memory.WriteBuffer("data", 4);
  std::vector<uint8_t> filler = PatternBytes(20000);
  memory.WriteBuffer(filler.data(), 20000);  // grows the block to 32768
  ASSERT_EQ(memory.Seek(0), QN_SUCCESS);
  std::vector<uint8_t> all = ReadToEnd(memory);
  // While the object is open, reading runs to the end of the block and not to the last byte
  // written: 4 + 20000 bytes were stored, but 32768 are delivered, and those from 20004 on must be
  // zero.
  ASSERT_EQ(all.size(), 32768u);
  for (std::size_t i = 20004; i < all.size(); ++i)
    ASSERT_EQ(all[i], 0) << i;
}

TEST(MemoryTest, CallerBlockTakesExactlyItsSize) {
  // The array is one byte longer than the 100 bytes given to the storage, so a write past the
  // limit would land in the array and be seen by the check at the end.
  uint8_t block[101];
  std::memset(block, '#', sizeof block);
  std::vector<uint8_t> data = PatternBytes(101);

  QNMemory fits("fits.dat", block, 100);
  ASSERT_EQ(fits.Create(-1), QN_SUCCESS);
  EXPECT_EQ(fits.WriteBuffer(data.data(), 100), 100);
  ASSERT_EQ(fits.Close(), QN_SUCCESS);
  EXPECT_EQ(fits.size, 100);
  EXPECT_EQ(fits.GetBlock(), block);
  EXPECT_EQ(0, std::memcmp(block, data.data(), 100));

  std::memset(block, '#', sizeof block);
  QNMemory overflows("over.dat", block, 100);
  ASSERT_EQ(overflows.Create(-1), QN_SUCCESS);
  EXPECT_EQ(overflows.WriteBuffer(data.data(), 101), 101);  // accepted into the buffer
  // The limit is checked when the buffer is flushed, so the error appears only at Close. The flush
  // is refused as a whole: not even the 100 bytes that would fit are copied.
  EXPECT_EQ(overflows.Close(), QN_MEMORY_ALLOCATION_FAILURE);
  EXPECT_STREQ(overflows.status.GetStatusDetail(),
               "Attempt to write past the end of a user owned buffer for QNMemory over.dat");
  for (uint8_t byte : block)
    ASSERT_EQ(byte, '#');  // none of the bytes reached it
  EXPECT_FALSE(overflows.IsOpen());
}

TEST(MemoryTest, CallerBlockReadsWholeAndSurvivesDelete) {
  std::vector<uint8_t> data = PatternBytes(100);
  QNMemory memory("caller.dat", data.data(), 100);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  // Open takes the whole caller block as data, since the object was never told how much of it is
  // filled.
  EXPECT_EQ(memory.size, 100);
  EXPECT_EQ(ReadToEnd(memory), data);
  EXPECT_EQ(memory.ReadChar(), QN_END_OF_FILE);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  // Delete reports success but neither frees nor forgets a block it does not own, so the object
  // can be opened again with the same contents.
  EXPECT_EQ(memory.Delete(), QN_SUCCESS);
  EXPECT_EQ(memory.GetBlock(), data.data());
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  EXPECT_EQ(ReadToEnd(memory), data);
}

// A caller's block is taken at its full 32-bit size: written to its last
// byte, read back whole, and one byte more is refused.
TEST(MemoryTest, CallerBlockPastSixtyFourKilobytes) {
  const std::size_t count = 200000;
  const std::vector<uint8_t> data = PatternBytes(count, 3);
  std::vector<uint8_t> block(count, '#');
  QNMemory memory("wide.dat", block.data(), static_cast<int32_t>(count));
  // The default request of -1 does not replace the caller's block with a library one, and the four
  // writes of 50000 bytes fill it exactly.
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  for (std::size_t done = 0; done < count; done += 50000)
    ASSERT_EQ(memory.WriteBuffer(&data[done], 50000), 50000);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  EXPECT_EQ(block, data);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  EXPECT_EQ(memory.size, static_cast<int32_t>(count));
  EXPECT_EQ(ReadToEnd(memory), data);
  memory.Close();

  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  // Seeking to the end itself is allowed. The next byte would be number 200001, which the buffer
  // accepts and the flush in Close refuses.
  ASSERT_EQ(memory.Seek(static_cast<int32_t>(count)), QN_SUCCESS);
  memory.WriteChar('!');
  EXPECT_EQ(memory.Close(), QN_MEMORY_ALLOCATION_FAILURE);
  // This also shows that the second Create left the contents of the caller's block alone.
  EXPECT_EQ(block, data);
}

TEST(MemoryTest, OpenWithoutABlockFails) {
  QNMemory memory("empty.dat");
  EXPECT_EQ(memory.Open(), QN_CANT_OPEN_FILE);
  EXPECT_STREQ(memory.status.GetStatusDetail(),
               "Attempt to open QNMemory empty.dat with no buffer allocated");
  EXPECT_TRUE(memory.IsOpen());  // the I/O buffer stays until Close
  // Close returns the error still held in the status, yet it releases the I/O buffer all the same,
  // so it has to be called even after a failed Open.
  EXPECT_EQ(memory.Close(), QN_CANT_OPEN_FILE);
  EXPECT_FALSE(memory.IsOpen());
}

TEST(MemoryTest, NothingWrittenLeavesNoBlock) {
  QNMemory memory("none.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  // Trimming to a size of 0 drops the 16384-byte block altogether, so an object closed without
  // data cannot be opened, just like one that was never created.
  EXPECT_EQ(memory.GetBlock(), nullptr);
  EXPECT_EQ(memory.GetBlockSize(), 0);
  EXPECT_EQ(memory.Open(), QN_CANT_OPEN_FILE);
}

TEST(MemoryTest, SeekReachesTheBlockEndAndNoFurther) {
  QNMemory memory("seek.dat");
  Fill(memory, 100);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  // Position 100 is one past the last byte, 99. Seeking there succeeds and the read reports the
  // end of the file; 101 is already an error.
  EXPECT_EQ(memory.Seek(100), QN_SUCCESS);
  EXPECT_EQ(memory.ReadChar(), QN_END_OF_FILE);
  EXPECT_EQ(memory.Seek(101), QN_SEEK_ERROR);
  EXPECT_STREQ(memory.status.GetStatusDetail(),
               "Attempt to read past end of the buffer in QNMemoryBase seek.dat");
  // The seek error is cleared first, so that the code checked next comes from LoadBuffer itself.
  memory.status.SetError(QN_SUCCESS);
  EXPECT_EQ(memory.LoadBuffer(101), QN_SEEK_ERROR);
}

TEST(MemoryTest, DeleteFreesTheLibraryBlock) {
  QNMemory memory("gone.dat");
  Fill(memory, 500);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  EXPECT_EQ(memory.Delete(), QN_SUCCESS);
  EXPECT_EQ(memory.GetBlock(), nullptr);
  EXPECT_EQ(memory.GetBlockSize(), 0);
  EXPECT_EQ(memory.Open(), QN_CANT_OPEN_FILE);
}

// Deleting an open object must leave nothing that reads or closes into freed
// or garbage memory.
TEST(MemoryTest, DeleteWhileOpenLeavesAnEmptyObject) {
  QNMemory memory("open.dat");
  Fill(memory, 500);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  // Delete drops the block while the I/O buffer is still in place. The following read must find an
  // empty object, and Close must not report an error or bring a block back.
  EXPECT_EQ(memory.Delete(), QN_SUCCESS);
  EXPECT_EQ(memory.ReadChar(), QN_END_OF_FILE);
  EXPECT_EQ(memory.Close(), QN_SUCCESS);
  EXPECT_EQ(memory.GetBlock(), nullptr);
  EXPECT_EQ(memory.Open(), QN_CANT_OPEN_FILE);
}

// Renaming only changes the strings kept in the object. RenameToBackup moves the current name to
// the old name, UnRename exchanges the two, and Rename with a null name leaves the name as it is.
TEST(MemoryTest, NamesChangeWithoutAMedium) {
  QNMemory memory("DATA.ZIP", nullptr, 0, QN_MIXED);
  EXPECT_EQ(memory.RenameToBackup(1), QN_SUCCESS);
  EXPECT_STREQ(memory.name.GetSafeName(), "DATA.bak");
  EXPECT_STREQ(memory.name.GetSafeOldName(), "DATA.ZIP");
  EXPECT_EQ(memory.UnRename(1), QN_SUCCESS);
  EXPECT_STREQ(memory.name.GetSafeName(), "DATA.ZIP");
  EXPECT_STREQ(memory.name.GetSafeOldName(), "DATA.bak");
  EXPECT_EQ(memory.Rename("other.zip", 0), QN_SUCCESS);
  EXPECT_STREQ(memory.name.GetSafeName(), "other.zip");
  EXPECT_EQ(memory.Rename(nullptr, 1), QN_SUCCESS);
  EXPECT_STREQ(memory.name.GetSafeName(), "other.zip");

  QNMemory fresh("fresh");
  EXPECT_EQ(fresh.UnRename(0), QN_SUCCESS);  // an absent old name counts as ""
  EXPECT_STREQ(fresh.name.GetSafeName(), "");
  EXPECT_STREQ(fresh.name.GetSafeOldName(), "fresh");
}

TEST(MemoryTest, UnnamedObjectIsNamedOnCreate) {
  struct Case {
    const char* given;
    const char* after;
  } cases[] = {{"", "QN.TMP"}, {nullptr, "QN.TMP"}, {"kept.dat", "kept.dat"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    QNMemory memory(c.given);
    // The constructor keeps the missing name, which reads as an empty string; the default name is
    // filled in by Create. A name that was given is not touched.
    EXPECT_STREQ(memory.name.GetSafeName(), c.given ? c.given : "");
    ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
    EXPECT_STREQ(memory.name.GetSafeName(), c.after);
  }
}

TEST(MemoryTest, FoldsItsNameByItsPolicy) {
  QNMemory upper("Mixed.Txt", nullptr, 0, QN_UPPER);
  EXPECT_STREQ(upper.name.GetSafeName(), "MIXED.TXT");
  EXPECT_EQ(upper.storageType, QN_STORAGE_MEMORY);
  EXPECT_EQ(upper.bufferSize, 4096);
  // A size of -1 marks an object that was neither created nor opened, as distinct from the size 0
  // that Create sets.
  EXPECT_EQ(upper.size, -1);
}

TEST(MemoryTest, TruncateOnACallerBlockClearsTheRest) {
  std::vector<uint8_t> block = PatternBytes(50);
  QNMemory memory("cut.dat", block.data(), 50);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  // The 30 bytes behind the cut are zeroed in the caller's own memory, while the capacity stays at
  // 50 because the storage cannot shrink a block it does not own.
  ASSERT_EQ(memory.Truncate(20), QN_SUCCESS);
  EXPECT_EQ(memory.size, 20);
  for (std::size_t i = 20; i < 50; ++i)
    EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(memory.GetBlockSize(), 50);
}

// ---- Fault injection ----

using FaultyMemory = FaultyStorage<QNMemory>;

TEST(MemoryFaultTest, WriteCharOnAFullBufferWhoseFlushFailsDropsTheByte) {
  FaultyMemory memory("fault.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  memory.failFlushAt = 1;
  std::vector<uint8_t> data = PatternBytes(4096);
  // These bytes fill the buffer exactly without a flush, so the injected failure waits for the
  // next byte.
  ASSERT_EQ(memory.WriteBuffer(data.data(), 4096), 4096);
  EXPECT_EQ(memory.WriteChar('x'), QN_WRITE_ERROR);
  // The byte that caused the failed flush is not counted, so the position stays at 4096. The error
  // then blocks further writes: WriteBuffer takes nothing and WritePkLong returns the same code.
  EXPECT_EQ(memory.Tell(), 4096);
  EXPECT_EQ(memory.WriteBuffer("abc", 3), 0);
  EXPECT_EQ(memory.WritePkLong(1), QN_WRITE_ERROR);
  EXPECT_EQ(memory.Tell(), 4096);
}

TEST(MemoryFaultTest, WriteBufferReportsTheBytesThatReachedTheBuffer) {
  FaultyMemory memory("fault.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  memory.failFlushAt = 2;
  std::vector<uint8_t> data = PatternBytes(20000);
  // The first 4096 bytes are flushed and the next 4096 enter the buffer before the second flush
  // fails. The result is therefore 8192, which counts bytes taken over and not bytes that reached
  // the block.
  EXPECT_EQ(memory.WriteBuffer(data.data(), 20000), 8192);
  EXPECT_EQ(memory.status.GetStatusCode(), QN_WRITE_ERROR);
  EXPECT_TRUE(DetailHas(memory, "Injected write failure on fault.dat"));
}

TEST(MemoryFaultTest, ReadBufferDeliversOnlyWhatWasLoaded) {
  FaultyMemory memory("fault.dat");
  Fill(memory, 10000);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  memory.failLoadAt = 2;
  std::vector<uint8_t> back(10000);
  // The first load delivers 4096 bytes and the second fails, so the count covers only the first;
  // later reads return the stored error.
  EXPECT_EQ(memory.ReadBuffer(back.data(), 10000), 4096);
  EXPECT_EQ(memory.ReadChar(), QN_READ_ERROR);
  int32_t value = 0;
  EXPECT_EQ(memory.ReadPkLong(value), QN_READ_ERROR);
}

// A flush that failed, retried after the caller cleared the error, counts
// its bytes into the CRC once.
TEST(MemoryFaultTest, RetriedFlushCountsItsBytesOnce) {
  std::vector<uint8_t> data = PatternBytes(6000);
  QNMemory reference("ref.dat");
  ASSERT_EQ(reference.Create(-1), QN_SUCCESS);
  reference.InitCrc32(0xFFFFFFFFu);
  reference.WriteBuffer(data.data(), 6000);
  uint32_t expected = reference.GetCrc32();

  FaultyMemory memory("retry.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  memory.InitCrc32(0xFFFFFFFFu);
  memory.failFlushAt = 1;
  // The buffer keeps its 4096 bytes when the flush fails. That is why the caller may clear the
  // error and go on with the byte at 4096 instead of sending everything again.
  EXPECT_EQ(memory.WriteBuffer(data.data(), 6000), 4096);
  memory.status.SetError(QN_SUCCESS);
  EXPECT_EQ(memory.WriteBuffer(&data[4096], 6000 - 4096), 6000 - 4096);
  memory.failFlushAt = memory.flushes + 1;  // the GetCrc32 flush fails too
  memory.GetCrc32();
  memory.status.SetError(QN_SUCCESS);
  memory.InitCrc32(0);  // restart, so the final register is easy to predict
  EXPECT_EQ(memory.Close(), QN_SUCCESS);
  EXPECT_EQ(memory.size, 6000);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  memory.InitCrc32(0xFFFFFFFFu);
  EXPECT_EQ(ReadToEnd(memory), data);
  // This CRC is built up while reading back, so it matches the reference only if the 6000 bytes
  // were stored once each and in order.
  EXPECT_EQ(memory.GetCrc32(), expected);
}

TEST(MemoryFaultTest, RetriedFlushAfterFailedGrowthCountsOnce) {
  std::vector<uint8_t> data = PatternBytes(20000);
  QNMemory reference("ref.dat");
  ASSERT_EQ(reference.Create(-1), QN_SUCCESS);
  reference.InitCrc32(0xFFFFFFFFu);
  reference.WriteBuffer(data.data(), 20000);
  uint32_t expected = reference.GetCrc32();

  QNMemory memory("grow.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  memory.InitCrc32(0xFFFFFFFFu);
  // Leaves the block exactly full after the fourth flush: 16384 bytes are four buffers, and the
  // remaining 3616 make up the fifth.
  ASSERT_EQ(memory.WriteBuffer(data.data(), 16384), 16384);
  ASSERT_EQ(memory.WriteBuffer(&data[16384], 3616), 3616);
  // The flush of the fifth buffer needs the block to grow; with the step's
  // reallocation failing it takes exactly what it needs instead.
  qn::FailAllocationAfter(1);
  EXPECT_EQ(memory.GetCrc32(), expected);
  qn::FailAllocationAfter(0);
  // The exact size is 16384 + 3616 = 20000, where a normal step would have given 32768.
  EXPECT_EQ(memory.GetBlockSize(), 20000);
}

TEST(MemoryFaultTest, ObjectRecordIsTwoZeroBytes) {
  FaultyMemory source("source.dat");
  FaultyMemory archive("archive.dat");
  ASSERT_EQ(archive.Create(-1), QN_SUCCESS);
  archive.WriteChar('<');
  EXPECT_EQ(source.WriteStorageObjectData(&archive), QN_SUCCESS);
  archive.WriteChar('>');
  ASSERT_EQ(archive.Close(), QN_SUCCESS);
  ASSERT_EQ(archive.Open(), QN_SUCCESS);
  EXPECT_EQ(archive.ReadChar(), '<');
  // Reading the record must consume exactly the bytes that writing it produced, or the '>' marker
  // would not be the next character.
  EXPECT_EQ(source.ReadStorageObjectData(&archive), QN_SUCCESS);
  EXPECT_EQ(archive.ReadChar(), '>');
  ASSERT_EQ(archive.Seek(0), QN_SUCCESS);
  EXPECT_EQ(ReadToEnd(archive), (std::vector<uint8_t>{'<', 0, 0, '>'}));
  EXPECT_EQ(source.WriteStorageObjectData(nullptr), QN_ILLEGAL_PARAMETER);
}

// ---- Allocation failures ----

struct AllocationCase {
  const char* label;
  // Runs before the countdown is armed, so its own allocations are not counted.
  void (*prepare)(QNMemory&);
  int countdown;  // which allocation of the operation fails
  int16_t (*operation)(QNMemory&);
  int16_t code;
  const char* detail;
};

void HoldTenBytes(QNMemory& memory) {
  // Leaves a closed object that owns a ten-byte block, so that Open has something to open.
  Fill(memory, 10);
  memory.Close();
}

void Nothing(QNMemory&) {}

// The countdown follows the order of allocation: Create takes its I/O buffer first and its block
// second, so 1 and 2 fail with different codes. The lambdas capture nothing, which lets them
// convert to plain function pointers.
TEST(MemoryAllocationTest, EachAllocationFailureHasItsCode) {
  const AllocationCase cases[] = {
      {"Open's I/O buffer", HoldTenBytes, 1, [](QNMemory& m) { return m.Open(); },
       QN_CANT_ALLOCATE_BUFFER, "Allocation of buffer failed in Open()"},
      {"Create's I/O buffer", Nothing, 1, [](QNMemory& m) { return m.Create(-1); },
       QN_CANT_ALLOCATE_BUFFER, "Allocation of buffer failed in Open()"},
      {"Create's block", Nothing, 2, [](QNMemory& m) { return m.Create(-1); },
       QN_MEMORY_ALLOCATION_FAILURE,
       "Allocation failure when attempting to create a buffer of 16384 bytes for QNMemory "
       "alloc.dat in _Create()"},
  };
  for (const AllocationCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The name must stay "alloc.dat", because it is part of an expected message in the table.
    QNMemory memory("alloc.dat");
    c.prepare(memory);
    qn::FailAllocationAfter(c.countdown);
    EXPECT_EQ(c.operation(memory), c.code);
    qn::FailAllocationAfter(0);
    EXPECT_STREQ(memory.status.GetStatusDetail(), c.detail);
    memory.Close();
  }
}

TEST(MemoryAllocationTest, FailedBlockAllocationLeavesNoBlockBehind) {
  QNMemory memory("alloc.dat");
  qn::FailAllocationAfter(2);
  EXPECT_EQ(memory.Create(-1), QN_MEMORY_ALLOCATION_FAILURE);
  qn::FailAllocationAfter(0);
  EXPECT_EQ(memory.GetBlockSize(), 0);
  EXPECT_EQ(memory.GetBlock(), nullptr);
  memory.Close();
  // The allocation error would otherwise still be in the status and hide the code that Open gives
  // for a missing block.
  memory.status.SetError(QN_SUCCESS);
  EXPECT_EQ(memory.Open(), QN_CANT_OPEN_FILE);  // no block, so nothing to read
}

TEST(MemoryAllocationTest, FailedDoublingFallsBackToTheExactSize) {
  QNMemory memory("grow.dat");
  Fill(memory, 65536);  // the block has reached its last step
  // Fill leaves the last full buffer waiting. It has to go out now, so that the flush with the
  // countdown armed carries only the three new bytes.
  ASSERT_EQ(memory.FlushBuffer(), QN_SUCCESS);
  ASSERT_EQ(memory.GetBlockSize(), 65536);
  memory.WriteBuffer("abc", 3);
  qn::FailAllocationAfter(1);  // the doubled block
  EXPECT_EQ(memory.FlushBuffer(), QN_SUCCESS);
  qn::FailAllocationAfter(0);
  // With doubling to 131072 refused, the block grows to just what is needed: 65536 + 3. The read
  // at the end checks that the older bytes survived the move.
  EXPECT_EQ(memory.GetBlockSize(), 65539);
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  std::vector<uint8_t> expected = PatternBytes(65536);
  expected.insert(expected.end(), {'a', 'b', 'c'});
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  EXPECT_EQ(ReadToEnd(memory), expected);
}

TEST(MemoryAllocationTest, UnstorableNameMakesTheObjectUnusable) {
  qn::FailAllocationAfter(2);  // the object itself, then its name
  QNMemory* memory = new QNMemory("name.dat");
  qn::FailAllocationAfter(0);
  ASSERT_NE(memory, nullptr);
  // The object itself exists, since only its second allocation failed. A constructor cannot return
  // a code, so the failure stays in the status, and Open and Create return it without opening
  // anything.
  EXPECT_EQ(memory->status.GetStatusCode(), QN_CANT_ALLOCATE_BUFFER);
  EXPECT_STREQ(memory->status.GetStatusDetail(),
               "Allocation of buffer failed in QNStorage constructor");
  EXPECT_EQ(memory->Open(), QN_CANT_ALLOCATE_BUFFER);
  EXPECT_EQ(memory->Create(-1), QN_CANT_ALLOCATE_BUFFER);
  EXPECT_FALSE(memory->IsOpen());
  delete memory;
}

TEST(MemoryAllocationTest, ObjectAllocationFailureYieldsNull) {
  // The prototype is built before the countdown is armed, so the allocation that fails is the one
  // for the cloned object.
  QNMemory prototype("proto.dat");
  qn::FailAllocationAfter(1);
  EXPECT_EQ(prototype.Clone("x", QN_STORAGE_ANY), nullptr);
  qn::FailAllocationAfter(0);
}

TEST(MemoryAllocationTest, ReadStringWithoutAWorkBuffer) {
  QNMemory memory("text.dat");
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  memory.WriteString("hello");
  ASSERT_EQ(memory.Close(), QN_SUCCESS);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  // The target gets a value before the countdown starts, so the last check can show that a failed
  // read leaves it unchanged.
  QNName text("old");
  qn::FailAllocationAfter(1);
  EXPECT_EQ(memory.ReadString(text), QN_MEMORY_ALLOCATION_FAILURE);
  qn::FailAllocationAfter(0);
  EXPECT_STREQ(memory.status.GetStatusDetail(),
               "Error allocating buffer space in call to ReadString() for object text.dat");
  EXPECT_STREQ(text.GetSafeName(), "old");
}

TEST(MemoryTest, FixedLengthOf0xFFFFIsReadAsSuch) {
  std::vector<uint8_t> block(65535, 'k');
  QNMemory memory("wide.dat", block.data(), 65535);
  ASSERT_EQ(memory.Open(), QN_SUCCESS);
  QNName text;
  // 0xFFFF is the highest 16-bit length and must not be taken for a special value such as -1. The
  // block holds no zero byte, so strlen can confirm the full length.
  EXPECT_EQ(memory.ReadFixedString(text, 0xFFFF), QN_SUCCESS);
  EXPECT_EQ(std::strlen(text.GetSafeName()), 65535u);
  EXPECT_EQ(memory.Tell(), 65535);
}

}  // namespace

namespace {

// Each buffer reports to the monitor first, then empties the host's queue.
class QueueWatcher : public QNMonitor {
 public:
  QueueWatcher() : QNMonitor(QN_MONITOR_OBJECT) {}
  int calls = 0;
  int sawWaitingMessage = 0;

 protected:
  void Progress(int32_t offset, QNStorage& storage) override {
    ++calls;
    qnhost::MSG message;
    // The message is looked at but left in the queue. Removing it here would empty the queue in
    // place of YieldTime, and the test's later checks would prove nothing.
    if (qnhost::PeekMessage(&message, nullptr, 0, 0, qnhost::PM_NOREMOVE)) ++sawWaitingMessage;
    QNMonitor::Progress(offset, storage);
  }
};

TEST(YieldTimeTest, ReportsProgressThenPumpsTheQueue) {
  QNMemory memory("pump.dat");
  QueueWatcher watcher;
  memory.monitor = &watcher;
  ASSERT_EQ(memory.Create(-1), QN_SUCCESS);
  qnhost::PostQuitMessage(0);
  memory.YieldTime();
  EXPECT_EQ(watcher.calls, 1);
  EXPECT_EQ(watcher.sawWaitingMessage, 1);
  qnhost::MSG message;
  // The quit message is gone, so YieldTime emptied the queue after the watcher had seen it
  // waiting.
  EXPECT_FALSE(qnhost::PeekMessage(&message, nullptr, 0, 0, qnhost::PM_REMOVE));

  qnhost::PostQuitMessage(0);
  memory.WriteChar('a');
  memory.FlushBuffer();  // every flush yields
  EXPECT_EQ(watcher.calls, 2);
  EXPECT_FALSE(qnhost::PeekMessage(&message, nullptr, 0, 0, qnhost::PM_REMOVE));
  // The watcher is declared after the storage and so is destroyed first; without this the storage
  // would still point to it during its own destruction.
  memory.monitor = nullptr;
}

}  // namespace
