// A fresh temporary directory for one test, removed with everything in it
// when the test ends. By default it is also the current directory while it
// exists, so tests can use relative names.
#ifndef QUARNELITE_TESTS_SCRATCH_DIRECTORY_H_
#define QUARNELITE_TESTS_SCRATCH_DIRECTORY_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class ScratchDirectory {
 public:
  enum Placement { kEnter, kStayHere };

  explicit ScratchDirectory(Placement placement = kEnter) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qn-test-XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!mkdtemp(text.data())) return;
    path_ = text.data();
    if (placement == kStayHere) return;
    char here[4096];
    if (getcwd(here, sizeof here)) previous_ = here;
    if (previous_.empty() || chdir(path_.c_str()) != 0) Remove();
  }

  ~ScratchDirectory() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::abort();
    Remove();
  }

  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Empty when the directory could not be made.
  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  // Tests leave read-only files and directories behind: give the owner write
  // permission back first, so that removal works for every user.
  void Remove() {
    namespace fs = std::filesystem;
    if (path_.empty()) return;
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::recursive_directory_iterator it(path_, ignored), end; it != end;
         it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      }
    }
    fs::remove_all(path_, ignored);
    path_.clear();
  }

  std::string path_;
  std::string previous_;
};

#endif  // QUARNELITE_TESTS_SCRATCH_DIRECTORY_H_
