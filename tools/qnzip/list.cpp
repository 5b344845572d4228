// list: the table of the chosen entries, with totals and the archive's
// comment.
#include <cstdint>
#include <cstdio>
#include <string>

#include "commands.h"
#include "jobs.h"
#include "output.h"
#include "quarnelite/entry.h"

namespace qnzip {

namespace {

std::string MethodName(const QNEntry& entry) {
  const int32_t method = entry.GetStoredMethod();
  if (method == 0) return "Stored";
  if (method == 8) {
    static const char* const kOptions[] = {"Defl:N", "Defl:X", "Defl:F", "Defl:S"};
    return kOptions[(entry.GetStoredFlags() >> 1) & 3];
  }
  char text[16];
  std::snprintf(text, sizeof text, "Unk:%03ld", (long)method);
  return text;
}

// A link (mode 0120000 of an entry made on Unix) shows as 'l'.
std::string AttributeText(const QNStorage& storage) {
  const QNFileAttributes& attributes = storage.attributes;
  std::string text;
  text += (storage.unixMode & 0170000) == 0120000 ? 'l' : attributes.directory ? 'd' : '-';
  text += attributes.readOnly ? 'r' : 'w';
  text += attributes.hidden ? 'h' : '-';
  text += attributes.system ? 's' : '-';
  text += attributes.archive ? 'a' : '-';
  return text;
}

// Compressed size's saving against the size, as unzip shows it.
int Saving(int64_t size, int64_t compressed) {
  if (size <= 0 || compressed < 0) return 0;
  const int64_t saved = (size - compressed) * 100 / size;
  return static_cast<int>(saved);
}

// The sizes as stored: those of an entry too large for the library's signed
// sizes come from its unsigned fields.
int64_t SizeOf(const QNEntry& entry) {
  const int32_t size = entry.GetStorage()->size;
  return size >= 0 || !entry.IsOversized() ? size : entry.GetStoredSize();
}

int64_t CompressedSizeOf(const QNEntry& entry) {
  const int32_t size = entry.GetCompressedSize();
  return size >= 0 || !entry.IsOversized() ? size : entry.GetStoredCompressedSize();
}

void ListEntries(QNPkArchive& archive, QNEntryList& list, bool verbose) {
  Print(" %10s %10s %4s  %-7s %-10s %-5s %-8s  %s%s\n", "Length", "Size", "Cmpr", "Method", "Date",
        "Time", "CRC-32", verbose ? "Attr   " : "", "Name");
  Print(" %10s %10s %4s  %-7s %-10s %-5s %-8s  %s%s\n", "----------", "----------", "----",
        "-------", "----------", "-----", "--------", verbose ? "-----  " : "", "----");
  int64_t totalSize = 0;
  int64_t totalCompressed = 0;
  long count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    const QNStorage& storage = *entry->GetStorage();
    const QNTimeDate& stamp = storage.timeDate;
    const int64_t size = SizeOf(*entry);
    const int64_t compressed = CompressedSizeOf(*entry);
    Print(" %10lld %10lld %3d%%  %-7s %04d-%02d-%02d %02d:%02d %08lx  ", (long long)size,
          (long long)compressed, Saving(size, compressed), MethodName(*entry).c_str(), stamp.year,
          stamp.month, stamp.day, stamp.hour, stamp.minute,
          (unsigned long)(~entry->GetCrc32() & 0xFFFFFFFFu));
    if (verbose) Print("%s  ", AttributeText(storage).c_str());
    Print("%s\n", storage.name.GetSafeName());
    if (verbose && entry->GetComment() != nullptr && entry->GetComment()[0] != '\0') {
      Print("%*s%s\n", 71, "", entry->GetComment());
    }
    totalSize += size;
    totalCompressed += compressed;
    ++count;
  }
  Print(" %10s %10s %4s  %35s  %s\n", "----------", "----------", "----", "",
        verbose ? "-------------" : "------");
  Print(" %10lld %10lld %3d%%  %35s  %s%ld %s\n", (long long)totalSize, (long long)totalCompressed,
        Saving(totalSize, totalCompressed), "", verbose ? "       " : "", count,
        count == 1 ? "entry" : "entries");
  const char* comment = archive.GetComment();
  if (comment[0] != '\0') Print("%s\n", comment);
}

}  // namespace

int RunList(const Options& options) {
  static char output[1 << 16];
  std::setvbuf(stdout, output, _IOFBF, sizeof output);
  OpenedArchive opened(options.operands[0], nullptr, NameTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  const int unmatched = SelectEntries(*opened.list, options.operands, 1, options.excluded);
  ListEntries(*opened.archive, *opened.list, options.verbose);
  return unmatched > 0 ? kExitEntriesFailed : kExitSuccess;
}

}  // namespace qnzip
