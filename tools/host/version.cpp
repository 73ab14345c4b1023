#include "tools/host/version.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/engine.h"
#include "engine/host_library.h"
#include "engine/module_folder.h"
#include "tools/host/output.h"
#include "engine/pubdir_codec.h"

int PrintVersion(Engine& engine) {
  std::printf("heurscan %s\nmodule directory: %s\n", VX_VERSION, engine.moduleDirectory().c_str());
  std::fflush(stdout);
  if (!engine.Start()) return kExitError;
  DetectionRecord** table = nullptr;
  uint32_t count = 0;
  if (!engine.heurGetDetectionInfo(&table, &count)) count = 0;
  std::ifstream in(engine.moduleHome() + "pubdir.inx", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pubdir::Source source;
  std::string error;
  size_t entries = 0;
  if (pubdir::ReadIndex(bytes, &source, &error))
    entries = source.publishers.size() + source.certificates.size() + source.exclusions.size();
  std::printf("detection records: %u\npublisher index entries: %zu\n", count, entries);
  // What the loader has mapped, not what was asked for: a copy from
  // anywhere else would show here too.
  std::vector<std::string> files;
  for (const ModuleLibrary& library : ModuleLibraries()) files.push_back(LibraryFile(library.module));
  for (const std::string& file : LoadedLibraryFiles(files)) std::printf("loaded: %s\n", file.c_str());
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitClean : kExitError;
}
