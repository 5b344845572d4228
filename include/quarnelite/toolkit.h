// Quarnelite: toolkits, factories of engines and storage objects.
//
// A QNToolKit holds three lists of prototypes: compressors, decompressors and
// storage objects. Asked for an object of some type, it offers the request to
// the prototypes of that kind in order; the first whose Clone answers wins.
// The toolkit owns its prototypes, each a clone it made itself (the object a
// caller adds stays the caller's); every object it hands out belongs to the
// caller. A toolkit is a value: copies clone every prototype, so two toolkits
// never share one. A prototype that cannot be cloned (out of memory) is left
// out of the list.
#ifndef QUARNELITE_TOOLKIT_H_
#define QUARNELITE_TOOLKIT_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/engine.h"

class QNStorage;

class QN_EXPORT QNToolKit : public QNHeapObject {
 public:
  // All three lists empty.
  QNToolKit();
  // One list holding a clone of the argument; the other two empty.
  explicit QNToolKit(const QNCompressor& compressor);
  explicit QNToolKit(const QNDecompressor& decompressor);
  explicit QNToolKit(const QNStorage& storage);
  QNToolKit(const QNToolKit& other);
  QNToolKit& operator=(const QNToolKit& other);
  ~QNToolKit();

  // Appends a clone of the argument to the end of its list and returns this
  // toolkit, so that additions chain. When the clone or the longer list
  // cannot be allocated, the toolkit stays as it was.
  QNToolKit& operator+(const QNCompressor& compressor);
  QNToolKit& operator+(const QNDecompressor& decompressor);
  QNToolKit& operator+(const QNStorage& storage);

  // The first answer of the prototypes' Clone to `type`, in list order; null
  // when none answers. The result belongs to the caller.
  QNCompressor* CreateCompressor(int16_t type) const;
  QNDecompressor* CreateDecompressor(int16_t type) const;
  // The same over the storage prototypes, cloned with `name` and `type`
  // (a QNStorageType, QN_STORAGE_ANY for any kind).
  QNStorage* CreateStorageObject(const char* name, int16_t type) const;

  // Number of prototypes in each list.
  int16_t CompressorCount() const;
  int16_t DecompressorCount() const;
  int16_t StorageObjectCount() const;

 protected:
  // Each list, when present, is a heap block of pointers ended by null.
  QNCompressor** compressors;
  QNDecompressor** decompressors;
  QNStorage** storageObjects;
};

// A toolkit of the left operand's clone followed by the right operand's.
QN_EXPORT QNToolKit operator+(const QNCompressor& left, const QNCompressor& right);
QN_EXPORT QNToolKit operator+(const QNCompressor& left, const QNDecompressor& right);
QN_EXPORT QNToolKit operator+(const QNCompressor& left, const QNStorage& right);
QN_EXPORT QNToolKit operator+(const QNDecompressor& left, const QNCompressor& right);
QN_EXPORT QNToolKit operator+(const QNDecompressor& left, const QNDecompressor& right);
QN_EXPORT QNToolKit operator+(const QNDecompressor& left, const QNStorage& right);
QN_EXPORT QNToolKit operator+(const QNStorage& left, const QNCompressor& right);
QN_EXPORT QNToolKit operator+(const QNStorage& left, const QNDecompressor& right);
QN_EXPORT QNToolKit operator+(const QNStorage& left, const QNStorage& right);

// The toolkit for making ZIP archives from disk files: compressors [a
// QNPkCompressor with these settings, a QNCopyCompressor], storage objects [a
// QNFile with an empty name], no decompressors. The library's own callers
// pass level 6, window bits 15, memory level 8.
QN_EXPORT QNToolKit PkCompressFileTools(int16_t level, int16_t windowBits, int16_t memoryLevel);
// The same toolkit with a QNPkParallelCompressor of these settings and
// `workers` (0: every usable processor) in the QNPkCompressor's place:
// entries of 1 MB and more are deflated on worker threads, smaller ones as
// PkCompressFileTools would.
QN_EXPORT QNToolKit PkParallelCompressFileTools(int16_t level, int16_t windowBits,
                                                int16_t memoryLevel, int16_t workers);
// The toolkit for extracting ZIP archives into disk files: decompressors [a
// QNPkDecompressor, a QNCopyDecompressor], storage objects [a QNFile with an
// empty name], no compressors.
QN_EXPORT QNToolKit PkDecompressFileTools();

#endif  // QUARNELITE_TOOLKIT_H_
