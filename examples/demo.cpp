// A short tour of the library: records an error the way every library object
// does and reads it back.
#include <cstdio>

#include "quarnelite.h"

int main() {
  QNStatus status;
  std::printf("fresh status: %s (%s)\n", status.GetStatusString(), status.GetStatusDetail());
  status.SetError(QN_CANT_OPEN_FILE, "Can't open %s for reading", "missing.zip");
  std::printf("after a failure: %d %s: %s\n", status.GetStatusCode(), status.GetStatusString(),
              status.GetStatusDetail());
  return 0;
}
