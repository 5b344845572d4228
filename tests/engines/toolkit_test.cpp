// Toolkits: search orders, the nine ways of joining prototypes, copying, and
// prototypes that cannot be cloned.
#include <gtest/gtest.h>

#include <memory>

#include "engines/test_storage.h"
#include "foundation/allocator.h"
#include "quarnelite/deflate.h"
#include "quarnelite/memory.h"
#include "quarnelite/toolkit.h"

namespace {

using enginetest::TestStorage;

// What a made object is, in a word.
const char* KindOf(const QNEngine* engine) {
  // Without this test a null pointer would fail each cast below and read as "other", so a request
  // that nothing answers could not be told from an unknown class.
  if (!engine) return "null";
  if (dynamic_cast<const QNCopyCompressor*>(engine)) return "copy";
  if (dynamic_cast<const QNCopyDecompressor*>(engine)) return "copy";
  if (dynamic_cast<const QNPkCompressor*>(engine)) return "deflate";
  if (dynamic_cast<const QNPkDecompressor*>(engine)) return "inflate";
  return "other";
}

// The factory hands over a new object that the caller must delete; the unique_ptr does so on
// return. The word outlives the object because KindOf returns string literals.
std::string MadeCompressor(const QNToolKit& kit, int16_t type) {
  std::unique_ptr<QNCompressor> made(kit.CreateCompressor(type));
  return KindOf(made.get());
}

std::string MadeDecompressor(const QNToolKit& kit, int16_t type) {
  std::unique_ptr<QNDecompressor> made(kit.CreateDecompressor(type));
  return KindOf(made.get());
}

std::string MadeStorage(const QNToolKit& kit, int16_t type) {
  std::unique_ptr<QNStorage> made(kit.CreateStorageObject("A.TXT", type));
  if (!made) return "null";
  // The class is tested, not the storage type: TestStorage gives QN_STORAGE_MEMORY to its base, so
  // the type alone could not separate it from QNMemory.
  if (dynamic_cast<QNMemory*>(made.get())) return "memory";
  if (dynamic_cast<TestStorage*>(made.get())) return "test";
  return "other";
}

// A compressor prototype that never clones, as one whose allocation fails.
class UnclonableCompressor : public QNCompressor {
 public:
  UnclonableCompressor() : QNCompressor(QN_COMPRESSION_COPY, "Unclonable") {}
  QNCompressor* Clone(int16_t) const override { return nullptr; }
  int16_t Compress(QNStorage&, QNStorage&) override { return QN_SUCCESS; }
};

TEST(ToolKitTest, EmptyToolKitMakesNothing) {
  QNToolKit kit;
  // The same number is put to all three factories, so with no prototypes none of these types may
  // lead to an object.
  for (int16_t type : {-1, 0, 1, 100, 108}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(MadeCompressor(kit, type), "null");
    EXPECT_EQ(MadeDecompressor(kit, type), "null");
    EXPECT_EQ(MadeStorage(kit, type), "null");
  }
  EXPECT_EQ(kit.CompressorCount(), 0);
}

TEST(ToolKitTest, FirstPrototypeThatAnswersWins) {
  QNCopyCompressor copy;
  QNPkCompressor deflate(6, 15, 8);
  // Both kits hold the same two prototypes in opposite order. A row whose columns differ shows the
  // order deciding, as QN_COMPRESSION_ANY does with "copy" against "deflate"; a row whose columns
  // agree shows one prototype answering wherever it stands. For 99 neither answers, and the first
  // prototype is no fallback.
  QNToolKit copyFirst = copy + deflate;
  QNToolKit deflateFirst = deflate + copy;
  struct Case {
    int16_t type;
    const char* copyFirst;
    const char* deflateFirst;
  } cases[] = {
      {QN_COMPRESSION_ANY, "copy", "deflate"},
      {QN_COMPRESSION_COPY, "copy", "copy"},
      {QN_COMPRESSION_STORED, "copy", "copy"},
      {QN_COMPRESSION_DEFLATE, "deflate", "deflate"},
      {QN_COMPRESSION_DEFLATE_FAST, "deflate", "deflate"},
      {99, "null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(MadeCompressor(copyFirst, c.type), c.copyFirst);
    EXPECT_EQ(MadeCompressor(deflateFirst, c.type), c.deflateFirst);
  }
  // Compressor prototypes do not stand in for decompressors, even when the request accepts any
  // type.
  EXPECT_EQ(MadeDecompressor(copyFirst, QN_COMPRESSION_ANY), "null");
}

TEST(ToolKitTest, PrototypesKeepTheirSettingsButNotTheirOption) {
  QNPkCompressor deflate(9, 14, 7);
  // This option must not reach the clones. It follows the type asked for instead: below,
  // QN_COMPRESSION_DEFLATE_MAXIMUM gives 1 and QN_COMPRESSION_ANY gives 0, while level 9, window
  // 14 and memory level 7 carry over.
  deflate.deflateOption = 3;
  QNToolKit kit(deflate);
  std::unique_ptr<QNCompressor> made(kit.CreateCompressor(QN_COMPRESSION_DEFLATE_MAXIMUM));
  auto* made_deflate = dynamic_cast<QNPkCompressor*>(made.get());
  ASSERT_NE(made_deflate, nullptr);
  EXPECT_EQ(made_deflate->GetLevel(), 9);
  EXPECT_EQ(made_deflate->GetWindowBits(), 14);
  EXPECT_EQ(made_deflate->GetMemoryLevel(), 7);
  EXPECT_EQ(made_deflate->deflateOption, 1);
  std::unique_ptr<QNCompressor> any(kit.CreateCompressor(QN_COMPRESSION_ANY));
  // The unchecked cast holds because the kit's one prototype is a QNPkCompressor.
  EXPECT_EQ(static_cast<QNPkCompressor*>(any.get())->deflateOption, 0);
}

TEST(ToolKitTest, StoragePrototypesAnswerTheirType) {
  QNMemory memory("PROTO.DAT");
  QNToolKit kit(memory);
  EXPECT_EQ(MadeStorage(kit, QN_STORAGE_ANY), "memory");
  EXPECT_EQ(MadeStorage(kit, QN_STORAGE_MEMORY), "memory");
  EXPECT_EQ(MadeStorage(kit, QN_STORAGE_FILE), "null");
  std::unique_ptr<QNStorage> made(kit.CreateStorageObject("A.TXT", QN_STORAGE_MEMORY));
  ASSERT_NE(made, nullptr);
  // The made storage bears the name passed to the factory, not the prototype's "PROTO.DAT", and it
  // comes closed, so the caller has to open or create it.
  EXPECT_STREQ(made->name.GetSafeName(), "A.TXT");
  EXPECT_FALSE(made->IsOpen());
}

// Only the rows that join two of a kind can show the order: deflate + copy counts 2, 0, 0 and must
// answer any type with "deflate", where the reverse would give "copy". In the mixed rows the
// counts show that both operands were taken.
TEST(ToolKitTest, NineJoinsPutTheLeftOperandFirst) {
  QNCopyCompressor copy;
  QNPkCompressor deflate(6, 15, 8);
  QNCopyDecompressor uncopy;
  QNPkDecompressor inflate;
  QNMemory memory("M");
  TestStorage test;
  struct Case {
    const char* label;
    QNToolKit kit;
    int16_t compressors, decompressors, storages;
    const char* firstCompressor;
    const char* firstDecompressor;
    const char* firstStorage;
  } cases[] = {
      {"compressor + compressor", deflate + copy, 2, 0, 0, "deflate", "null", "null"},
      {"compressor + decompressor", deflate + uncopy, 1, 1, 0, "deflate", "copy", "null"},
      {"compressor + storage", copy + memory, 1, 0, 1, "copy", "null", "memory"},
      {"decompressor + compressor", inflate + copy, 1, 1, 0, "copy", "inflate", "null"},
      {"decompressor + decompressor", uncopy + inflate, 0, 2, 0, "null", "copy", "null"},
      {"decompressor + storage", inflate + test, 0, 1, 1, "null", "inflate", "test"},
      {"storage + compressor", memory + deflate, 1, 0, 1, "deflate", "null", "memory"},
      {"storage + decompressor", test + uncopy, 0, 1, 1, "null", "copy", "test"},
      {"storage + storage", test + memory, 0, 0, 2, "null", "null", "test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.kit.CompressorCount(), c.compressors);
    EXPECT_EQ(c.kit.DecompressorCount(), c.decompressors);
    EXPECT_EQ(c.kit.StorageObjectCount(), c.storages);
    EXPECT_EQ(MadeCompressor(c.kit, QN_COMPRESSION_ANY), c.firstCompressor);
    EXPECT_EQ(MadeDecompressor(c.kit, QN_COMPRESSION_ANY), c.firstDecompressor);
    EXPECT_EQ(MadeStorage(c.kit, QN_STORAGE_ANY), c.firstStorage);
  }
}

TEST(ToolKitTest, MemberAdditionsChainAndCloneEveryTime) {
  // This object is added twice below. A kit that kept the address instead of a clone would delete
  // it twice at the end of the inner scope.
  std::unique_ptr<QNPkCompressor> deflate(new QNPkCompressor(1, 15, 8));
  QNCopyDecompressor uncopy;
  QNMemory memory("M");
  {
    QNToolKit kit;
    // The result is discarded on purpose of the check: the additions must change `kit` itself. The
    // same prototype given twice is not merged, so the compressor count is 2.
    kit + *deflate + *deflate + uncopy + memory;
    EXPECT_EQ(kit.CompressorCount(), 2);
    EXPECT_EQ(kit.DecompressorCount(), 1);
    EXPECT_EQ(kit.StorageObjectCount(), 1);
  }
  // The toolkit deleted its two prototypes; the caller's object lives on.
  std::unique_ptr<QNCompressor> clone(deflate->Clone(QN_COMPRESSION_ANY));
  EXPECT_NE(clone, nullptr);
}

TEST(ToolKitTest, CopiesAreIndependent) {
  QNPkDecompressor inflate;
  QNCopyDecompressor uncopy;
  QNMemory memory("M");
  std::unique_ptr<QNToolKit> source(new QNToolKit((inflate + uncopy) + memory));
  // Copy construction and assignment to an existing kit are separate paths, so both are taken from
  // the same source.
  QNToolKit copied(*source);
  QNToolKit assigned;
  assigned = *source;
  // The source goes before either copy is used; a copy sharing its prototypes would now hold
  // dangling pointers.
  source.reset();
  for (const QNToolKit* kit : {&copied, &assigned}) {
    EXPECT_EQ(kit->DecompressorCount(), 2);
    EXPECT_EQ(MadeDecompressor(*kit, QN_COMPRESSION_ANY), "inflate");
    EXPECT_EQ(MadeStorage(*kit, QN_STORAGE_MEMORY), "memory");
  }
}

TEST(ToolKitTest, AssignmentReplacesThePrototypes) {
  QNCopyCompressor copy;
  QNPkDecompressor inflate;
  QNMemory memory("M");
  QNToolKit kit = copy + memory;
  kit = inflate + memory;  // the old prototypes go, the temporary's are cloned
  // Assignment replaces and does not merge: the compressor count falls from 1 to 0, and the
  // storage count stays 1 where adding would give 2.
  EXPECT_EQ(kit.CompressorCount(), 0);
  EXPECT_EQ(kit.DecompressorCount(), 1);
  EXPECT_EQ(kit.StorageObjectCount(), 1);
  QNToolKit& same = kit;
  // Self-assignment through a reference. An assignment that deleted its own prototypes before
  // cloning the source's would end up empty here.
  kit = same;
  EXPECT_EQ(MadeDecompressor(kit, QN_COMPRESSION_DEFLATE), "inflate");
  kit = QNToolKit();
  EXPECT_EQ(kit.DecompressorCount(), 0);
}

TEST(ToolKitTest, PrototypeThatCannotBeClonedIsLeftOut) {
  QNCopyCompressor copy;
  UnclonableCompressor unclonable;
  QNPkCompressor deflate(1, 15, 8);
  QNToolKit kit = (copy + unclonable) + deflate;
  // The null clone takes no place in the list, so three operands give 2 prototypes, and the one
  // joined after it is still found.
  EXPECT_EQ(kit.CompressorCount(), 2);
  EXPECT_EQ(MadeCompressor(kit, QN_COMPRESSION_DEFLATE), "deflate");
  QNToolKit alone(unclonable);
  EXPECT_EQ(alone.CompressorCount(), 0);
}

TEST(ToolKitTest, CloneFailingWhileCopyingLosesNothingBehindIt) {
  QNPkCompressor maximum(9, 15, 8);
  QNCopyCompressor copy;
  QNPkCompressor fast(1, 15, 8);
  // The order is level 9, copy, level 1. Losing the first clone must leave copy and level 1, in
  // that order.
  QNToolKit kit = (maximum + copy) + fast;
  // The copy allocates its list, then clones in order: the first clone fails.
  qn::FailAllocationAfter(2);
  QNToolKit copied(kit);
  // The hook goes back to 0 before the checks, because MadeCompressor and CreateCompressor clone
  // and so allocate as well.
  qn::FailAllocationAfter(0);
  EXPECT_EQ(copied.CompressorCount(), 2);
  EXPECT_EQ(MadeCompressor(copied, QN_COMPRESSION_ANY), "copy");
  std::unique_ptr<QNCompressor> made(copied.CreateCompressor(QN_COMPRESSION_DEFLATE));
  ASSERT_NE(made, nullptr);
  // Level 1 identifies the survivor as the last prototype; the one whose clone failed had level 9.
  EXPECT_EQ(static_cast<QNPkCompressor*>(made.get())->GetLevel(), 1);
}

TEST(ToolKitTest, AdditionThatCannotAllocateChangesNothing) {
  QNCopyCompressor copy;
  QNPkCompressor deflate(6, 15, 8);
  QNToolKit kit(copy);
  for (int failing : {1, 2}) {  // the clone, then the longer list
    SCOPED_TRACE(failing);
    qn::FailAllocationAfter(failing);
    // This changes the kit in place when it succeeds. The kit is shared by both rounds, so the
    // second also starts from what the first left, and the count must still be 1.
    kit + deflate;
    qn::FailAllocationAfter(0);
    EXPECT_EQ(kit.CompressorCount(), 1);
    EXPECT_EQ(MadeCompressor(kit, QN_COMPRESSION_ANY), "copy");
  }
}

}  // namespace
