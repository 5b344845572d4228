// The storage contract, run over every kind instantiated in this program.
#include "storage/storage_contract.h"

#include <zlib.h>

#include <cstring>
#include <string>

#include "quarnelite/monitor.h"

namespace {

// The terminating NUL is not part of the result, and strlen stops at the first NUL, so binary data
// with zero bytes needs another way in.
std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

// The CRC register as ZIP stores it complemented, from an independent source.
uint32_t ZlibRegister(const std::vector<uint8_t>& data) {
  // zlib returns the finished CRC, which is already inverted. Inverting it again gives the
  // register that GetCrc32 reports: for "123456789" zlib has 0xCBF43926 and this returns
  // 0x340BC6D9.
  return ~static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

TEST_P(StorageContractTest, DataComesBackAsWrittenForEveryBufferBoundary) {
  // The blocks are 4096 bytes long, so the sizes fall one short of a block, on its end, one past
  // it, on the end of two, and at partly filled later blocks. The largest plus the ten extra bytes
  // asked for below still fits the 16-bit count.
  const std::size_t sizes[] = {1, 4095, 4096, 4097, 8192, 10000, 30000};
  for (std::size_t count : sizes) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> data = PatternBytes(count, static_cast<uint32_t>(count));
    QNStorage& storage = MakeHolding(data);
    EXPECT_EQ(storage.size, static_cast<int32_t>(count));
    ASSERT_EQ(storage.Open(), QN_SUCCESS);
    EXPECT_EQ(storage.size, static_cast<int32_t>(count));
    std::vector<uint8_t> back(count + 10);
    // Ten more bytes are asked for than the object holds. The result is the number delivered, not
    // the number requested, and the unused tail of the vector is cut off before comparing.
    EXPECT_EQ(storage.ReadBuffer(back.data(), static_cast<uint16_t>(back.size())), count);
    back.resize(count);
    EXPECT_EQ(back, data);
    EXPECT_EQ(storage.ReadChar(), QN_END_OF_FILE);
    // The end of the data comes back as a return value alone. The status stays good, so a caller
    // must look at the result of ReadChar to notice it.
    EXPECT_EQ(storage.status.GetStatusCode(), QN_SUCCESS);
    EXPECT_EQ(storage.Close(), QN_SUCCESS);
  }
}

TEST_P(StorageContractTest, ByteAndBlockTransfersMix) {
  std::vector<uint8_t> data = PatternBytes(9000);
  QNStorage& storage = Make();
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  // The single bytes leave the first block partly filled at 3000. The block write then has to top
  // it up with 1096 bytes and go on across the boundaries at 4096 and 8192.
  for (std::size_t i = 0; i < 3000; ++i)
    EXPECT_EQ(storage.WriteChar(data[i]), data[i]);
  EXPECT_EQ(storage.WriteBuffer(&data[3000], 6000), 6000);
  EXPECT_EQ(storage.Tell(), 9000);
  ASSERT_EQ(storage.Close(), QN_SUCCESS);

  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  std::vector<uint8_t> head(5000);
  EXPECT_EQ(storage.ReadBuffer(head.data(), 5000), 5000);
  std::vector<uint8_t> back = head;
  // The block read stopped 904 bytes into the second block, so the byte reads must carry on from
  // there and deliver the remaining 4000.
  std::vector<uint8_t> tail = ReadToEnd(storage);
  back.insert(back.end(), tail.begin(), tail.end());
  EXPECT_EQ(back, data);
}

TEST_P(StorageContractTest, WriteCharKeepsOnlyTheLowByte) {
  QNStorage& storage = Make();
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  // The result is the byte as an unsigned value, which keeps a written 0xFF (255) apart from the
  // negative error codes. For the same reason ReadChar below gives 0xFF and not -1.
  EXPECT_EQ(storage.WriteChar(0x1FF), 0xFF);
  EXPECT_EQ(storage.WriteChar(-2), 0xFE);
  ASSERT_EQ(storage.Close(), QN_SUCCESS);
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  EXPECT_EQ(storage.ReadChar(), 0xFF);
  EXPECT_EQ(storage.ReadChar(), 0xFE);
}

TEST_P(StorageContractTest, TellFollowsWritesSeeksAndReads) {
  QNStorage& storage = Make();
  EXPECT_EQ(storage.Tell(), 0);
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  std::vector<uint8_t> data = Bytes("0123456789");
  storage.WriteBuffer(data.data(), 10);
  EXPECT_EQ(storage.Tell(), 10);
  // Ten written bytes are still pending here. Seek has to keep them, because the read that follows
  // must find '4' at offset 4 in the same object, without a Close and Open between.
  ASSERT_EQ(storage.Seek(4), QN_SUCCESS);
  EXPECT_EQ(storage.Tell(), 4);
  EXPECT_EQ(storage.ReadChar(), '4');
  EXPECT_EQ(storage.Tell(), 5);
}

TEST_P(StorageContractTest, TellInsideALoadedBlockAndAfterFlushingIt) {
  QNStorage& storage = MakeHolding(PatternBytes(10000));
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  for (int i = 0; i < 3; ++i)
    storage.ReadChar();
  EXPECT_EQ(storage.Tell(), 3);
  // Flushing an object being read drops the rest of the block.
  EXPECT_EQ(storage.FlushBuffer(), QN_SUCCESS);
  // Three bytes were consumed, yet the offset moves to the end of the loaded block, so bytes 3 to
  // 4095 are skipped. Code that flushes while reading and wants to keep its place must note Tell
  // first and Seek back.
  EXPECT_EQ(storage.Tell(), 4096);
  EXPECT_EQ(storage.ReadChar(), PatternBytes(10000)[4096]);
}

TEST_P(StorageContractTest, SeekMovesReadsAndWrites) {
  std::vector<uint8_t> data = PatternBytes(9000);
  QNStorage& storage = MakeHolding(data);
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  // The offsets go to both sides of a block boundary, to the last byte, and finally backwards from
  // 8999 to 100, so a block left from the previous step must not be read as if it belonged to the
  // new offset.
  const int32_t offsets[] = {0, 1, 4095, 4096, 8999, 100};
  for (int32_t offset : offsets) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(storage.Seek(offset), QN_SUCCESS);
    EXPECT_EQ(storage.Tell(), offset);
    EXPECT_EQ(storage.ReadChar(), data[offset]);
  }
  // Seeking to exactly the size is allowed, since that is where appended data would go. Just the
  // read there reports the end.
  ASSERT_EQ(storage.Seek(9000), QN_SUCCESS);
  EXPECT_EQ(storage.ReadChar(), QN_END_OF_FILE);
  // Overwrite in the middle, then read it back through the same object.
  ASSERT_EQ(storage.Seek(5000), QN_SUCCESS);
  storage.WriteBuffer("XYZ", 3);
  // The three new bytes may not have left the buffer yet. Seeking back must preserve them before
  // another read replaces the buffer's contents.
  ASSERT_EQ(storage.Seek(4999), QN_SUCCESS);
  uint8_t back[5] = {};
  EXPECT_EQ(storage.ReadBuffer(back, 5), 5);
  EXPECT_EQ(back[0], data[4999]);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 1), 3), "XYZ");
  // The five bytes are one old, three new and one old. The last shows that writing in the middle
  // replaces bytes in place and does not cut off what follows, which takes Truncate.
  EXPECT_EQ(back[4], data[5003]);
}

TEST_P(StorageContractTest, NegativeOffsetsNeverReachTheBuffer) {
  // 0xFFFFFFFF, a damaged archive's directory offset, is -1 as a signed offset.
  const int32_t offsets[] = {-1, -4096, INT32_MIN};
  for (int32_t offset : offsets) {
    SCOPED_TRACE(offset);
    QNStorage& storage = MakeHolding(PatternBytes(100));
    ASSERT_EQ(storage.Open(), QN_SUCCESS);
    EXPECT_EQ(storage.Seek(offset), QN_SEEK_ERROR);
    // The failed Seek left its error in the status. Without clearing it, LoadBuffer could return
    // that old error and the test would not show that LoadBuffer checks the offset itself.
    storage.status.SetError(QN_SUCCESS);
    EXPECT_EQ(storage.LoadBuffer(offset), QN_SEEK_ERROR);
    EXPECT_EQ(storage.ReadChar(), QN_SEEK_ERROR);  // the error is sticky
    storage.status.SetError(QN_SUCCESS);
    // A refused offset must not spoil the object: after the error is cleared, an ordinary seek and
    // read work without reopening.
    EXPECT_EQ(storage.Seek(0), QN_SUCCESS);
    EXPECT_EQ(storage.ReadChar(), PatternBytes(100)[0]);
  }
}

TEST_P(StorageContractTest, ShortReadAtTheEndIsNoError) {
  QNStorage& storage = MakeHolding(PatternBytes(5000));
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  std::vector<uint8_t> back(10000);
  EXPECT_EQ(storage.ReadBuffer(back.data(), 10000), 5000);
  EXPECT_EQ(storage.status.GetStatusCode(), QN_SUCCESS);
  EXPECT_EQ(storage.ReadChar(), QN_END_OF_FILE);
  // Tell is 5000 here, exactly the size. Loading at the end gives the end-of-file result, unlike a
  // negative offset, which sets an error.
  EXPECT_EQ(storage.LoadBuffer(storage.Tell()), QN_END_OF_FILE);
  EXPECT_EQ(storage.status.GetStatusCode(), QN_SUCCESS);
}

TEST_P(StorageContractTest, ZeroLengthTransfersDoNothing) {
  QNStorage& storage = MakeHolding(PatternBytes(10));
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  // A null pointer is accepted when the count is zero, so callers with an empty vector need no
  // special case. Neither call may move the offset.
  EXPECT_EQ(storage.ReadBuffer(nullptr, 0), 0);
  EXPECT_EQ(storage.Tell(), 0);
  EXPECT_EQ(storage.WriteBuffer(nullptr, 0), 0);
  EXPECT_EQ(storage.Tell(), 0);
}

TEST_P(StorageContractTest, WriteBufferRefusesWhileTheStatusIsNegative) {
  QNStorage& storage = Make();
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  storage.status.SetError(QN_INTERNAL_ERROR, "set by the test");
  // The count of bytes taken is the result, so a refusal shows as 0 and the reason has to be read
  // from the status.
  EXPECT_EQ(storage.WriteBuffer("abc", 3), 0);
  EXPECT_EQ(storage.Tell(), 0);
  // The object is open, which would otherwise be a logic error, but the standing error is returned
  // first. The original cause is thus kept and not overwritten by a later one.
  EXPECT_EQ(storage.Open(), QN_INTERNAL_ERROR);
  EXPECT_EQ(storage.Seek(0), QN_INTERNAL_ERROR);
  EXPECT_EQ(storage.FlushBuffer(), QN_INTERNAL_ERROR);
  // Close reports the earlier error and still closes the object, so a negative result from Close
  // does not mean that it has to be called again.
  EXPECT_EQ(storage.Close(), QN_INTERNAL_ERROR);
  EXPECT_FALSE(storage.IsOpen());
}

// Every transfer on an object that is not open fails with a logic error
// instead of touching an absent buffer.
TEST_P(StorageContractTest, TransfersOnAnUnopenedObjectAreLogicErrors) {
  // Each lambda captures nothing and so converts to a plain function pointer. Calls whose own
  // result is a byte or a count return the status code instead, so that one comparison serves all
  // cases.
  struct Case {
    const char* label;
    int16_t (*transfer)(QNStorage&);
  } cases[] = {
      {"ReadChar", [](QNStorage& s) { return s.ReadChar(); }},
      {"WriteChar",
       [](QNStorage& s) {
         s.WriteChar('x');
         return s.status.GetStatusCode();
       }},
      {"ReadBuffer",
       [](QNStorage& s) {
         char out[8];
         EXPECT_EQ(s.ReadBuffer(out, 8), 0);
         return s.status.GetStatusCode();
       }},
      {"WriteBuffer",
       [](QNStorage& s) {
         EXPECT_EQ(s.WriteBuffer("abcdefgh", 8), 0);
         return s.status.GetStatusCode();
       }},
      {"LoadBuffer", [](QNStorage& s) { return s.LoadBuffer(0); }},
      {"FlushBuffer", [](QNStorage& s) { return s.FlushBuffer(); }},
      {"Seek", [](QNStorage& s) { return s.Seek(0); }},
      {"WritePkShort", [](QNStorage& s) { return s.WritePkShort(0x1234); }},
      {"WriteString", [](QNStorage& s) { return s.WriteString("abc"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Errors are sticky, so each case gets an object of its own. Otherwise the first failure would
    // answer for all the later calls.
    QNStorage& storage = Make();
    EXPECT_EQ(c.transfer(storage), QN_LOGIC_ERROR);
    EXPECT_NE(std::string(storage.status.GetStatusDetail()).find("not open"), std::string::npos);
    // Once the caller clears the error the object works as usual.
    storage.status.SetError(QN_SUCCESS);
    EXPECT_EQ(storage.Create(-1), QN_SUCCESS);
    EXPECT_EQ(storage.WriteChar('y'), 'y');
    EXPECT_EQ(storage.Close(), QN_SUCCESS);
    EXPECT_EQ(storage.size, 1);
  }
}

TEST_P(StorageContractTest, ClosedAgainAfterReadingIsUnopened) {
  QNStorage& storage = MakeHolding(PatternBytes(100));
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  storage.ReadChar();
  ASSERT_EQ(storage.Close(), QN_SUCCESS);
  // Of the 100 bytes loaded, 99 had not been consumed when the object was closed. They must not be
  // delivered from a leftover buffer.
  EXPECT_EQ(storage.ReadChar(), QN_LOGIC_ERROR);
}

TEST_P(StorageContractTest, OpenOrCreateOnAnOpenObjectIsRefused) {
  // The four cases pair how the object was first opened with the call that is then refused. That
  // decides whether the final contents are "new" or the original "kept".
  struct Case {
    const char* label;
    bool createFirst;
    bool openAgain;
  } cases[] = {
      {"Open after Create", true, true},
      {"Create after Create", true, false},
      {"Open after Open", false, true},
      {"Create after Open", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QNStorage& storage = MakeHolding(Bytes("kept"));
    ASSERT_EQ(c.createFirst ? storage.Create(-1) : storage.Open(), QN_SUCCESS);
    // These three bytes are still pending when the refused call comes, so the check at the end
    // also shows that the refusal did not discard them.
    if (c.createFirst) storage.WriteBuffer("new", 3);
    EXPECT_EQ(c.openAgain ? storage.Open() : storage.Create(-1), QN_LOGIC_ERROR);
    EXPECT_TRUE(storage.IsOpen());
    EXPECT_NE(std::string(storage.status.GetStatusDetail()).find("already open"),
              std::string::npos);
    storage.status.SetError(QN_SUCCESS);
    EXPECT_EQ(storage.Close(), QN_SUCCESS);
    ASSERT_EQ(storage.Open(), QN_SUCCESS);
    // After a first Open the old text must still be there: the refused Create may not have emptied
    // the object before noticing that it was open.
    EXPECT_EQ(ReadToEnd(storage), c.createFirst ? Bytes("new") : Bytes("kept"));
    storage.Close();
  }
}

TEST_P(StorageContractTest, CrcOfTheCheckStringIsTheStandardValue) {
  QNStorage& storage = Make();
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  // Counting starts with all bits set, the usual start value of CRC-32. The final inversion is
  // left to the caller, hence the two forms compared below.
  storage.InitCrc32(0xFFFFFFFFu);
  storage.WriteBuffer("123456789", 9);
  uint32_t crc = storage.GetCrc32();  // flushes the nine pending bytes
  EXPECT_EQ(crc, 0x340BC6D9u);
  EXPECT_EQ(~crc, 0xCBF43926u);
  EXPECT_EQ(storage.Tell(), 9);
  EXPECT_EQ(storage.GetCrc32(), crc);  // disabled now: the same value again
  storage.WriteChar('x');
  EXPECT_EQ(storage.GetCrc32(), crc);  // and no flush or counting
  EXPECT_EQ(storage.Close(), QN_SUCCESS);
  // The 'x' written after the first GetCrc32 is stored like any other byte, giving 9 + 1, though
  // it is missing from the CRC.
  EXPECT_EQ(storage.size, 10);
}

TEST_P(StorageContractTest, ReadAndWriteCrcAgreeWithZlib) {
  // The sizes include a whole block and sizes with a remainder: 4103 leaves 7 bytes after one
  // block, and 20001 leaves 3617 after four. The CRC must carry over correctly from block to
  // block.
  const std::size_t sizes[] = {1, 7, 8, 9, 4096, 4103, 20001};
  for (std::size_t count : sizes) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> data = PatternBytes(count, 7);
    QNStorage& storage = Make();
    ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
    storage.InitCrc32(0xFFFFFFFFu);
    storage.WriteBuffer(data.data(), static_cast<uint16_t>(count));
    EXPECT_EQ(storage.GetCrc32(), ZlibRegister(data));
    ASSERT_EQ(storage.Close(), QN_SUCCESS);

    ASSERT_EQ(storage.Open(), QN_SUCCESS);
    // GetCrc32 ended the counting above, so it has to be started again for the reading pass.
    // Blocks are counted as they are loaded, so reading must reach the end before the value is
    // taken.
    storage.InitCrc32(0xFFFFFFFFu);
    EXPECT_EQ(ReadToEnd(storage).size(), count);
    EXPECT_EQ(storage.GetCrc32(), ZlibRegister(data));
    storage.Close();
  }
}

TEST_P(StorageContractTest, GetCrc32WhileReadingKeepsTheLoadedBlock) {
  std::vector<uint8_t> data = PatternBytes(6000);
  QNStorage& storage = MakeHolding(data);
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  storage.InitCrc32(0xFFFFFFFFu);
  for (int i = 0; i < 3; ++i)
    storage.ReadChar();
  // The register covers the whole block loaded so far.
  std::vector<uint8_t> block(data.begin(), data.begin() + 4096);
  // Three bytes were consumed, but all 4096 loaded ones are counted. While reading, the CRC
  // matches the data a caller has consumed just at block ends and at the end of the data.
  EXPECT_EQ(storage.GetCrc32(), ZlibRegister(block));
  // GetCrc32 flushes pending output but must not do so for a reader: a flush would drop the block
  // and move the offset from 3 to 4096.
  EXPECT_EQ(storage.Tell(), 3);
  EXPECT_EQ(storage.ReadChar(), data[3]);
}

namespace {

// Records each reported offset and passes the call on to the base class, so that the base's own
// handling of progress still takes place.
class CountingMonitor : public QNMonitor {
 public:
  CountingMonitor() : QNMonitor(QN_MONITOR_OBJECT) {}
  std::vector<int32_t> offsets;

 protected:
  void Progress(int32_t offset, QNStorage& storage) override {
    offsets.push_back(offset);
    QNMonitor::Progress(offset, storage);
  }
};

}  // namespace

// Each load reports the offset where its block begins: the bytes consumed
// before it.
TEST_P(StorageContractTest, MonitorHearsOfEveryBufferLoaded) {
  QNStorage& storage = MakeHolding(PatternBytes(10000));
  CountingMonitor monitor;
  storage.monitor = &monitor;
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  ReadToEnd(storage);
  // The third block holds the last 1808 bytes. The attempt to load beyond it finds no data and
  // adds no fourth report.
  EXPECT_EQ(monitor.offsets, (std::vector<int32_t>{0, 4096, 8192}));
  EXPECT_EQ(monitor.objectSize, 10000);
  // The last report carries the start of the last block: 8192 * 100 / 10000 is 81.92, cut to 81.
  // Reading alone therefore does not bring this figure to 100.
  EXPECT_EQ(monitor.percentDone, 81);
  // The fixture deletes the storage in TearDown, after this local monitor is gone. Clearing the
  // pointer keeps the storage from holding a dangling one.
  storage.monitor = nullptr;
}

// Each flush reports the offset where the data written so far ends.
TEST_P(StorageContractTest, MonitorHearsOfEveryBufferFlushed) {
  QNStorage& storage = Make();
  CountingMonitor monitor;
  storage.monitor = &monitor;
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  std::vector<uint8_t> data = PatternBytes(10000);
  storage.WriteBuffer(data.data(), 10000);
  // The last 1808 bytes are still pending until Close flushes them, which makes the report of
  // 10000. The offsets can be compared after that and not before.
  ASSERT_EQ(storage.Close(), QN_SUCCESS);
  EXPECT_EQ(monitor.offsets, (std::vector<int32_t>{4096, 8192, 10000}));
  storage.monitor = nullptr;
}

TEST_P(StorageContractTest, InputGuardOpensOnlyWhatWasClosed) {
  std::vector<uint8_t> data = PatternBytes(100);
  QNStorage& storage = MakeHolding(data);
  {
    QNOpenInputFile guard(storage);
    // wasOpen records what the guard found. With 0 the guard opened the object itself and closes
    // it at the end of the block; with 1 it leaves it open.
    EXPECT_EQ(guard.wasOpen, 0);
    EXPECT_TRUE(storage.IsOpen());
    EXPECT_EQ(storage.ReadChar(), data[0]);
  }
  EXPECT_FALSE(storage.IsOpen());

  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  storage.ReadChar();
  {
    QNOpenInputFile guard(&storage);
    EXPECT_EQ(guard.wasOpen, 1);
    // Reading goes on with the second byte, so the guard neither reopened nor rewound an object
    // that was already open.
    EXPECT_EQ(storage.ReadChar(), data[1]);
  }
  EXPECT_TRUE(storage.IsOpen());
  EXPECT_EQ(storage.Tell(), 2);
}

TEST_P(StorageContractTest, OutputGuardCreatesOnlyWhatWasClosed) {
  QNStorage& storage = MakeHolding(Bytes("old data"));
  {
    QNOpenOutputFile guard(storage);
    EXPECT_EQ(guard.wasOpen, 0);
    EXPECT_TRUE(storage.IsOpen());
    // Creating drops the old contents at once, so an output guard on a closed object destroys its
    // data even if nothing is written afterwards.
    EXPECT_EQ(storage.size, 0);
    storage.WriteBuffer("new", 3);
  }
  EXPECT_FALSE(storage.IsOpen());
  EXPECT_EQ(storage.size, 3);

  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  {
    QNOpenOutputFile guard(storage);
    // Here the guard finds the object open for reading and creates nothing. The "new" read after
    // the block proves that the contents survived.
    EXPECT_EQ(guard.wasOpen, 1);
  }
  EXPECT_TRUE(storage.IsOpen());
  EXPECT_EQ(ReadToEnd(storage), Bytes("new"));
}

TEST_P(StorageContractTest, PairedGuardsCopyAndCloseBoth) {
  std::vector<uint8_t> data = PatternBytes(5000);
  // The two objects need different names: in a kind that stores by name, creating the output would
  // otherwise empty the input.
  QNStorage& input = MakeHolding(data, "in.dat");
  QNStorage& output = Make("out.dat");
  {
    QNOpenFiles guards(input, output);
    // ReadChar gives 0 to 255 for data and a negative value for the end or an error, so this loop
    // stops for both. Code that must tell them apart has to check the status.
    for (int16_t c = input.ReadChar(); c >= 0; c = input.ReadChar())
      output.WriteChar(c);
  }
  // The guards' end also completes the output: after 5000 single bytes, 904 are still pending past
  // the first block and reach the object when it is closed.
  EXPECT_FALSE(input.IsOpen());
  EXPECT_FALSE(output.IsOpen());
  ASSERT_EQ(output.Open(), QN_SUCCESS);
  EXPECT_EQ(ReadToEnd(output), data);
}

TEST_P(StorageContractTest, GuardOnAFailingObjectLeavesItsStatus) {
  QNStorage& storage = Make();
  storage.status.SetError(QN_INTERNAL_ERROR, "set by the test");
  {
    QNOpenInputFile guard(storage);
    // A guard gives no result of its own when opening fails. Code using one has to check the
    // status or IsOpen before relying on the object.
    EXPECT_FALSE(storage.IsOpen());
  }
  EXPECT_EQ(storage.status.GetStatusCode(), QN_INTERNAL_ERROR);
}

TEST_P(StorageContractTest, IntegersHaveTheirFixedByteOrder) {
  // The Pk calls write the low byte first, the Kw calls the high byte first. A string is a 16-bit
  // length, high byte first, followed by its characters without a NUL; a null pointer is written
  // like an empty string.
  struct Case {
    const char* label;
    int16_t (*write)(QNStorage&);
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"PkShort", [](QNStorage& s) { return s.WritePkShort(0x1234); }, {0x34, 0x12}},
      {"KwShort", [](QNStorage& s) { return s.WriteKwShort(0x1234); }, {0x12, 0x34}},
      {"PkLong", [](QNStorage& s) { return s.WritePkLong(0x12345678); }, {0x78, 0x56, 0x34, 0x12}},
      {"KwLong", [](QNStorage& s) { return s.WriteKwLong(0x12345678); }, {0x12, 0x34, 0x56, 0x78}},
      {"PkShort high bit",
       [](QNStorage& s) { return s.WritePkShort(static_cast<int16_t>(0xFFFE)); },
       {0xFE, 0xFF}},
      {"KwLong high bit",
       [](QNStorage& s) { return s.WriteKwLong(static_cast<int32_t>(0xCBF43926u)); },
       {0xCB, 0xF4, 0x39, 0x26}},
      {"String", [](QNStorage& s) { return s.WriteString("ABC"); }, {0x00, 0x03, 'A', 'B', 'C'}},
      {"Empty string", [](QNStorage& s) { return s.WriteString(""); }, {0x00, 0x00}},
      {"Null string", [](QNStorage& s) { return s.WriteString(nullptr); }, {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QNStorage& storage = Make();
    ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
    EXPECT_EQ(c.write(storage), QN_SUCCESS);
    ASSERT_EQ(storage.Close(), QN_SUCCESS);
    ASSERT_EQ(storage.Open(), QN_SUCCESS);
    EXPECT_EQ(ReadToEnd(storage), c.bytes);
  }
}

TEST_P(StorageContractTest, IntegersReadBackThroughTheirOwnFamily) {
  QNStorage& storage = Make();
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  storage.WritePkShort(-2);
  storage.WritePkLong(0x12345678);
  storage.WriteKwShort(0x1234);
  storage.WriteKwLong(INT32_MIN);
  ASSERT_EQ(storage.Close(), QN_SUCCESS);
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  int16_t s1 = 0, s2 = 0;
  int32_t l1 = 0, l2 = 0;
  // Nothing in the data marks the type or byte order of a value, so the reads must use the same
  // calls in the same order as the writes.
  EXPECT_EQ(storage.ReadPkShort(s1), QN_SUCCESS);
  EXPECT_EQ(storage.ReadPkLong(l1), QN_SUCCESS);
  EXPECT_EQ(storage.ReadKwShort(s2), QN_SUCCESS);
  EXPECT_EQ(storage.ReadKwLong(l2), QN_SUCCESS);
  EXPECT_EQ(s1, -2);
  EXPECT_EQ(l1, 0x12345678);
  EXPECT_EQ(s2, 0x1234);
  EXPECT_EQ(l2, INT32_MIN);
  // At the end of the data every read delivers all ones and no error.
  EXPECT_EQ(storage.ReadPkLong(l1), QN_SUCCESS);
  // A stored -1 gives the same value and the same result as missing data. A caller who must tell
  // them apart has to compare the offset with the size.
  EXPECT_EQ(l1, -1);
  EXPECT_EQ(storage.ReadKwShort(s1), QN_SUCCESS);
  EXPECT_EQ(s1, -1);
}

TEST_P(StorageContractTest, StringsRoundTripUnderTheNamesPolicy) {
  QNStorage& storage = Make();
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  storage.WriteString("ABC");
  storage.WriteString("");
  std::string longText(3000, 'q');
  storage.WriteString(longText.c_str());
  storage.WriteBuffer("xyz", 3);
  ASSERT_EQ(storage.Close(), QN_SUCCESS);

  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  QNName lower("before", QN_LOWER);
  EXPECT_EQ(storage.ReadString(lower), QN_SUCCESS);
  EXPECT_STREQ(lower.GetSafeName(), "abc");
  // Reading into a name replaces its text under its case policy, here to lower case, and keeps the
  // previous text as the old name.
  EXPECT_STREQ(lower.GetSafeOldName(), "before");
  QNName mixed("", QN_MIXED);
  EXPECT_EQ(storage.ReadString(mixed), QN_SUCCESS);
  EXPECT_STREQ(mixed.GetSafeName(), "");
  EXPECT_EQ(storage.ReadString(mixed), QN_SUCCESS);
  EXPECT_EQ(mixed.GetSafeName(), longText);
  // With an explicit length no length record is expected. This takes 'x' and 'y', the zero length
  // after it consumes nothing, and so 'z' is left for the read of 100.
  EXPECT_EQ(storage.ReadString(mixed, 2), QN_SUCCESS);  // an explicit length
  EXPECT_STREQ(mixed.GetSafeName(), "xy");
  EXPECT_EQ(storage.ReadString(mixed, 0), QN_SUCCESS);
  EXPECT_STREQ(mixed.GetSafeName(), "");
  // Fewer bytes than asked for: the rest reads as NULs, without an error.
  EXPECT_EQ(storage.ReadString(mixed, 100), QN_SUCCESS);
  EXPECT_STREQ(mixed.GetSafeName(), "z");
  // A length prefix cannot be read at the end of the data.
  EXPECT_EQ(storage.ReadString(mixed), QN_READ_ERROR);
  EXPECT_NE(std::string(storage.status.GetStatusDetail())
                .find("Error reading string lengthin ReadString() for object "),
            std::string::npos);
}

TEST_P(StorageContractTest, NulInsideAStringEndsTheText) {
  QNStorage& storage = Make();
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  storage.WriteBuffer("ab\0cd", 5);
  ASSERT_EQ(storage.Close(), QN_SUCCESS);
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  QNName text;
  EXPECT_EQ(storage.ReadString(text, 5), QN_SUCCESS);
  EXPECT_STREQ(text.GetSafeName(), "ab");
  // All five bytes are consumed although the text shows two, so the offset follows the requested
  // length and not the visible one.
  EXPECT_EQ(storage.Tell(), 5);
}

TEST_P(StorageContractTest, OverlongStringIsRefusedAndNothingWritten) {
  QNStorage& storage = Make();
  ASSERT_EQ(storage.Create(-1), QN_SUCCESS);
  // As a 16-bit length 65535 is 0xFFFF, the same bits that a read at the end of the data delivers,
  // so it could not be told from a missing record.
  std::string text(65535, 'a');
  EXPECT_EQ(storage.WriteString(text.c_str()), QN_ILLEGAL_PARAMETER);
  EXPECT_EQ(storage.Tell(), 0);
  storage.status.SetError(QN_SUCCESS);
  text.resize(300);
  EXPECT_EQ(storage.WriteString(text.c_str()), QN_SUCCESS);
  // Two bytes of length and 300 of text. The refused string left neither a length record nor part
  // of its text before them.
  EXPECT_EQ(storage.Tell(), 302);
}

TEST_P(StorageContractTest, CloneGivesAClosedObjectOfTheSameKind) {
  QNStorage& prototype = MakeHolding(Bytes("prototype"), "proto.dat");
  // A clone is made for the prototype's own kind or for any kind. A request for another kind
  // yields null and not an object of the wrong class.
  struct Case {
    QNStorageType type;
    bool served;
  } cases[] = {
      {QN_STORAGE_ANY, true},
      {prototype.storageType, true},
      {prototype.storageType == QN_STORAGE_FILE ? QN_STORAGE_MEMORY : QN_STORAGE_FILE, false},
      {static_cast<QNStorageType>(7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    QNStorage* clone = prototype.Clone("clone.dat", c.type);
    EXPECT_EQ(clone != nullptr, c.served);
    if (!clone) continue;
    // The caller owns a clone. Adding it to the fixture's list has it deleted after the test along
    // with the objects from Make.
    made.push_back(clone);
    EXPECT_EQ(clone->storageType, prototype.storageType);
    EXPECT_EQ(clone->bufferSize, QNStorage::kDefaultBufferSize);
    EXPECT_STREQ(clone->name.GetSafeName(), "clone.dat");
    EXPECT_EQ(clone->name.GetCasePolicy(), QN_MIXED);
    EXPECT_FALSE(clone->IsOpen());
    // The clone takes over the kind but neither name, contents nor size: the prototype holds 9
    // bytes, while the clone's size is -1 until it is created or opened.
    EXPECT_EQ(clone->size, -1);
  }
}

TEST_P(StorageContractTest, TruncateCutsAfterTheNewEnd) {
  std::vector<uint8_t> data = PatternBytes(9000);
  QNStorage& storage = MakeHolding(data);
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  ASSERT_EQ(storage.Seek(5000), QN_SUCCESS);
  storage.WriteBuffer("END", 3);
  // The three bytes are still pending when the cut is requested. They must be written first, or
  // the object would end at 5003 with old data in the last three places.
  EXPECT_EQ(storage.Truncate(storage.Tell()), QN_SUCCESS);
  EXPECT_EQ(storage.size, 5003);
  EXPECT_EQ(storage.Tell(), 5003);
  EXPECT_EQ(storage.ReadChar(), QN_END_OF_FILE);
  ASSERT_EQ(storage.Close(), QN_SUCCESS);
  EXPECT_EQ(storage.size, 5003);

  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  std::vector<uint8_t> expected(data.begin(), data.begin() + 5000);
  expected.insert(expected.end(), {'E', 'N', 'D'});
  EXPECT_EQ(ReadToEnd(storage), expected);
}

// The flush before the cut drops the rest of a loaded block; the reader
// must still go on where it was, not at the end of that block.
TEST_P(StorageContractTest, TruncateKeepsTheOffsetOfAReader) {
  std::vector<uint8_t> data = PatternBytes(9000);
  QNStorage& storage = MakeHolding(data);
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  for (int i = 0; i < 3; ++i)
    storage.ReadChar();
  EXPECT_EQ(storage.Truncate(5000), QN_SUCCESS);
  EXPECT_EQ(storage.Tell(), 3);
  EXPECT_EQ(storage.ReadChar(), data[3]);
  // Offset 4999 holds the last byte kept by the cut at 5000, and the read after it must report the
  // end although bytes up to 9000 existed before.
  ASSERT_EQ(storage.Seek(4999), QN_SUCCESS);
  EXPECT_EQ(storage.ReadChar(), data[4999]);
  EXPECT_EQ(storage.ReadChar(), QN_END_OF_FILE);
  ASSERT_EQ(storage.Close(), QN_SUCCESS);
  EXPECT_EQ(storage.size, 5000);
}

TEST_P(StorageContractTest, TruncateRefusesWhatItCannotCut) {
  QNStorage& storage = MakeHolding(PatternBytes(100));
  EXPECT_EQ(storage.Truncate(0), QN_LOGIC_ERROR);
  storage.status.SetError(QN_SUCCESS);
  ASSERT_EQ(storage.Open(), QN_SUCCESS);
  EXPECT_EQ(storage.Truncate(-1), QN_ILLEGAL_PARAMETER);
  storage.status.SetError(QN_SUCCESS);
  // Truncate can shorten an object but not extend it: 101 is one more than the 100 bytes held. The
  // status is cleared between the attempts so that each result is the call's own.
  EXPECT_EQ(storage.Truncate(101), QN_ILLEGAL_PARAMETER);
  storage.status.SetError(QN_SUCCESS);
  ASSERT_EQ(storage.Seek(60), QN_SUCCESS);
  EXPECT_EQ(storage.Truncate(0), QN_SUCCESS);
  EXPECT_EQ(storage.Tell(), 0);  // an offset beyond the cut moves back to it
  ASSERT_EQ(storage.Close(), QN_SUCCESS);
  EXPECT_EQ(storage.size, 0);
}

}  // namespace
