// Flat functions of toolkits: the two ready-made ZIP toolkits as handles (for
// NewQNEntryList), and their deletion.
#include "flat/flat_internal.h"
#include "quarnelite/flat.h"
#include "quarnelite/toolkit.h"

// The toolkit is built by value and then moved or copied into a heap object, which the caller owns
// and releases with DeleteQNToolKit.
QNToolKitHandle NewQNPkCompressFileTools(int16_t level, int16_t windowBits,
                                         int16_t memoryLevel) {
  const qn::flat::DeflateSettings settings =
      qn::flat::DeflateSettingsOf(level, windowBits, memoryLevel);
  return new QNToolKit(
      PkCompressFileTools(settings.level, settings.windowBits, settings.memoryLevel));
}

// The worker count is not part of the deflate settings, so it goes on exactly as given, while the
// other three numbers pass through DeflateSettingsOf first.
QNToolKitHandle NewQNPkParallelCompressFileTools(int16_t level, int16_t windowBits,
                                                 int16_t memoryLevel, int16_t workers) {
  const qn::flat::DeflateSettings settings =
      qn::flat::DeflateSettingsOf(level, windowBits, memoryLevel);
  return new QNToolKit(PkParallelCompressFileTools(settings.level, settings.windowBits,
                                                   settings.memoryLevel, workers));
}

QNToolKitHandle NewQNPkDecompressFileTools(void) { return new QNToolKit(PkDecompressFileTools()); }

// NewQNEntryList never deletes the handle it is given, so this call remains the caller's duty. A
// null handle is ignored.
void DeleteQNToolKit(QNToolKitHandle toolkit) { delete toolkit; }
