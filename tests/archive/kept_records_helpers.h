// Shared by the tests of edits on other tools' archives: the entries of an
// archive as bytes, the peers that write a small tree (src/a.txt, src/b.txt,
// src/dir/c.txt) and what libzip and unzip -t say against an archive.
#ifndef QUARNELITE_TESTS_ARCHIVE_KEPT_RECORDS_HELPERS_H_
#define QUARNELITE_TESTS_ARCHIVE_KEPT_RECORDS_HELPERS_H_

#include <cstdint>
#include <map>
#include <string>

#include "archive/peer_corpus.h"
#include "archive/zip_format.h"

namespace keptrecords {

namespace zip = qn::zip;

inline uint32_t Little(const std::string& bytes, size_t at, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// One entry's bytes: its central record with the local header offset
// zeroed, and its local header with the data behind it.
struct EntryBytes {
  std::string central;
  std::string local;
};

// The entries of an archive by stored name, from a walk of its directory.
inline std::map<std::string, EntryBytes> EntriesOf(const std::string& bytes) {
  std::map<std::string, EntryBytes> entries;
  const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + zip::kEndRecordSize > bytes.size()) return entries;
  size_t at = Little(bytes, end + zip::kEndDirectoryOffset, 4);
  const uint32_t count = Little(bytes, end + zip::kEndTotalEntries, 2);
  for (uint32_t i = 0; i < count && at + zip::kCentralHeaderSize <= end; ++i) {
    const uint32_t nameLength = Little(bytes, at + zip::kCentralNameLength, 2);
    const size_t length = zip::kCentralHeaderSize + nameLength +
                          Little(bytes, at + zip::kCentralExtraLength, 2) +
                          Little(bytes, at + zip::kCentralCommentLength, 2);
    EntryBytes entry;
    entry.central = bytes.substr(at, length);
    entry.central.replace(zip::kCentralLocalHeaderOffset, 4, 4, '\0');
    const size_t local = Little(bytes, at + zip::kCentralLocalHeaderOffset, 4);
    const size_t localLength = zip::kLocalHeaderSize +
                               Little(bytes, local + zip::kLocalNameLength, 2) +
                               Little(bytes, local + zip::kLocalExtraLength, 2) +
                               Little(bytes, at + zip::kCentralCompressedSize, 4);
    entry.local = bytes.substr(local, localLength);
    entries[bytes.substr(at + zip::kCentralHeaderSize, nameLength)] = entry;
    at += length;
  }
  return entries;
}

// An archive writer: the shell command that archives src/ (a.txt, b.txt,
// dir/c.txt) into the named file, and the tool it needs.
struct Peer {
  const char* label;
  const char* tool;
  const char* command;  // %s: the archive's path
};

inline const Peer kPeers[] = {
    {"zip", "zip", "cd src && zip -q -r %s a.txt b.txt dir"},
    {"zip -X", "zip", "cd src && zip -q -X -r %s a.txt b.txt dir"},
    {"7z", "7z", "cd src && 7z a -tzip -bd %s a.txt b.txt dir > /dev/null"},
    {"bsdtar", "bsdtar", "cd src && bsdtar -a -cf %s a.txt b.txt dir"},
    {"zipfile", "python3",
     "cd src && python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'w', "
     "zipfile.ZIP_DEFLATED); [z.write(n) for n in ('a.txt', 'b.txt', 'dir', 'dir/c.txt')]; "
     "z.close()\" %s"},
    {"zipfile streamed", "python3",
     "cd src && python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.stdout.buffer, 'w', "
     "zipfile.ZIP_DEFLATED); [z.write(n) for n in ('a.txt', 'b.txt', 'dir', 'dir/c.txt')]; "
     "z.close()\" | cat > %s"},
    {"jar", "jar", "jar cf %s -C src a.txt -C src b.txt -C src dir"},
    {"go", "go", "cd src && go run ../go_zip.go %s"},
};

inline const char kGoWriter[] =
    "package main\n"
    "import (\"archive/zip\"; \"os\")\n"
    "func main() {\n"
    "  out, _ := os.Create(os.Args[1])\n"
    "  w := zip.NewWriter(out)\n"
    "  for _, name := range []string{\"a.txt\", \"b.txt\", \"dir/c.txt\"} {\n"
    "    info, _ := os.Stat(name)\n"
    "    header, _ := zip.FileInfoHeader(info)\n"
    "    header.Name = name\n"
    "    header.Method = zip.Deflate\n"
    "    f, _ := w.CreateHeader(header)\n"
    "    data, _ := os.ReadFile(name)\n"
    "    f.Write(data)\n"
    "  }\n"
    "  w.Close()\n"
    "  out.Close()\n"
    "}\n";

// The tree the peers archive, and the Go writer, in the current directory.
inline bool MakeSourceTree() {
  return peercorpus::Run("mkdir -p src/dir") &&
         peercorpus::WriteFileBytes("src/a.txt", std::string(3000, 'a') + "tail\n") &&
         peercorpus::WriteFileBytes("src/b.txt", "to be deleted\n") &&
         peercorpus::WriteFileBytes("src/dir/c.txt", peercorpus::MixedData(5000, 7)) &&
         peercorpus::Run(
             "touch -d '2021-03-04 05:06:07' src/dir src/a.txt src/b.txt "
             "src/dir/c.txt") &&
         peercorpus::WriteFileBytes("go_zip.go", kGoWriter);
}

inline std::string Printed(const char* format, const std::string& path) {
  std::string command = format;
  command.replace(command.find("%s"), 2, peercorpus::Quoted(path));
  return command;
}

// What libzip's consistency check says against the archive: empty when it
// accepts it, or when the check is not built.
inline std::string LibzipComplaint(const std::string& path) {
#ifdef QN_ZIP_CONSISTENCY_CHECK
  const std::string libzip = peercorpus::Capture(std::string(QN_ZIP_CONSISTENCY_CHECK) + " " +
                                                 peercorpus::Quoted(path) + " 2>&1; echo exit=$?");
  if (libzip.find("exit=0") == std::string::npos) return "libzip: " + libzip;
#else
  (void)path;
#endif
  return "";
}

// What unzip -t says against the archive: empty when it passes silently.
inline std::string UnzipComplaint(const std::string& path) {
  const std::string unzip =
      peercorpus::Capture("unzip -t " + peercorpus::Quoted(path) + " 2>&1; echo exit=$?");
  if (unzip.find("exit=0") == std::string::npos || unzip.find("mismatch") != std::string::npos ||
      unzip.find("warning") != std::string::npos) {
    return "unzip -t: " + unzip;
  }
  return "";
}

// The extra field of tag `tag` among the extra fields of a header, or "".
inline std::string FieldOf(const std::string& fields, uint16_t tag) {
  for (size_t at = 0; at + zip::kExtraHeaderSize <= fields.size();) {
    const size_t length = zip::kExtraHeaderSize + Little(fields, at + zip::kExtraDataSize, 2);
    if (Little(fields, at, 2) == tag) return fields.substr(at, length);
    at += length;
  }
  return "";
}

inline std::string CentralFields(const std::string& central) {
  return central.substr(zip::kCentralHeaderSize + Little(central, zip::kCentralNameLength, 2),
                        Little(central, zip::kCentralExtraLength, 2));
}

inline std::string LocalFields(const std::string& local) {
  return local.substr(zip::kLocalHeaderSize + Little(local, zip::kLocalNameLength, 2),
                      Little(local, zip::kLocalExtraLength, 2));
}

}  // namespace keptrecords

#endif  // QUARNELITE_TESTS_ARCHIVE_KEPT_RECORDS_HELPERS_H_
