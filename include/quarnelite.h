// Quarnelite: a class library for ZIP archives. Including this header brings
// in every public class family and the flat interface.
#ifndef QUARNELITE_H_
#define QUARNELITE_H_

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/name.h"
#include "quarnelite/status.h"
#include "quarnelite/timedate.h"
#include "quarnelite/attributes.h"
#include "quarnelite/wildcard.h"
#include "quarnelite/storage.h"
#include "quarnelite/file.h"
#include "quarnelite/memory.h"
#include "quarnelite/monitor.h"
#include "quarnelite/simplemonitor.h"
#include "quarnelite/abortablemonitor.h"
#include "quarnelite/engine.h"
#include "quarnelite/deflate.h"
#include "quarnelite/toolkit.h"
#include "quarnelite/window.h"
#include "quarnelite/host.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/expander.h"
#include "quarnelite/archive.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/gauge.h"
#include "quarnelite/flat.h"

#endif  // QUARNELITE_H_
