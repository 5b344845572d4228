// Quarnelite: QNFileAttributes, the attribute set that every storage object
// carries.
//
// The set is one 16-bit word of 15 one-bit signed flags in bits 0 to 14: a set
// flag reads as -1, a clear one as 0 (assign -1 or 0). Bit 15 is not part of
// the set: no operation changes it, and the packed form always has it 0. Bits
// 5 to 13 are flags without a name or meaning; they are kept, copied and
// packed with the rest. A set is a plain value owned by whoever holds it.
#ifndef QUARNELITE_ATTRIBUTES_H_
#define QUARNELITE_ATTRIBUTES_H_

#include <cstdint>

#include "quarnelite/base.h"

class QN_EXPORT QNFileAttributes : public QNHeapObject {
 public:
  // Clears flags 0 to 14; bit 15 is left alone.
  QNFileAttributes();
  ~QNFileAttributes() {}

  // Copies the whole word, unnamed flags included.
  QNFileAttributes(const QNFileAttributes& other);
  QNFileAttributes& operator=(const QNFileAttributes& other);

  // The packed form: flags 0 to 14 at their bit positions, bit 15 0.
  uint16_t PackedAttributes() const;

  // Sets flags 0 to 14 from bits 0 to 14 of `packed`; bit 15 of `packed` is
  // ignored and bit 15 of the word is left alone.
  void SetFromPackedAttributes(uint16_t packed);

  int16_t readOnly : 1;           // bit 0: read-only file
  int16_t system : 1;             // bit 1: system file
  int16_t hidden : 1;             // bit 2: hidden file
  int16_t archive : 1;            // bit 3: changed since the last backup
  int16_t foreignAttributes : 1;  // bit 4: not the host file system's attributes
                                  // (never written to a file; cleared when a
                                  // file's attributes are read)
  int16_t : 1;                    // bits 5-13: nine flags without a meaning
  int16_t : 1;
  int16_t : 1;
  int16_t : 1;
  int16_t : 1;
  int16_t : 1;
  int16_t : 1;
  int16_t : 1;
  int16_t : 1;
  int16_t directory : 1;  // bit 14: the object is a directory
  int16_t : 1;            // bit 15: not part of the set
};

#endif  // QUARNELITE_ATTRIBUTES_H_
