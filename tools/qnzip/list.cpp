// list: the table of the chosen entries, with totals and the archive's
// comment. Names are shown as their writers meant them (decoded, not yet
// made safe). Names and entry comments are shown with every control
// character escaped, so that each stays on its line; the archive comment
// keeps its newlines.
#include <algorithm>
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

// Compressed size's saving against the size, as unzip shows it: negative
// when the stored data are the larger, without limit.
int64_t Saving(int64_t size, int64_t compressed) {
  if (size <= 0 || compressed < 0) return 0;
  return (size - compressed) * 100 / size;
}

std::string RatioText(int64_t size, int64_t compressed) {
  return std::to_string(Saving(size, compressed)) + "%";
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

// The name as the archive gives it, decoded, before extraction makes it
// safe: a listing shows '../x' where extraction writes 'x'.
const char* ListedName(const QNEntry& entry) {
  const char* decoded = entry.GetDecodedName();
  return decoded != nullptr ? decoded : entry.GetStorage()->name.GetSafeName();
}

int Digits(int64_t value) {
  return static_cast<int>(std::to_string(value).size());
}

// The widths of the three figure columns: wide enough for their headings,
// every listed entry and the totals, so that the columns stay aligned.
struct Widths {
  int size = 10;
  int compressed = 10;
  int ratio = 4;
  void Fit(int64_t size, int64_t compressed) {
    this->size = std::max(this->size, Digits(size));
    this->compressed = std::max(this->compressed, Digits(compressed));
    ratio = std::max(ratio, static_cast<int>(RatioText(size, compressed).size()));
  }
};

// From the method to the CRC-32: "Defl:N  2024-01-31 12:00 89abcdef".
constexpr int kMiddleWidth = 7 + 1 + 10 + 1 + 5 + 1 + 8;
constexpr int kAttributeWidth = 5;

void PrintFigures(const Widths& widths, const std::string& size, const std::string& compressed,
                  const std::string& ratio) {
  Print(" %*s %*s %*s  ", widths.size, size.c_str(), widths.compressed, compressed.c_str(),
        widths.ratio, ratio.c_str());
}

void PrintRule(const Widths& widths) {
  PrintFigures(widths, std::string(widths.size, '-'), std::string(widths.compressed, '-'),
               std::string(widths.ratio, '-'));
}

void ListEntries(QNPkArchive& archive, QNEntryList& list, bool verbose) {
  Widths widths;
  int64_t totalSize = 0;
  int64_t totalCompressed = 0;
  long count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    widths.Fit(SizeOf(*entry), CompressedSizeOf(*entry));
    totalSize += SizeOf(*entry);
    totalCompressed += CompressedSizeOf(*entry);
    ++count;
  }
  widths.Fit(totalSize, totalCompressed);
  const char* attributeHeading = verbose ? "Attr   " : "";

  PrintFigures(widths, "Length", "Size", "Cmpr");
  Print("%-7s %-10s %-5s %-8s  %s%s\n", "Method", "Date", "Time", "CRC-32", attributeHeading,
        "Name");
  PrintRule(widths);
  Print("%-7s %-10s %-5s %-8s  %s%s\n", "-------", "----------", "-----", "--------",
        verbose ? "-----  " : "", "----");
  const int nameColumn = 1 + widths.size + 1 + widths.compressed + 1 + widths.ratio + 2 +
                         kMiddleWidth + 2 + (verbose ? kAttributeWidth + 2 : 0);
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    const QNStorage& storage = *entry->GetStorage();
    const QNTimeDate& stamp = storage.timeDate;
    const int64_t size = SizeOf(*entry);
    const int64_t compressed = CompressedSizeOf(*entry);
    PrintFigures(widths, std::to_string(size), std::to_string(compressed),
                 RatioText(size, compressed));
    Print("%-7s %04d-%02d-%02d %02d:%02d %08lx  ", MethodName(*entry).c_str(), stamp.year,
          stamp.month, stamp.day, stamp.hour, stamp.minute,
          (unsigned long)(~entry->GetCrc32() & 0xFFFFFFFFu));
    if (verbose) Print("%s  ", AttributeText(storage).c_str());
    Print("%s\n", Escaped(ListedName(*entry)).c_str());
    if (verbose && entry->GetComment() != nullptr && entry->GetComment()[0] != '\0') {
      Print("%*s%s\n", nameColumn, "", Escaped(entry->GetComment()).c_str());
    }
  }
  PrintRule(widths);
  Print("%*s  %s\n", kMiddleWidth, "", verbose ? "-------------" : "------");
  PrintFigures(widths, std::to_string(totalSize), std::to_string(totalCompressed),
               RatioText(totalSize, totalCompressed));
  Print("%*s  %s%ld %s\n", kMiddleWidth, "", verbose ? "       " : "", count,
        count == 1 ? "entry" : "entries");
  const char* comment = archive.GetComment();
  if (comment[0] != '\0') Print("Archive comment:\n%s\n", comment);
}

}  // namespace

int RunList(const Options& options) {
  static char output[1 << 16];
  std::setvbuf(stdout, output, _IOFBF, sizeof output);
  ArchiveSource source(options.operands[0]);
  if (!source.Ready()) return kExitArchiveFailed;
  OpenedArchive opened(source.Path(), nullptr, NameTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  const int unmatched = SelectEntries(*opened.list, options.operands, 1, options.excluded);
  ListEntries(*opened.archive, *opened.list, options.verbose);
  return unmatched + opened.warnings > 0 ? kExitEntriesFailed : kExitSuccess;
}

}  // namespace qnzip
