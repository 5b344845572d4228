// Flat engine, toolkit and monitor functions: default settings, the deflate
// option as level, what copy engines answer, running engines on memory
// objects, and the engines' statuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "archive/zip_format.h"
#include "flat/flat_helpers.h"
#include "quarnelite/deflate.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/flat.h"
#include "quarnelite/memory.h"
#include "quarnelite/monitor.h"
#include "quarnelite/toolkit.h"

namespace {

using flattest::BytesOf;
using flattest::CentralField;
using flattest::MemoryOver;
using flattest::Take;
namespace zip = qn::zip;

// The three deflate settings, in the order in which the engine, toolkit and list makers take them.
// The same type holds both the arguments given and the values expected from them.
struct Settings {
  int16_t level;
  int16_t windowBits;
  int16_t memoryLevel;
};

// The order of the checks matters: the downcast is valid only for a deflate engine, so null and
// the type code are ruled out first. A failed ASSERT leaves only this helper, and the calling test
// goes on to its next step.
void ExpectSettings(const QNCompressor* compressor, Settings expected) {
  ASSERT_NE(compressor, nullptr);
  ASSERT_EQ(compressor->GetCompressionType(), QN_COMPRESSION_DEFLATE);
  const QNPkCompressor& deflate = *static_cast<const QNPkCompressor*>(compressor);
  EXPECT_EQ(deflate.GetLevel(), expected.level);
  EXPECT_EQ(deflate.GetWindowBits(), expected.windowBits);
  EXPECT_EQ(deflate.GetMemoryLevel(), expected.memoryLevel);
}

// -2 asks for each default on its own, alike for the engine, the toolkit and
// the list makers.
TEST(FlatEngineTest, MinusTwoAsksForEachDefault) {
  // Each -2 is replaced independently of its neighbours: level becomes 6, window bits 15 and
  // memory level 8. So {1, -2, 9} gives {1, 15, 9}, keeping the two explicit values. The row {6,
  // 15, 8} shows that spelling the defaults out gives the same engine.
  const struct {
    Settings given;
    Settings made;
  } kCases[] = {{{-2, -2, -2}, {6, 15, 8}}, {{6, 15, 8}, {6, 15, 8}},
                {{1, -2, 9}, {1, 15, 9}},  {{-2, 10, -2}, {6, 10, 8}},
                {{9, 12, -2}, {9, 12, 8}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.given.level << " " << c.given.windowBits << " "
                                    << c.given.memoryLevel);
    QNCompressorHandle engine =
        NewQNPkCompressor(c.given.level, c.given.windowBits, c.given.memoryLevel);
    ExpectSettings(engine, c.made);
    DeleteQNCompressor(engine);

    QNToolKitHandle toolkit =
        NewQNPkCompressFileTools(c.given.level, c.given.windowBits, c.given.memoryLevel);
    // The created engine belongs to the caller, hence the unique_ptr. It is still alive when the
    // toolkit is deleted below, so it must not depend on the toolkit that made it. ANY names no
    // method, and ExpectSettings then requires the answer to be deflate.
    std::unique_ptr<QNCompressor> fromToolkit(toolkit->CreateCompressor(QN_COMPRESSION_ANY));
    ExpectSettings(fromToolkit.get(), c.made);
    DeleteQNToolKit(toolkit);

    QNEntryListHandle list = NewQNListPkCompressFileTools(nullptr, c.given.level,
                                                          c.given.windowBits, c.given.memoryLevel);
    // The list carries its toolkit as a member, so the settings are checked through an engine made
    // by that member, just as for the separate toolkit.
    std::unique_ptr<QNCompressor> fromList(list->toolkit.CreateCompressor(QN_COMPRESSION_ANY));
    ExpectSettings(fromList.get(), c.made);
    DeleteQNEntryList(list);
  }
}

// A compressing toolkit holds no decompressors and the other way round, while both hold one
// storage object. The counts would show a prototype added twice or to the wrong side.
TEST(FlatEngineTest, ReadyMadeToolkitsHoldTheirPrototypes) {
  QNToolKitHandle compress = NewQNPkCompressFileTools(-2, -2, -2);
  EXPECT_EQ(compress->CompressorCount(), 2);
  EXPECT_EQ(compress->DecompressorCount(), 0);
  EXPECT_EQ(compress->StorageObjectCount(), 1);
  DeleteQNToolKit(compress);
  QNToolKitHandle decompress = NewQNPkDecompressFileTools();
  EXPECT_EQ(decompress->CompressorCount(), 0);
  EXPECT_EQ(decompress->DecompressorCount(), 2);
  EXPECT_EQ(decompress->StorageObjectCount(), 1);
  // Being counted is not enough: the toolkit must also find the deflate prototype by its type code
  // and make an engine from it.
  std::unique_ptr<QNDecompressor> inflate(decompress->CreateDecompressor(QN_COMPRESSION_DEFLATE));
  EXPECT_NE(inflate, nullptr);
  DeleteQNToolKit(decompress);
  // A null handle must be accepted and do nothing, so callers can delete without testing first.
  DeleteQNToolKit(nullptr);
}

TEST(FlatEngineTest, LevelIsTheDeflateOptionPlusOne) {
  // The answer is the option, 0 to 2, plus one, which leaves 0 free for engines that have no
  // option. Level 9 sets option 1 and answers 2, level 1 sets option 2 and answers 3, and the
  // other levels listed set option 0 and answer 1.
  const struct {
    int16_t level;
    int16_t answer;
  } kCases[] = {{9, 2}, {1, 3}, {2, 1}, {5, 1}, {6, 1}, {8, 1}, {0, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    QNCompressorHandle engine = NewQNPkCompressor(c.level, -2, -2);
    EXPECT_EQ(QNPkCompressorLevel(engine), c.answer);
    DeleteQNCompressor(engine);
  }
  // A new decompressor has not seen an entry's flags yet, so it starts with option 0 and answers
  // 1.
  QNDecompressorHandle inflate = NewQNPkDecompressor();
  EXPECT_EQ(QNPkDecompressorLevel(inflate), 1);
  DeleteQNDecompressor(inflate);
}

// Compresses `data` as the one entry of a new memory archive and returns the
// archive's bytes.
std::string ArchiveWith(QNCompressorHandle compressor, std::string& data) {
  QNEntryListHandle list = NewQNEntryList(nullptr, nullptr);
  // The entry takes over the engine and the memory object, and deleting the list deletes them.
  // Callers must therefore not delete or use the compressor after this function.
  NewQNEntry(list, MemoryOver(data, "data.txt"), compressor, nullptr);
  QNMemory output("ARCHIVE.ZIP");
  QNArchiveHandle archive = NewQNPkArchiveFromStorage(&output);
  // Create answers the number of entries written, here 1, and not a status code.
  EXPECT_EQ(QNArchiveCreate(archive, list), 1) << QNArchiveGetStatusDetail(archive);
  // The archive only borrows the output, which is a local object. It is deleted while the output
  // still exists, and the bytes are read afterwards.
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
  return BytesOf(output);
}

// The option set is the value itself; it shows in the central header's
// flags, and a reader makes a decompressor of the same option from them.
TEST(FlatEngineTest, SetLevelSetsTheOptionThatTheDirectoryCarries) {
  std::string data(5000, 'q');
  QNCompressorHandle engine = NewQNPkCompressor(-2, -2, -2);
  // SetLevel takes the bare option while Level answers option plus one, so 2 goes in and 3 comes
  // out. Passing the answer of Level back to SetLevel would raise the option by one.
  QNPkCompressorSetLevel(engine, 2);
  EXPECT_EQ(QNPkCompressorLevel(engine), 3);
  std::string bytes = ArchiveWith(engine, data);
  // The ZIP format keeps the deflate option in bits 1 and 2 of the flags, so option 2 appears as 2
  // << 1 = 4. The exact comparison also requires the other flag bits to be zero.
  EXPECT_EQ(CentralField(bytes, 0, zip::kCentralFlags, 2), 4u);
  EXPECT_EQ(CentralField(bytes, 0, zip::kCentralMethod, 2), 8u);

  // The reader borrows this object too, so it has to outlive the reader, which is deleted at the
  // end of the test.
  std::unique_ptr<QNMemory> input(MemoryOver(bytes));
  QNArchiveHandle reader = NewQNPkArchiveFromStorage(input.get());
  QNEntryListHandle list = NewQNListPkDecompressFileTools(nullptr);
  ASSERT_EQ(QNArchiveReadDirectory(reader, list), QN_SUCCESS);
  QNDecompressorHandle inflate = QNEntryGetDecompressor(QNEntryListGetFirstEntry(list));
  EXPECT_EQ(QNDecompressorGetTypeCode(inflate), QN_COMPRESSION_DEFLATE);
  // The way back: flags 4 hold option 2, and the decompressor answers 2 + 1 = 3. The engine
  // belongs to the entry and goes with the list.
  EXPECT_EQ(QNPkDecompressorLevel(inflate), 3);
  DeleteQNEntryList(list);
  DeleteQNArchive(reader);
}

// A copy engine has no deflate option: Level answers 0 and SetLevel writes
// nothing (a write would land beyond the object, which the sanitizer build
// reports), and its entries stay stored.
TEST(FlatEngineTest, CopyEnginesHaveNoLevel) {
  std::string data = "copied as it is";
  QNCompressorHandle copy = NewQNCopyCompressor();
  EXPECT_EQ(QNPkCompressorLevel(copy), 0);
  // The second answer of 0 shows that the call left the copy engine as it was. The engine is used
  // for a real archive next, where method and flags must both be 0.
  QNPkCompressorSetLevel(copy, 3);
  EXPECT_EQ(QNPkCompressorLevel(copy), 0);
  const std::string bytes = ArchiveWith(copy, data);
  EXPECT_EQ(CentralField(bytes, 0, zip::kCentralMethod, 2), 0u);
  EXPECT_EQ(CentralField(bytes, 0, zip::kCentralFlags, 2), 0u);

  QNDecompressorHandle copyOut = NewQNCopyDecompressor();
  EXPECT_EQ(QNPkDecompressorLevel(copyOut), 0);
  DeleteQNDecompressor(copyOut);
}

TEST(FlatEngineTest, TypeCodesAndTexts) {
  // The engines are made in the table's initializer and deleted at the end of their own pass
  // through the loop, so the handles in the table must not be used after it.
  const struct {
    QNCompressorHandle compressor;
    int16_t code;
    // The text of a deflate compressor follows its level while the type code stays 108: default
    // level 6 gives "Deflate Normal" and level 1 gives "Deflate Fast".
    const char* text;
  } kCompressors[] = {{NewQNCopyCompressor(), 0, "Binary copy"},
                      {NewQNPkCompressor(-2, -2, -2), 108, "Deflate Normal"},
                      {NewQNPkCompressor(1, -2, -2), 108, "Deflate Fast"}};
  for (const auto& c : kCompressors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QNCompressorGetTypeCode(c.compressor), c.code);
    EXPECT_STREQ(QNCompressorGetTypeString(c.compressor), c.text);
    EXPECT_EQ(Take(QNCompressorGetTypeStringVB(c.compressor)), c.text);
    DeleteQNCompressor(c.compressor);
  }
  const struct {
    QNDecompressorHandle decompressor;
    int16_t code;
    const char* text;
  } kDecompressors[] = {{NewQNCopyDecompressor(), 0, "Binary copy"},
                        {NewQNPkDecompressor(), 108, "Inflate"}};
  for (const auto& c : kDecompressors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QNDecompressorGetTypeCode(c.decompressor), c.code);
    EXPECT_STREQ(QNDecompressorGetTypeString(c.decompressor), c.text);
    EXPECT_EQ(Take(QNDecompressorGetTypeStringVB(c.decompressor)), c.text);
    DeleteQNDecompressor(c.decompressor);
  }
}

TEST(FlatEngineTest, CompressAndDecompressBetweenMemoryObjects) {
  std::string data;
  // Steps of 7 through 26 letters give a, h, o, v, c and so on. As 7 and 26 share no factor, the
  // text uses every letter and repeats after 26 characters, which lets deflate shrink it.
  for (int i = 0; i < 3000; ++i)
    data += static_cast<char>('a' + (i * 7) % 26);
  std::unique_ptr<QNMemory> plain(MemoryOver(data, "plain"));
  QNMemory packed("packed");
  QNCompressorHandle compressor = NewQNPkCompressor(9, -2, -2);
  ASSERT_EQ(QNCompress(compressor, plain.get(), &packed), QN_SUCCESS);
  std::string packedBytes = BytesOf(packed);
  EXPECT_LT(packedBytes.size(), data.size());

  std::unique_ptr<QNMemory> packedInput(MemoryOver(packedBytes, "packed"));
  QNMemory unpacked("unpacked");
  QNDecompressorHandle decompressor = NewQNPkDecompressor();
  // The last argument is the length of the compressed data, taken from what the first run really
  // wrote.
  ASSERT_EQ(QNDecompress(decompressor, packedInput.get(), &unpacked,
                         static_cast<int32_t>(packedBytes.size())),
            QN_SUCCESS);
  EXPECT_EQ(BytesOf(unpacked), data);
  // These engines were never given to an entry, so the test has to delete them itself.
  DeleteQNCompressor(compressor);
  DeleteQNDecompressor(decompressor);
}

// Both engine families carry the seven status functions; one body checks
// either through its functions.
template <class Handle>
struct StatusFunctions {
  void (*clear)(Handle);
  int16_t (*set)(Handle, int16_t, const char*);
  int16_t (*code)(Handle);
  // The table is filled by position. This member and `detail` have the same type, as do the two VB
  // members, so swapping them would compile and only the checks would notice.
  const char* (*string)(Handle);
  QNHostString (*stringVB)(Handle);
  const char* (*detail)(Handle);
  QNHostString (*detailVB)(Handle);
};

// Expects an engine whose last run has just failed to open its input, with `failure` being what
// that run returned. The order is fixed: the recorded error is read first, then cleared, then
// replaced by one set by hand.
template <class Handle>
void ExpectStatusFunctions(Handle engine, int16_t failure, const StatusFunctions<Handle>& f) {
  EXPECT_EQ(f.code(engine), QN_CANT_OPEN_FILE);
  EXPECT_EQ(failure, QN_CANT_OPEN_FILE);
  EXPECT_STREQ(f.string(engine), "Can't open file");
  EXPECT_EQ(Take(f.stringVB(engine)), "Can't open file");
  // Copied into a string, so the later comparison does not rest on a pointer into the engine's
  // status.
  const std::string detail = f.detail(engine);
  EXPECT_NE(detail.find("blockless"), std::string::npos) << detail;
  EXPECT_EQ(Take(f.detailVB(engine)), detail);
  f.clear(engine);
  EXPECT_EQ(f.code(engine), QN_SUCCESS);
  // The percent signs must come back unchanged: the detail is plain text and must not be treated
  // as a format string.
  EXPECT_EQ(f.set(engine, QN_WRITE_ERROR, "100% %s"), QN_WRITE_ERROR);
  EXPECT_EQ(f.code(engine), QN_WRITE_ERROR);
  EXPECT_STREQ(f.detail(engine), "100% %s");
}

// An input without a block cannot be opened: the engine takes its error.
TEST(FlatEngineTest, EnginesKeepTheErrorOfTheirLastRun) {
  QNMemory blockless("blockless");
  QNMemory output("output");
  QNCompressorHandle compressor = NewQNPkCompressor(-2, -2, -2);
  const int16_t compressed = QNCompress(compressor, &blockless, &output);
  ExpectStatusFunctions<QNCompressorHandle>(
      compressor, compressed,
      {QNCompressorClearError, QNCompressorSetError, QNCompressorGetStatusCode,
       QNCompressorGetStatusString, QNCompressorGetStatusStringVB, QNCompressorGetStatusDetail,
       QNCompressorGetStatusDetailVB});
  DeleteQNCompressor(compressor);

  // The input is shared by both runs, so its status is reset first. The second engine then has to
  // meet the error itself.
  blockless.status.SetError(QN_SUCCESS);
  QNDecompressorHandle decompressor = NewQNCopyDecompressor();
  const int16_t decompressed = QNDecompress(decompressor, &blockless, &output, -1);
  ExpectStatusFunctions<QNDecompressorHandle>(
      decompressor, decompressed,
      {QNDecompressorClearError, QNDecompressorSetError, QNDecompressorGetStatusCode,
       QNDecompressorGetStatusString, QNDecompressorGetStatusStringVB,
       QNDecompressorGetStatusDetail, QNDecompressorGetStatusDetailVB});
  DeleteQNDecompressor(decompressor);
}

// A simple monitor on no windows is a job monitor: a job run with it
// computes the job's size.
TEST(FlatMonitorTest, SimpleMonitorsAreJobMonitors) {
  QNMonitorHandle monitor = NewQNSimpleMonitor(nullptr, nullptr, nullptr);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor->monitorType, QN_MONITOR_JOB);
  std::string first(1200, 'a');
  std::string second(800, 'b');
  QNEntryListHandle list = NewQNEntryList(monitor, nullptr);
  NewQNEntry(list, MemoryOver(first, "first"), NewQNPkCompressor(-2, -2, -2), nullptr);
  NewQNEntry(list, MemoryOver(second, "second"), NewQNCopyCompressor(), nullptr);
  QNMemory output("ARCHIVE.ZIP");
  QNArchiveHandle archive = NewQNPkArchiveFromStorage(&output);
  EXPECT_EQ(QNArchiveCreate(archive, list), 2) << QNArchiveGetStatusDetail(archive);
  // The job size counts the data before compression: 1200 + 800 = 2000, although the first entry
  // is deflated.
  EXPECT_EQ(monitor->jobSize, 2000);
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
  // The list does not own the monitor it was given, so the monitor is deleted separately, and only
  // after the list that was made with it.
  DeleteQNMonitor(monitor);
  DeleteQNMonitor(nullptr);
}

}  // namespace
