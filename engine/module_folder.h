// The pieces of a module folder and their checks. Everything the module and
// the platform will load from the folder is checked here first, so that a
// piece that cannot work is named with what is wrong with it instead of
// crashing the loader or failing LibInit without a word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ModuleExport {
  const char* name;
  uint32_t ordinal;  // the platform libraries' Windows exports have no names; 0: by name
};

struct ModuleLibrary {
  const char* module;  // the name the module asks for, without ".dll"
  std::vector<ModuleExport> exports;
};

// The five libraries, in the order they are loaded: the platform libraries
// the module imports first, so that its imports find them, then the sibling
// modules LibInit loads, then the module.
const std::vector<ModuleLibrary>& ModuleLibraries();

// The file a module "name.dll" is in: "libname.so" on POSIX, "name.dll" on
// Windows.
std::string LibraryFile(const char* module);
// "libzazavoz.so (zazavoz.dll)": how messages name a library.
std::string LibraryLabel(const char* module);

// "" when folder (ending in its separator) holds everything the module
// needs, each piece complete; else one sentence naming the file and what is
// wrong with it. The libraries are checked in a fixed order (the module
// first), then pubdir.inx.
std::string CheckModuleFolder(const std::string& folder);

// Reads a regular file whole. "" on success; else "is not a regular file (a
// folder)", "cannot be read: Permission denied", "is missing" ...
std::string ReadPieceFile(const std::string& path, std::vector<uint8_t>* out);
