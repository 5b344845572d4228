// qnzip: creates, lists, tests, extracts and changes ZIP archives.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "quarnelite/storage.h"

namespace {

int PrintVersion() {
  std::printf("qnzip %s\n%s", QNZIP_VERSION, QNStorage::ReadCopyright());
  return qnzip::kExitSuccess;
}

int Dispatch(const qnzip::Options& options) {
  const std::string& command = options.command;
  if (command == "create") return qnzip::RunCreate(options);
  if (command == "append") return qnzip::RunAppend(options);
  if (command == "list") return qnzip::RunList(options);
  if (command == "extract") return qnzip::RunExtract(options);
  if (command == "test") return qnzip::RunTest(options);
  if (command == "delete") return qnzip::RunDelete(options);
  if (command == "copy") return qnzip::RunCopy(options);
  return qnzip::RunComment(options);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    qnzip::PrintUsage(stderr);
    return qnzip::kExitUsage;
  }
  const char* first = argv[1];
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 ||
      std::strcmp(first, "help") == 0) {
    qnzip::PrintUsage(stdout);
    return qnzip::kExitSuccess;
  }
  if (std::strcmp(first, "--version") == 0) return PrintVersion();

  qnzip::Options options;
  options.command = qnzip::CommandNamed(first);
  if (options.command.empty()) {
    std::fprintf(stderr, "qnzip: unknown command '%s'\nTry 'qnzip --help' for more information.\n",
                 first);
    return qnzip::kExitUsage;
  }
  if (!qnzip::ParseOptions(argc, argv, 2, options)) return qnzip::kExitUsage;
  if (options.help) {
    qnzip::PrintCommandUsage(options.command, stdout);
    return qnzip::kExitSuccess;
  }
  if (!qnzip::CheckOperands(options)) return qnzip::kExitUsage;

  // Every entry's engine takes a few hundred kilobytes and gives them back:
  // kept by the allocator, they are not mapped and faulted in again each time.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 4 << 20);
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  // A time zone named once is read once: unset, the C library looks at
  // /etc/localtime again for every time stamp it converts.
  setenv("TZ", ":/etc/localtime", 0);
  qnzip::CatchInterrupts();
  int code = Dispatch(options);
  // The archive holds whatever was read of a file that changed meanwhile.
  if (code == qnzip::kExitSuccess && qnzip::AnyChangedWhileRead()) {
    code = qnzip::kExitEntriesFailed;
  }
  std::fflush(stdout);
  if (qnzip::Interruption() != 0) {
    if (qnzip::Committed().empty()) qnzip::DieOfInterruption();
    qnzip::PrintTo(stderr, "qnzip: interrupted after the change of %s was complete\n",
                   qnzip::Committed().c_str());
  }
  return code;
}
