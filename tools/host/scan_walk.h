// The files that `scan` visits for its path arguments.
#pragma once

#include <string>
#include <vector>

namespace scanwalk {

struct Visit {
  std::string path;
  std::string error;  // empty for a file to scan; else why the path was not scanned
};

// Each argument in the order given: a file as itself; a directory as every
// regular file beneath it, depth first, the entries of each directory in byte
// order of their names. Symbolic links met inside a directory are not
// followed (neither to files nor to directories); other special files are
// skipped. An argument that does not exist, or a directory that cannot be
// read, yields a visit with an error.
std::vector<Visit> FilesToScan(const std::vector<std::string>& arguments);

}  // namespace scanwalk
