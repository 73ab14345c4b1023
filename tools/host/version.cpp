#include "tools/host/version.h"

#include <cstdio>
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
  std::vector<uint8_t> bytes;
  size_t entries = 0;
  if (ReadPieceFile(engine.moduleHome() + "pubdir.inx", &bytes).empty())
    (void)pubdir::CheckIndex(bytes, &entries);
  std::printf("detection records: %u\npublisher index entries: %zu\n", count, entries);
  // What the loader has mapped, not what was asked for: a copy from
  // anywhere else would show here too.
  std::vector<std::string> files;
  for (const ModuleLibrary& library : ModuleLibraries()) files.push_back(LibraryFile(library.module));
  for (const std::string& file : LoadedLibraryFiles(files)) std::printf("loaded: %s\n", file.c_str());
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitClean : kExitError;
}
