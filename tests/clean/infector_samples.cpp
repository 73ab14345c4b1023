// Writes samples of the synthetic infector into a folder: for each host, the
// clean host as host-K.exe, its infection as infected-K.exe, and the
// infection with the entry-point bytes put back as restored-K.exe (it still
// meets record 7422's conditions; only the check can tell). The hosts
// are small built ones (every tail shape, an exe and a DLL) and, with
// --corpus N, the first N infectable PE32 files of the real corpus. Used by
// the scan test and as the seed generator of the analysis fuzzer.
//
//   infector_samples DIR [--corpus N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/corpus.h"
#include "tests/support/infector.h"

namespace {

void Write(const std::string& path, const vxtest::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--corpus") == 0)) {
    std::fprintf(stderr, "usage: infector_samples DIR [--corpus N]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int corpusHosts = argc == 4 ? std::atoi(argv[3]) : 0;
  int k = 0;
  const auto emit = [&](const vxtest::Bytes& host, const vxtest::InfectorModel& model) {
    const vxtest::Infection in = vxtest::Infect(host, model);
    Write(dir + "/host-" + std::to_string(k) + ".exe", host);
    Write(dir + "/infected-" + std::to_string(k) + ".exe", in.file);
    vxtest::Bytes restored = in.file;
    std::copy(host.begin() + in.entryOffset, host.begin() + in.entryOffset + in.movedCount,
              restored.begin() + in.entryOffset);
    Write(dir + "/restored-" + std::to_string(k) + ".exe", restored);
    ++k;
  };
  for (int tail = 0; tail < 4; ++tail) {
    for (bool dll : {false, true}) {
      vxtest::InfectorModel model;
      model.seed = static_cast<uint32_t>(1 + 2 * tail + dll);
      model.tail = static_cast<vxtest::InfectorTail>(tail);
      model.loopCmp = dll;
      emit(vxtest::SmallHost({.dll = dll}), model);
    }
  }
  int taken = 0;
  for (const std::string& path : corpusHosts > 0 ? vxtest::CorpusFiles() : std::vector<std::string>{}) {
    if (taken >= corpusHosts) break;
    std::ifstream in(path, std::ios::binary);
    const vxtest::Bytes host((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vxtest::InfectorModel model;
    model.seed = static_cast<uint32_t>(1000 + taken);
    model.tail = static_cast<vxtest::InfectorTail>(taken % 4);
    if (host.size() > (8u << 20) || !vxtest::InfectionObstacle(host, model).empty()) continue;
    emit(host, model);
    ++taken;
  }
  std::printf("%d hosts and their infections written to %s\n", k, dir.c_str());
  return 0;
}
