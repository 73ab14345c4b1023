// pubdir build SOURCE -o FILE: writes a publisher index from its source form.
// pubdir dump FILE [-o SOURCE]: writes an index back as source.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/host/command.h"
#include "tools/host/pubdir_codec.h"

namespace {

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWhole(const std::string& path, const void* data, size_t size) {
  // Written beside the target and renamed, so that a build never sees half a file.
  std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  // std::filesystem::rename replaces an existing target on Windows too, where
  // std::rename refuses it.
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

int Usage() {
  std::fprintf(stderr,
               "usage: heurscan pubdir build SOURCE -o FILE\n"
               "       heurscan pubdir dump FILE [-o SOURCE]\n");
  return 2;
}

int Build(const std::string& sourcePath, const std::string& outPath) {
  std::string text;
  if (!ReadWhole(sourcePath, &text)) {
    std::fprintf(stderr, "pubdir: cannot read %s\n", sourcePath.c_str());
    return 1;
  }
  pubdir::Source source;
  std::string error;
  if (!pubdir::ParseSource(text, &source, &error)) {
    std::fprintf(stderr, "%s:%s\n", sourcePath.c_str(), error.c_str());
    return 1;
  }
  std::vector<std::string> errors, warnings;
  pubdir::ModuleRules(source, &errors, &warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "%s: warning: %s\n", sourcePath.c_str(), w.c_str());
  for (const std::string& e : errors) std::fprintf(stderr, "%s: error: %s\n", sourcePath.c_str(), e.c_str());
  if (!errors.empty()) return 1;
  std::vector<uint8_t> file;
  if (!pubdir::BuildIndex(source, &file, &error)) {
    std::fprintf(stderr, "%s: %s\n", sourcePath.c_str(), error.c_str());
    return 1;
  }
  if (!WriteWhole(outPath, file.data(), file.size())) {
    std::fprintf(stderr, "pubdir: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

int Dump(const std::string& indexPath, const std::string& outPath) {
  std::string bytes;
  if (!ReadWhole(indexPath, &bytes)) {
    std::fprintf(stderr, "pubdir: cannot read %s\n", indexPath.c_str());
    return 1;
  }
  std::vector<uint8_t> file(bytes.begin(), bytes.end());
  pubdir::Source source;
  std::string error;
  if (!pubdir::ReadIndex(file, &source, &error)) {
    std::fprintf(stderr, "%s: %s\n", indexPath.c_str(), error.c_str());
    return 1;
  }
  std::string text = pubdir::FormatSource(source);
  if (outPath.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (!WriteWhole(outPath, text.data(), text.size())) {
    std::fprintf(stderr, "pubdir: cannot write %s\n", outPath.c_str());
    return 1;
  }
  return 0;
}

int RunPubdir(Engine&, const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage();
  std::string input, output;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size()) {
      output = args[++i];
    } else if (input.empty()) {
      input = args[i];
    } else {
      return Usage();
    }
  }
  if (input.empty()) return Usage();
  if (args[0] == "build") return output.empty() ? Usage() : Build(input, output);
  if (args[0] == "dump") return Dump(input, output);
  return Usage();
}

}  // namespace

VX_REGISTER_COMMAND(pubdir, "pubdir", "build SOURCE -o FILE | dump FILE [-o SOURCE]  publisher index",
                    RunPubdir);
