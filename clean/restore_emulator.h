// Symbolic execution of the infector's decrypted restore routine, far enough
// to learn how many entry-point bytes it moved. Memory outside the routine's
// private stack is read from the infected file.
#pragma once

#include <cstdint>

#include "frame/disasm.h"
#include "frame/file_wrap.h"

// Walks `records` (decoded from `code`, `codeLength` bytes) to the pair of
// instructions that stores the count. 1 with *movedCount (when non-null) set,
// or 0. The ModRM byte of a record is read only when it lies within `code`.
int32_t EmulateRestoreRoutine(int32_t handle, FileWrapObject* object, uint32_t fileSize,
                              const InstructionRecord* records, uint32_t recordCount,
                              const uint8_t* code, uint32_t codeLength, uint32_t dataRva,
                              uint32_t dataVa, uint32_t bias, uint32_t key,
                              uint32_t* movedCount);
