/*
 * Checks how QNFileAttributes maps its one-bit flags to a packed 16-bit value and back. Flags go
 * in through the fields or SetFromPackedAttributes and come out through PackedAttributes, which
 * carries bits 0-14. Bit 15 takes part in neither direction, so WordOf reads the raw memory where
 * a test has to see that bit.
 */
#include "quarnelite/attributes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Copies the first two bytes of the object, so it depends on the flag word lying at the start.
uint16_t WordOf(const QNFileAttributes& attributes) {
  uint16_t word;
  std::memcpy(&word, &attributes, sizeof word);
  return word;
}

TEST(FileAttributesTest, FreshSetIsClear) {
  QNFileAttributes attributes;
  EXPECT_EQ(attributes.PackedAttributes(), 0);
  EXPECT_EQ(attributes.readOnly, 0);
  EXPECT_EQ(attributes.directory, 0);
}

TEST(FileAttributesTest, NamedFlagsSitAtTheirBits) {
  struct Case {
    const char* name;
    void (*set)(QNFileAttributes&);
    int16_t (*get)(const QNFileAttributes&);
    uint16_t bit;
  } cases[] = {
      {"readOnly", [](QNFileAttributes& a) { a.readOnly = -1; },
       [](const QNFileAttributes& a) -> int16_t { return a.readOnly; }, 0x0001},
      {"system", [](QNFileAttributes& a) { a.system = -1; },
       [](const QNFileAttributes& a) -> int16_t { return a.system; }, 0x0002},
      {"hidden", [](QNFileAttributes& a) { a.hidden = -1; },
       [](const QNFileAttributes& a) -> int16_t { return a.hidden; }, 0x0004},
      {"archive", [](QNFileAttributes& a) { a.archive = -1; },
       [](const QNFileAttributes& a) -> int16_t { return a.archive; }, 0x0008},
      {"foreignAttributes", [](QNFileAttributes& a) { a.foreignAttributes = -1; },
       [](const QNFileAttributes& a) -> int16_t { return a.foreignAttributes; }, 0x0010},
      {"directory", [](QNFileAttributes& a) { a.directory = -1; },
       [](const QNFileAttributes& a) -> int16_t { return a.directory; }, 0x4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNFileAttributes attributes;
    c.set(attributes);
    EXPECT_EQ(attributes.PackedAttributes(), c.bit);

    QNFileAttributes unpacked;
    unpacked.SetFromPackedAttributes(c.bit);
    EXPECT_EQ(c.get(unpacked), -1);  // a set one-bit flag reads as -1
    // Sets each of bits 0-14 except the tested one. For `system`, 0x7FFF & ~0x0002 gives 0x7FFD,
    // so a field that read a neighbouring bit would not be 0.
    unpacked.SetFromPackedAttributes(static_cast<uint16_t>(0x7FFF & ~c.bit));
    EXPECT_EQ(c.get(unpacked), 0);
  }
}

TEST(FileAttributesTest, PackedValueDropsBit15) {
  // 0x8011 keeps bits 0 and 4 and loses bit 15. 0x3FE0 is bits 5-13, which have no named field in
  // the table above and must still survive.
  struct Case {
    uint16_t in, out;
  } cases[] = {{0x8011, 0x0011}, {0xFFFF, 0x7FFF}, {0x8000, 0x0000}, {0x3FE0, 0x3FE0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    QNFileAttributes attributes;
    attributes.SetFromPackedAttributes(c.in);
    EXPECT_EQ(attributes.PackedAttributes(), c.out);
  }
  QNFileAttributes attributes;
  attributes.SetFromPackedAttributes(0x8011);
  EXPECT_EQ(attributes.readOnly, -1);
  EXPECT_EQ(attributes.foreignAttributes, -1);
  EXPECT_EQ(attributes.system, 0);
}

TEST(FileAttributesTest, UnnamedFlagsTravelWithCopies) {
  QNFileAttributes original;
  // readOnly plus the unnamed bits 5-13; a copy of the named fields alone would give 0x0001.
  original.SetFromPackedAttributes(0x3FE1);
  QNFileAttributes copy(original);
  EXPECT_EQ(copy.PackedAttributes(), 0x3FE1);
  QNFileAttributes assigned;
  assigned = original;
  EXPECT_EQ(assigned.PackedAttributes(), 0x3FE1);
}

TEST(FileAttributesTest, Bit15IsLeftAlone) {
  alignas(QNFileAttributes) unsigned char storage[sizeof(QNFileAttributes)];
  const uint16_t allSet = 0xFFFF;
  std::memcpy(storage, &allSet, sizeof allSet);
  // Placement new runs the constructor over memory already filled with ones, so a bit it leaves
  // untouched still shows as 1.
  QNFileAttributes* attributes = new (storage) QNFileAttributes();
  EXPECT_EQ(WordOf(*attributes), 0x8000);  // the constructor clears bits 0-14 only
  attributes->SetFromPackedAttributes(0x0005);
  EXPECT_EQ(WordOf(*attributes), 0x8005);
  EXPECT_EQ(attributes->PackedAttributes(), 0x0005);
  // The storage is a local array, so the object is ended by hand and not with delete.
  attributes->~QNFileAttributes();
}

}  // namespace
