// The real PE corpus: the paths that tests/corpus/list_corpus.py prints, in
// its order. Header-only, for tests and benchmarks alike.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vxtest {

// sourceDir is the project's source tree; null takes $VX_SOURCE_DIR. An empty
// list means the corpus packages are not installed (scripts/bootstrap.sh).
inline std::vector<std::string> CorpusFiles(const char* sourceDir = nullptr) {
  if (!sourceDir) sourceDir = std::getenv("VX_SOURCE_DIR");
  std::vector<std::string> files;
  if (!sourceDir) return files;
  const std::string command =
      "/usr/bin/python3 '" + std::string(sourceDir) + "/tests/corpus/list_corpus.py' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return files;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (!path.empty()) files.push_back(path);
  }
  pclose(pipe);
  return files;
}

}  // namespace vxtest
