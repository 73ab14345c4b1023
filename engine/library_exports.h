// What a library file of the module folder exports, read from its bytes
// before anything loads it. The host's loader trusts the file: one cut short
// is mapped past its end and dies of SIGBUS inside the loader, one of another
// class or machine fails with a message that names neither. So each library
// is read here first, with the one bounds-checked reader, and refused with a
// reason unless it is complete and of the module's own kind: a 32-bit i386
// ELF shared object on POSIX, a PE32 i386 DLL on Windows.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "frame/le.h"

struct LibraryExports {
  std::set<std::string> names;
  std::set<uint32_t> ordinals;  // PE only: every ordinal with an entry point
};

// "" when file holds a complete 32-bit little-endian i386 ELF shared object:
// its program headers, every loaded segment, the dynamic section and the
// tables it names (symbols, strings, hash) within the file, and the section
// header table too when there is one. *out then holds the names of the
// dynamic symbols it defines. Else what is wrong ("cut short: ...",
// "a 64-bit ELF file ...").
std::string ReadElfExports(ByteView file, LibraryExports* out);

// "" when file holds a complete PE32 i386 DLL: headers and the raw data of
// every section within the file, an export table that lies in a section,
// and the names it gives within the file. *out then holds the exported names
// and ordinals. Else what is wrong.
std::string ReadPeExports(ByteView file, LibraryExports* out);

// The texts of both readers for a file that ends too early and for a table
// that points outside the parts of the file that are loaded.
inline std::string CutShort(ByteView file, const char* what, uint64_t needed = 0) {
  std::string text = std::string("cut short: ") + what + " lies past the end of the file";
  if (needed)
    text += " (it ends at byte " + std::to_string(needed) + ", the file has " + std::to_string(file.size) + ")";
  return text;
}
inline std::string Damaged(const char* what) {
  return std::string("damaged: ") + what + " lies outside the parts of the file that are loaded";
}
