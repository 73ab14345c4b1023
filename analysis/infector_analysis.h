// Recognition of the start-up code of the file infector that detection 7422
// names, in the first 1024 bytes at a file's entry point, and extraction of
// the six values its repair starts from. The bytes are decoded by DisasmLib
// and the records walked by two small state machines.
#pragma once

#include <cstdint>

struct PeImage;

// 1 when the entry code is the infector's; the six values are then written
// when all six pointers are non-null. 0 otherwise, writing nothing.
int32_t AnalyseInfectorEntry(PeImage* image, uint32_t* blockOffset, uint32_t* key,
                             uint32_t* bodyRva, uint32_t* dataRva, uint32_t* dataVa,
                             uint32_t* bias);
