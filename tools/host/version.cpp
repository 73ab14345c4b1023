#include "tools/host/version.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/pubdir_codec.h"
#include "tools/host/output.h"
#include "tools/host/tool_engine.h"

int PrintVersion(ToolEngine& engine) {
  std::printf("heurscan %s\n", VX_VERSION);
  const bool started = engine.Attempt();
  std::printf("module directory: %s\n", engine.ModuleDirectory().c_str());
  std::fflush(stdout);
  if (!started) {
    engine.Report();
    return kExitError;
  }
  std::ifstream in(engine.ModuleDirectory() + "pubdir.inx", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  pubdir::Source source;
  std::string error;
  size_t entries = 0;
  if (pubdir::ReadIndex(bytes, &source, &error))
    entries = source.publishers.size() + source.certificates.size() + source.exclusions.size();
  std::printf("detection records: %u\npublisher index entries: %zu\n",
              hs_engine_record_count(engine.Open()), entries);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitClean : kExitError;
}
