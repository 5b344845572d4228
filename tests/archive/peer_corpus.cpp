/*
 * Builds the material for the peer tests: Build writes a source tree, then has each archiver turn
 * it into ZIP files through shell commands and records the results in archives. The tree has to
 * come first, because the archivers read sourceDirectory and the tests compare against files_. A
 * tool that is absent is noted in missingTools and counts as success, while the first tool that
 * fails sets error and the later ones are skipped. The free functions do the shell, Python and
 * file work for both this class and the tests.
 */
#include "archive/peer_corpus.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engines/test_data.h"

namespace peercorpus {

namespace {

using enginetest::Random;

// 2019-06-15 10:20:30 local time plus `days`, so that every file has its own
// stamp and a wrong field shows.
time_t Stamp(int days) {
  struct tm fields = {};
  fields.tm_year = 119;
  fields.tm_mon = 5;
  // mktime carries a day past the end of the month into the next one. The source tree passes 0 to
  // 12, which gives 15 to 27 June.
  fields.tm_mday = 15 + days;
  fields.tm_hour = 10;
  fields.tm_min = 20;
  fields.tm_sec = 30;
  // -1 makes mktime work out whether summer time applies; a fixed 0 would move the hour in zones
  // where June has it.
  fields.tm_isdst = -1;
  return mktime(&fields);
}

// Makes the zipfile archives: stored and levels 1 to 9 with entry comments
// and an archive comment, and one written to a stream that cannot seek, so
// that every entry gets a data descriptor. Read-only files carry the DOS
// read-only bit, as the other tools write it.
const char kPythonArchiver[] = R"PY(
import os, stat, sys, zipfile

source, target = sys.argv[1], sys.argv[2]

def members():
    found = []
    for top, dirs, files in os.walk(source):
        dirs.sort()
        for d in dirs:
            found.append(os.path.relpath(os.path.join(top, d), source) + '/')
        for f in sorted(files):
            found.append(os.path.relpath(os.path.join(top, f), source))
    return found

def add(archive, name, method, level, comments):
    path = os.path.join(source, name)
    info = zipfile.ZipInfo.from_file(path, name)
    mode = os.stat(path).st_mode
    if not (mode & stat.S_IWUSR):
        info.external_attr |= 0x01
    if comments and not info.is_dir():
        info.comment = ('comment of ' + name).encode()
    if info.is_dir():
        archive.writestr(info, b'')
        return
    info.compress_type = method
    with open(path, 'rb') as f:
        data = f.read()
    archive.writestr(info, data, compress_type=method, compresslevel=level)

def make(name, method, level, comments, stream=None):
    out = stream if stream is not None else os.path.join(target, name)
    with zipfile.ZipFile(out, 'w') as archive:
        for member in members():
            add(archive, member, method, level, comments)
        if comments:
            archive.comment = b'archive comment of ' + name.encode()

class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()

make('py-stored.zip', zipfile.ZIP_STORED, None, True)
for level in range(1, 10):
    make('py-deflated-%d.zip' % level, zipfile.ZIP_DEFLATED, level, True)
with open(os.path.join(target, 'py-descriptors.zip'), 'wb') as f:
    make('py-descriptors.zip', zipfile.ZIP_DEFLATED, 6, False, Unseekable(f))
)PY";

}  // namespace

// Between single quotes the shell leaves everything alone except another single quote, so each of
// those closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty text becomes '', which still counts as one argument.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

bool HaveTool(const char* tool) {
  return Run(std::string("command -v ") + tool);
}

bool Run(const std::string& command) {
  // The parentheses make a subshell, so the redirection covers a whole list such as "cd dir && zip
  // ..." and not just its last command. They also keep a cd from reaching beyond this call.
  std::string quiet = "(" + command + ") >/dev/null 2>&1";
  return std::system(quiet.c_str()) == 0;
}

std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives the same empty text as a command that prints nothing, and
  // the exit status is dropped, so callers have to judge by the output alone.
  if (pipe == nullptr) return output;
  char block[4096];
  size_t count;
  while ((count = std::fread(block, 1, sizeof block, pipe)) > 0)
    output.append(block, count);
  pclose(pipe);
  return output;
}

bool RunPython(const std::string& program, const std::string& arguments) {
  char pattern[] = "/tmp/qn_peer_py_XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) return false;
  // mkstemp has filled in the name and created the file; only the name is needed from here, since
  // WriteFileBytes opens it again and python3 reads it by path.
  close(fd);
  // The arguments go into the command line as they are, so the caller quotes each one. The result
  // is kept in ok so that the script is unlinked on failure too.
  bool ok = WriteFileBytes(pattern, program) && Run("python3 " + Quoted(pattern) + " " + arguments);
  unlink(pattern);
  return ok;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // A file that cannot be opened inserts nothing, so the result is an empty string, just as for a
  // file of 0 bytes.
  bytes << in.rdbuf();
  return bytes.str();
}

bool WriteFileBytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

std::string MixedData(size_t count, uint32_t seed) {
  static const char kWords[] = "archive entries of every size, written and read back; ";
  Random random(seed);
  std::string data;
  data.reserve(count);
  // An even seed starts with text and an odd one with random bytes; the kind then changes after
  // each run of 1 to 30000 bytes. Small files may therefore hold one kind only: one.bin gets seed
  // 4 and is the single letter 'i', kWords[4].
  bool text = (seed & 1) == 0;
  while (data.size() < count) {
    size_t run = 1 + random.Next() % 30000;
    for (size_t i = 0; i < run && data.size() < count; ++i) {
      // The position in the whole output picks the letter, so a later text run continues the
      // phrase where its offset falls. The - 1 keeps the terminating NUL out of the data.
      data.push_back(text ? kWords[(data.size() + seed) % (sizeof kWords - 1)]
                          : static_cast<char>(random.Next() >> 24));
    }
    text = !text;
  }
  return data;
}

const SourceFile* Corpus::Find(const std::string& name) const {
  for (const SourceFile& file : files_) {
    // The match is exact, so a directory is found only with its trailing '/'. The pointer leads
    // into files_ and holds only while that vector is unchanged.
    if (file.name == name) return &file;
  }
  return nullptr;
}

bool Corpus::WriteSourceTree() {
  struct Plan {
    const char* name;
    size_t size;
    bool readOnly;
  } const plans[] = {
      {"empty.txt", 0, false},
      {"one.bin", 1, false},
      {"b4095.bin", 4095, false},
      {"b4096.bin", 4096, false},
      {"b4097.bin", 4097, false},
      {"b65534.bin", 65534, false},
      {"large.bin", 3500000, false},
      {"readonly.txt", 3000, true},
      {"tree/", 0, false},
      {"tree/sub/", 0, false},
      {"tree/top.txt", 5000, false},
      {"tree/sub/deep/", 0, false},
      {"tree/sub/deep/leaf.txt", 777, false},
  };
  int day = 0;
  for (const Plan& plan : plans) {
    // The index serves twice: as days for the stamp and, plus 3, as the seed, so no two files
    // share a stamp or a seed.
    SourceFile file{plan.name, MixedData(plan.size, static_cast<uint32_t>(day + 3)), Stamp(day),
                    plan.readOnly};
    ++day;
    std::string path = sourceDirectory + "/" + file.name;
    if (file.IsDirectory()) {
      // mkdir makes one level only, so plans has to list a directory before what lies in it:
      // tree/, then tree/sub/, then tree/sub/deep/.
      if (mkdir(path.c_str(), 0755) != 0) return false;
    } else if (!WriteFileBytes(path, file.data)) {
      return false;
    }
    files_.push_back(file);
  }
  // Stamps and modes last: writing into a directory changes its time.
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    std::string path = sourceDirectory + "/" + it->name;
    struct utimbuf times = {it->modified, it->modified};
    if (utime(path.c_str(), &times) != 0) return false;
    if (it->readOnly && chmod(path.c_str(), 0444) != 0) return false;
  }
  return true;
}

bool Corpus::MakeInfoZipArchives(const std::string& root) {
  if (!HaveTool("zip")) {
    missingTools.push_back("zip");
    return true;
  }
  std::string enter = "cd " + Quoted(sourceDirectory) + " && ";
  for (int level = 0; level <= 9; ++level) {
    std::string path = root + "/zip-" + std::to_string(level) + ".zip";
    // With -z zip reads the archive comment from standard input, which the echo supplies. Changing
    // into the source directory first makes the entry names relative to it.
    std::string command = enter + "echo 'archive comment of zip " + std::to_string(level) +
                          "' | zip -q -r -z -" + std::to_string(level) + " " + Quoted(path) + " .";
    if (!Run(command)) return false;
    archives.push_back({"zip -" + std::to_string(level), path, false, false});
  }
  // Written to a pipe, zip cannot go back to fill in the sizes: each entry
  // gets a data descriptor.
  std::string path = root + "/zip-descriptors.zip";
  if (!Run(enter + "zip -q -r - . | cat > " + Quoted(path))) return false;
  archives.push_back({"zip to a pipe", path, false, true});
  return true;
}

bool Corpus::MakePythonArchives(const std::string& root) {
  if (!HaveTool("python3")) {
    missingTools.push_back("python3");
    return true;
  }
  if (!RunPython(kPythonArchiver, Quoted(sourceDirectory) + " " + Quoted(root))) return false;
  // The paths repeat the names used at the end of kPythonArchiver; the script and this list have
  // to change together.
  archives.push_back({"zipfile stored", root + "/py-stored.zip", true, false});
  for (int level = 1; level <= 9; ++level) {
    archives.push_back({"zipfile level " + std::to_string(level),
                        root + "/py-deflated-" + std::to_string(level) + ".zip", true, false});
  }
  archives.push_back({"zipfile to a stream", root + "/py-descriptors.zip", false, true});
  return true;
}

bool Corpus::Make7zArchives(const std::string& root) {
  if (!HaveTool("7z")) {
    missingTools.push_back("7z");
    return true;
  }
  std::string enter = "cd " + Quoted(sourceDirectory) + " && ";
  for (int level : {0, 1, 5, 9}) {
    std::string path = root + "/7z-" + std::to_string(level) + ".zip";
    // The shell expands the * after the cd, so 7z is given the top-level names and stores entries
    // without a directory in front.
    if (!Run(enter + "7z a -tzip -mx=" + std::to_string(level) + " " + Quoted(path) + " *")) {
      return false;
    }
    archives.push_back({"7z -mx=" + std::to_string(level), path, false, false});
  }
  return true;
}

bool Corpus::Build(const std::string& root) {
  sourceDirectory = root + "/src";
  // mkdir fails when root/src already exists, so each Build needs a root that has not been used.
  if (mkdir(sourceDirectory.c_str(), 0755) != 0 || !WriteSourceTree()) {
    error = "cannot write the source tree under " + sourceDirectory;
    return false;
  }
  if (!MakeInfoZipArchives(root)) error = "zip failed";
  // error doubles as the flag that stops the chain: once a step has set it, the following tools
  // are not started and the message names the first failure.
  if (error.empty() && !MakePythonArchives(root)) error = "python3 zipfile failed";
  if (error.empty() && !Make7zArchives(root)) error = "7z failed";
  return error.empty();
}

}  // namespace peercorpus
