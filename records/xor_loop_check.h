// The two measures of the XOR-loop check (record 6978), on their own so that
// tests and benchmarks can reach them: the byte entropy of a window and the
// test of a value against the sections' virtual ranges.
#pragma once

#include <cstdint>

struct PeImage;

// The Shannon entropy of the bytes in bits per byte (0 to 8). 0, with the
// output untouched, for a null buffer, a zero length or a null output.
[[nodiscard]] int32_t ByteEntropy(const uint8_t* buffer, uint32_t length, double* entropy);

// 1 when VirtualAddress <= value <= VirtualAddress + VirtualSize (the sum in
// 32 bits) for some section, else 0; 0 as soon as a header cannot be had.
[[nodiscard]] int32_t IsInSectionRange(PeImage* image, uint32_t value);
