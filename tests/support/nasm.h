// Assembles a nasm source into flat binary bytes at test time, with
// assembler symbols given as -D definitions, so a fixture's code stays
// readable x86 and its parameters are chosen by the test:
//
//   vxtest::Bytes code = vxtest::Assemble(vxtest::SourcePath("tests/clean/x.asm"),
//                                         {{"KEY", "0x1234"}});
//
// Throws std::runtime_error (with nasm's messages) when assembly fails.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/pe_builder.h"

namespace vxtest {

using AsmDefines = std::vector<std::pair<std::string, std::string>>;

Bytes Assemble(const std::string& sourcePath, const AsmDefines& defines = {});

// A path inside the source tree ($VX_SOURCE_DIR, else the tree this was
// built from).
std::string SourcePath(const std::string& relative);

}  // namespace vxtest
