// The ready-made toolkits of ZIP work on disk files. Both are built from
// prototypes on the stack, which the toolkit clones. The file prototype keeps
// names as given (QN_MIXED): this file system tells names apart by case.
#include "quarnelite/deflate.h"
#include "quarnelite/file.h"
#include "quarnelite/toolkit.h"

QNToolKit PkCompressFileTools(int16_t level, int16_t windowBits, int16_t memoryLevel) {
  QNPkCompressor deflate(level, windowBits, memoryLevel);
  QNCopyCompressor copy;
  QNFile file("", QNStorage::kDefaultBufferSize, QN_MIXED);
  return (deflate + copy) + file;
}

QNToolKit PkParallelCompressFileTools(int16_t level, int16_t windowBits, int16_t memoryLevel,
                                      int16_t workers) {
  QNPkParallelCompressor deflate(level, windowBits, memoryLevel, workers);
  QNCopyCompressor copy;
  QNFile file("", QNStorage::kDefaultBufferSize, QN_MIXED);
  return (deflate + copy) + file;
}

QNToolKit PkDecompressFileTools() {
  QNPkDecompressor inflate;
  QNCopyDecompressor copy;
  QNFile file("", QNStorage::kDefaultBufferSize, QN_MIXED);
  return (inflate + copy) + file;
}
