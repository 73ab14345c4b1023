// pubdir build SOURCE -o FILE: writes a publisher index from its source form.
// pubdir dump FILE [-o SOURCE]: writes an index back as source.
// Inputs must be regular files; outputs are written whole or not at all, never
// over an input or over anything but a regular file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "tools/host/command.h"
#include "engine/open_file.h"
#include "tools/host/output.h"
#include "engine/pubdir_codec.h"
#ifdef _WIN32
#include "engine/win32/file_id.h"
#endif

namespace {

// Reads a regular file whole; false with the reason in *error. A folder, a
// FIFO or a device is refused before it is read (a FIFO would block).
template <class Bytes>
bool ReadInput(const std::string& path, Bytes* out, struct stat* st, std::string* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = OpenFailure(path, errno);
    return false;
  }
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    *error = S_ISDIR(st->st_mode) ? "is a directory" : "not a regular file";
    close(fd);
    return false;
  }
  out->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *error = std::strerror(errno);
    if (n <= 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  close(fd);
  return error->empty();
}

// Writes path whole or not at all: through a temporary file created
// exclusively in the target's folder (a name planted there is never opened,
// so a link at it is not followed), renamed into place. Refused when path is
// the input or anything but a regular file.
bool WriteOutput(const std::string& path, const std::string& inputPath, const struct stat& input,
                 const void* data, size_t size, std::string* error) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = "refusing to write over something that is not a regular file";
      return false;
    }
#ifdef _WIN32
    // Windows has no inode numbers in a stat: the file index tells.
    (void)input;
    const bool same = VxFileId(path.c_str()) == VxFileId(inputPath.c_str());
#else
    (void)inputPath;
    const bool same = st.st_dev == input.st_dev && st.st_ino == input.st_ino;
#endif
    if (same) {
      *error = "refusing to write over the input";
      return false;
    }
  }
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string temporary = folder + "/.pubdir-XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = "cannot create a temporary file in " + folder + ": " + std::strerror(errno);
    return false;
  }
  mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0;
  const char* bytes = static_cast<const char*>(data);
  for (size_t done = 0; ok && done < size;) {
    ssize_t n = write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  // std::filesystem::rename replaces an existing target on Windows too, where
  // std::rename refuses it.
  std::error_code renamed;
  if (ok) std::filesystem::rename(temporary, path, renamed);
  ok = ok && !renamed;
  if (!ok) {
    *error = std::strerror(errno);
    unlink(temporary.c_str());
  }
  return ok;
}

int Fail(const char* what, const std::string& path, const std::string& error) {
  std::fprintf(stderr, "heurscan: pubdir: %s %s: %s\n", what, path.c_str(), error.c_str());
  return kExitError;
}

int Build(const std::string& sourcePath, const std::string& outPath) {
  std::string text, error;
  struct stat input;
  if (!ReadInput(sourcePath, &text, &input, &error)) return Fail("cannot read", sourcePath, error);
  pubdir::Source source;
  if (!pubdir::ParseSource(text, &source, &error)) {
    std::fprintf(stderr, "%s:%s\n", sourcePath.c_str(), error.c_str());
    return kExitError;
  }
  std::vector<std::string> errors, warnings;
  pubdir::ModuleRules(source, &errors, &warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "%s: warning: %s\n", sourcePath.c_str(), w.c_str());
  for (const std::string& e : errors) std::fprintf(stderr, "%s: error: %s\n", sourcePath.c_str(), e.c_str());
  if (!errors.empty()) return kExitError;
  std::vector<uint8_t> file;
  if (!pubdir::BuildIndex(source, &file, &error)) {
    std::fprintf(stderr, "%s: %s\n", sourcePath.c_str(), error.c_str());
    return kExitError;
  }
  // What is written is what the module loads: the module's own reading of
  // the result has the last word over the source's rules above.
  if (std::string refused = pubdir::CheckIndex(file); !refused.empty()) {
    std::fprintf(stderr, "%s: error: the module would refuse the index: %s\n", sourcePath.c_str(), refused.c_str());
    return kExitError;
  }
  if (!WriteOutput(outPath, sourcePath, input, file.data(), file.size(), &error)) return Fail("cannot write", outPath, error);
  std::fprintf(stderr, "heurscan: pubdir: wrote %s: %zu entries, %zu bytes\n", outPath.c_str(),
               source.publishers.size() + source.certificates.size() + source.exclusions.size(), file.size());
  return kExitClean;
}

int Dump(const std::string& indexPath, const std::string& outPath) {
  std::vector<uint8_t> file;
  std::string text, error;
  struct stat input;
  if (!ReadInput(indexPath, &file, &input, &error)) return Fail("cannot read", indexPath, error);
  if (!pubdir::DumpIndex(file, &text, &error)) {
    std::fprintf(stderr, "%s: %s\n", indexPath.c_str(), error.c_str());
    return kExitError;
  }
  file = {};
  if (outPath.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitClean;
    ReportOutputFailure();
    return kExitError;
  }
  if (!WriteOutput(outPath, indexPath, input, text.data(), text.size(), &error)) return Fail("cannot write", outPath, error);
  return kExitClean;
}

std::function<int(ToolEngine&)> DefinePubdir(CLI::App& command) {
  struct Paths {
    std::string input, output;
  };
  auto build = std::make_shared<Paths>(), dump = std::make_shared<Paths>();
  command.require_subcommand(1);
  CLI::App* b = command.add_subcommand("build", "write an index file from its source form");
  b->add_option("SOURCE", build->input, "source text")->required();
  b->add_option("-o,--output", build->output, "index file to write")->required()->type_name("FILE");
  CLI::App* d = command.add_subcommand("dump", "write an index file back as source");
  d->add_option("FILE", dump->input, "index file")->required();
  d->add_option("-o,--output", dump->output, "source file to write (default: standard output)")
      ->type_name("SOURCE");
  return [=](ToolEngine&) {
    return b->parsed() ? Build(build->input, build->output) : Dump(dump->input, dump->output);
  };
}

}  // namespace

VX_REGISTER_COMMAND(pubdir, "pubdir", "write and read publisher index files", DefinePubdir);
