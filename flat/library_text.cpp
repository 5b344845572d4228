// The flat functions of the library's copyright notice.
#include "flat/flat_internal.h"
#include "quarnelite/flat.h"
#include "quarnelite/storage.h"

const char* QNReadCopyright(void) { return QNStorage::ReadCopyright(); }

QNHostString QNReadCopyrightVB(void) { return qn::flat::HostString(QNStorage::ReadCopyright()); }
