// QNPkArchive's side of copying an entry into another archive. The copy takes
// the entry's data alone: a data descriptor behind it (written by tools that
// could not go back to fill in the sizes) is left in the source, and the new
// local header carries the sizes instead. The entry then no longer announces
// a descriptor, which readers of the new archive would look for in vain.
//
// Encrypted entries keep the flag: it also tells a reader that the password
// check byte of the encryption header was made from the time stamp rather
// than the CRC, and without it the entry no longer decrypts. PostCompress
// then writes a new descriptor behind the copied data.
#include "archive/zip_format.h"
#include "quarnelite/entry.h"
#include "quarnelite/pkarchive.h"

void QNPkArchive::PostCopyInput(QNEntry& entry) {
  if (entry.storedFlags & qn::zip::kFlagEncrypted) return;
  entry.storedFlags = static_cast<uint16_t>(entry.storedFlags & ~qn::zip::kFlagDataDescriptor);
}
