/*
 * Runs nasm as a child process and returns its output file as bytes. Assemble works in a fresh
 * temporary folder, waits for the child, then reads both the output and the log before deleting
 * them. The exit code is checked after that cleanup, so a failed run tidies up as well.
 */
#include "tests/support/nasm.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vxtest {

namespace {

// Runs argv without a shell, so that no definition is ever read as shell
// syntax; nasm's own messages go to the file named by `log`.
int Run(const std::vector<std::string>& argv, const std::string& log) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    FILE* out = std::freopen(log.c_str(), "w", stderr);
    (void)out;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the list by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached when nasm could not be started. _exit skips the exit handlers and stdio buffers the
    // child copied from the test process.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string SourcePath(const std::string& relative) {
  const char* root = std::getenv("VX_SOURCE_DIR");
  // An empty VX_SOURCE_DIR counts as unset.
  return std::string(root && *root ? root : VX_SOURCE_TREE) + "/" + relative;
}

Bytes Assemble(const std::string& sourcePath, const AsmDefines& defines) {
  char dir[] = "/tmp/vx-nasm-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("Assemble: no temporary folder");
  std::string out = std::string(dir) + "/out.bin";
  std::string log = std::string(dir) + "/nasm.log";
  std::vector<std::string> argv = {"nasm", "-f", "bin", "-o", out};
  for (const auto& [name, value] : defines) argv.push_back("-D" + name + "=" + value);
  argv.push_back(sourcePath);
  int rc = Run(argv, log);
  // A missing output file reads as an empty string, so the exit code decides success.
  std::string bytes = ReadText(out);
  std::string messages = ReadText(log);
  std::remove(out.c_str());
  std::remove(log.c_str());
  rmdir(dir);
  if (rc != 0) throw std::runtime_error("nasm failed on " + sourcePath + ":\n" + messages);
  return Bytes(bytes.begin(), bytes.end());
}

}  // namespace vxtest
