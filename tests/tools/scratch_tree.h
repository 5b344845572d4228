// The fixture every qnzip test shares: a fresh directory tree per test, and
// qnzip, the shell and peers run in it.
#ifndef QNZIP_TESTS_SCRATCH_TREE_H_
#define QNZIP_TESTS_SCRATCH_TREE_H_

#include <stdlib.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace tooltest {

class ScratchTree : public ::testing::Test {
 protected:
  ScratchTree() {
    char pattern[] = "/tmp/qnzip-test-XXXXXX";
    if (mkdtemp(pattern) != nullptr) root = pattern;
  }
  ~ScratchTree() override {
    if (mounted) umount(Path("small").c_str());
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  std::string Path(const std::string& relative) const { return root + "/" + relative; }
  // qnzip with `arguments`, in the tree or in `directory`.
  Outcome Qnzip(std::vector<std::string> arguments, const std::string& directory = "") {
    arguments.insert(arguments.begin(), QNZIP_PATH);
    return tooltest::Run(arguments, directory.empty() ? root : directory);
  }
  Outcome Shell(const std::string& script) { return tooltest::Run({"/bin/sh", "-c", script}, root); }
  static bool Have(const std::string& program) { return !FindProgram(program).empty(); }
  // A file system of `size` ("64k") at "small", where the test may mount one.
  bool MountSmall(const char* size) {
    std::filesystem::create_directories(Path("small"));
    const std::string options = std::string("size=") + size;
    mounted = mount("tmpfs", Path("small").c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted;
  }

  std::string root;
  bool mounted = false;
};

}  // namespace tooltest

#endif  // QNZIP_TESTS_SCRATCH_TREE_H_
