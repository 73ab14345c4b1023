// The heuristic cleaning dispatcher behind HeurClean.
#pragma once

#include <cstdint>

// Takes the file by path, whereas RepairInfector7422 needs a handle already open for reading and
// writing, and can report through resultCode besides its return value.
int32_t HeurCleanDispatch(const char* path, uint32_t reserved2, uint32_t reserved3,
                          uint32_t reserved4, uint32_t detectionId, uint32_t passOn6,
                          uint32_t action, int32_t* resultCode, uint32_t passOn9);
