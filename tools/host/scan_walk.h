// The files that the line-per-file commands visit for their path arguments,
// streamed: each file is handed on as soon as the walk reaches it, so memory
// does not grow with the number of files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scanwalk {

struct Visit {
  std::string path;
  std::string error;  // empty for a file to open; else why the path was not scanned
  // A file whose path is too long for one open is opened by the walk relative
  // to its folder; this descriptor is then closed with the last copy.
  std::shared_ptr<const int> opened = nullptr;
  // Read from a list and handed on without a look at it: it may be a folder,
  // which the scan's own open tells (EISDIR). The scan then walks it with
  // Walker::Expand where its line would be.
  bool listed = false;

  // The path to open: path itself, or the opened descriptor's /proc/self/fd name.
  std::string OpenPath() const {
    return opened ? "/proc/self/fd/" + std::to_string(*opened) : path;
  }
};

struct Options {
  bool followSymlinks = false;
  std::vector<std::string> excludes;  // globs, matched against the whole path and the last name
  bool nullSeparated = false;         // lists read from "-" are NUL-separated, not line-separated
  // Folders (device and inode) that are not walked, counted as excluded: a
  // scan that cleans leaves out its quarantine, whose work folder holds raw
  // copies of the files being cleaned.
  std::vector<std::pair<uint64_t, uint64_t>> skipped;
};

struct Counts {
  uint64_t skippedLinks = 0;  // symbolic links met inside a folder and not followed
  uint64_t excluded = 0;      // paths matched by an exclusion, and skipped folders
};

using Sink = std::function<void(Visit)>;

// What a folder's listing says an entry is; kUnknown where it does not say.
enum class EntryKind { kUnknown, kFile, kFolder, kLink, kOther };

// Each argument in the order given ("-" stands for the paths read from
// standard input, each then taken as an argument, see Visit::listed): a
// file as itself, a folder
// as every file beneath it, depth first, each folder's entries in byte order
// of their names. A symbolic link named as an argument is followed; one met
// inside a folder is counted and skipped unless followSymlinks (then a link
// back into a folder being walked is an error, not a loop). Files that are
// not regular (fifos, sockets, devices) are handed on like any other: the
// open refuses them with the reason. A path that does not exist and a folder
// that cannot be read give a visit with an error. Folders are walked through
// descriptors, each entry reached relative to its own folder, so a tree whose
// paths outgrow PATH_MAX is walked and scanned all the same. A folder's
// files are handed on as its listing names them, without a stat of each:
// the scan's own open tells what a file is.
class Walker {
 public:
  explicit Walker(Options options) : options_(std::move(options)) {}
  void Run(const std::vector<std::string>& arguments, const Sink& sink);
  // Walks one path as an argument: for a listed path that proved a folder.
  void Expand(const std::string& path, const Sink& sink) { Argument(path, sink); }
  const Counts& counts() const { return counts_; }

 private:
  void Argument(const std::string& argument, const Sink& sink);
  void Listed(const std::string& path, const Sink& sink);
  // Walks the folder open as fd (and closes it); folder is its path.
  void Folder(int fd, const std::string& folder, const Sink& sink);
  void Entry(int folderFd, const std::string& name, EntryKind kind, const std::string& path,
             const Sink& sink);
  bool Excluded(const std::string& path) const;
  // Whether the folder id is one of Options::skipped, counting it.
  bool Skipped(const std::pair<uint64_t, uint64_t>& id);

  Options options_;
  Counts counts_;
  std::vector<std::pair<uint64_t, uint64_t>> folders_;  // device and inode of the folders being walked
};

// Why a path named as an argument cannot be scanned, from the errno of its
// stat or open: "dangling symbolic link" for a link to nothing, else the
// texts of OpenFailure.
std::string NamedPathFailure(const std::string& path, int error);

}  // namespace scanwalk
