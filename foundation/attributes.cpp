#include "quarnelite/attributes.h"

#include <cstring>

// The flags are bit-fields of one 16-bit word, the first at bit 0. The word is
// read and written whole through memcpy: the nine unnamed flags and bit 15 can
// be reached no other way, and a member-wise copy would skip them.
static_assert(sizeof(QNFileAttributes) == sizeof(uint16_t), "the attribute set is one 16-bit word");

namespace {

const uint16_t kSetBits = 0x7FFF;
const uint16_t kOutsideBit = 0x8000;

uint16_t WordOf(const QNFileAttributes& attributes) {
  uint16_t word;
  std::memcpy(&word, &attributes, sizeof word);
  return word;
}

void StoreWord(QNFileAttributes& attributes, uint16_t word) {
  std::memcpy(static_cast<void*>(&attributes), &word, sizeof word);
}

}  // namespace

QNFileAttributes::QNFileAttributes() {
  SetFromPackedAttributes(0);
}

QNFileAttributes::QNFileAttributes(const QNFileAttributes& other) {
  StoreWord(*this, WordOf(other));
}

QNFileAttributes& QNFileAttributes::operator=(const QNFileAttributes& other) {
  StoreWord(*this, WordOf(other));
  return *this;
}

uint16_t QNFileAttributes::PackedAttributes() const {
  return static_cast<uint16_t>(WordOf(*this) & kSetBits);
}

void QNFileAttributes::SetFromPackedAttributes(uint16_t packed) {
  const uint16_t kept = static_cast<uint16_t>(WordOf(*this) & kOutsideBit);
  StoreWord(*this, static_cast<uint16_t>(kept | (packed & kSetBits)));
}
