// Archives made by other ZIP tools, for the interoperability tests: a source
// tree of files of awkward sizes (0, 1, around the 4096-byte buffer, the
// largest memory object, several megabytes), nested directories, a read-only
// file and fixed time stamps, archived in the test by Info-ZIP zip (levels 0
// to 9, an archive comment, data descriptors), Python's zipfile (stored and
// levels 1 to 9, entry and archive comments, data descriptors) and 7z (stored
// and deflated, with extra fields). Tools that are missing are reported, and
// the archives they would have made are left out.
#ifndef QUARNELITE_TESTS_ARCHIVE_PEER_CORPUS_H_
#define QUARNELITE_TESTS_ARCHIVE_PEER_CORPUS_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace peercorpus {

// One file or directory of the source tree; names are relative, with '/',
// and a directory's name ends in '/'.
struct SourceFile {
  std::string name;
  std::string data;
  time_t modified;  // whole, even seconds: a DOS time holds them exactly
  bool readOnly;
  bool IsDirectory() const { return !name.empty() && name.back() == '/'; }
};

struct PeerArchive {
  std::string label;  // the tool and how it was asked, e.g. "zip -6"
  std::string path;   // absolute
  bool hasEntryComments;
  bool hasDataDescriptors;
};

// A scratch directory that is removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Corpus {
 public:
  // Writes the source tree under root/src and the archives under root.
  // False (with `error` set) when the tree could not be written or a tool
  // that is present failed.
  bool Build(const std::string& root);

  const std::vector<SourceFile>& files() const { return files_; }
  // The source file stored under `name`, or null.
  const SourceFile* Find(const std::string& name) const;

  std::vector<PeerArchive> archives;
  std::vector<std::string> missingTools;
  std::string sourceDirectory;
  std::string error;

 private:
  bool WriteSourceTree();
  bool MakeInfoZipArchives(const std::string& root);
  bool MakePythonArchives(const std::string& root);
  bool Make7zArchives(const std::string& root);

  std::vector<SourceFile> files_;
};

// The shell's answer to `command -v tool`.
bool HaveTool(const char* tool);
// Runs a shell command with its output discarded; true when it exits with 0.
bool Run(const std::string& command);
// Runs a Python program given as text with arguments; true on exit 0.
bool RunPython(const std::string& program, const std::string& arguments);
// Runs a shell command and gives back what it wrote on standard output.
std::string Capture(const std::string& command);

std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& data);
// Quotes a text for the shell.
std::string Quoted(const std::string& text);

// Deterministic data: text, random bytes, and runs of both.
std::string MixedData(size_t count, uint32_t seed);

}  // namespace peercorpus

#endif  // QUARNELITE_TESTS_ARCHIVE_PEER_CORPUS_H_
