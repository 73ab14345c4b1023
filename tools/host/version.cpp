#include "tools/host/version.h"

#include <cstdio>
#include <vector>

#include "engine/host_library.h"
#include "engine/module_folder.h"
#include "engine/pubdir_codec.h"
#include "tools/host/output.h"
#include "tools/host/tool_engine.h"

int PrintVersion(ToolEngine& engine) {
  std::printf("heurscan %s\n", VX_VERSION);
  const bool started = engine.Attempt();
  const std::string directory = engine.ModuleDirectory();
  std::printf("module directory: %s\n", directory.c_str());
  std::fflush(stdout);
  if (!started) {
    engine.Report();
    return kExitError;
  }
  // The index the module loaded lies beside its library, links resolved.
  std::string home = RealFolderOf(directory + LibraryFile(ModuleLibraries().back().module));
  if (home.empty()) home = directory;
  std::vector<uint8_t> bytes;
  size_t entries = 0;
  if (ReadPieceFile(home + "pubdir.inx", &bytes).empty()) (void)pubdir::CheckIndex(bytes, &entries);
  std::printf("detection records: %u\npublisher index entries: %zu\n",
              hs_engine_record_count(engine.Open()), entries);
  // What the loader has mapped, not what was asked for: a copy from
  // anywhere else would show here too.
  std::vector<std::string> files;
  for (const ModuleLibrary& library : ModuleLibraries()) files.push_back(LibraryFile(library.module));
  for (const std::string& file : LoadedLibraryFiles(files)) std::printf("loaded: %s\n", file.c_str());
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitClean : kExitError;
}
