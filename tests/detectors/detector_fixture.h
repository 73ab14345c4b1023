// Fixtures for the structural detectors: a header assignment that meets an
// entry's profile, solved from the entry's profile rows, laid out as a PE
// file by the fixture builder; and direct calls of one detector over the
// snapshot of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "detectors/catalogue.h"
#include "detectors/probes.h"
#include "detectors/structural_detector.h"
#include "tests/support/pe_builder.h"

namespace vxtest {

// A snapshot and a file size that meet a profile.
struct Assignment {
  HeaderSnapshot snap{};
  uint32_t minimumSize = 0;  // from file-size rows
};

// Writes a field of the snapshot (the inverse of FieldValue).
void SetField(HeaderSnapshot& snap, Field field, uint16_t index, uint32_t value);
uint32_t GetField(const HeaderSnapshot& snap, uint32_t size, Field field, uint16_t index);
DetectorInput InputOf(const HeaderSnapshot& snap, uint32_t size);

// Solves the profile: starts from plain values (FileAlignment 0x200,
// SectionAlignment 0x1000, 16 directories, ImageBase 0x400000) and makes
// every row hold; at the i-th AnyOf row met it takes alternative choices[i]
// (default 0). The result meets the profile (checked by the caller).
Assignment Solve(const Profile& profile, const std::vector<int>& choices = {});

// Section layout of a fixture made from an assignment: NumberOfSections
// headers, section 0 the entry section (holding AddressOfEntryPoint, whose
// entry bytes are written there) unless the entry point lies below 0x1000,
// the last section carrying the last raw section's fields. The other
// sections follow at increasing addresses with 0x200 bytes of raw data.
struct FixtureLayout {
  bool pe32plus = false;
};
PeBuilder BuildFromAssignment(const Assignment& a, const FixtureLayout& layout = {});

// Runs one detector of the table over the file, as the dispatch would. 1 and
// the result when it accepted.
struct Verdict {
  int32_t accepted = 0;
  DetectionResult result{0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
  bool snapshotTaken = false;
};
Verdict RunDetector(uint32_t entry, const Bytes& file);
Verdict RunDetector(uint32_t entry, FileWrapObject* object, int32_t handle, uint32_t size,
                    const HeaderSnapshot& snap);
// The whole dispatch over a file.
Verdict RunDispatch(const Bytes& file);

// AutoIt and Nullsoft bytes that probes look for.
Bytes AutoItGuid();
Bytes NullsoftSignature();  // the 16-byte signature (0xDEADBEEF "NullsoftInst")
Bytes Au3Ea06Block();       // "AU3!EA06" with EA06 tag A 24 bytes behind, 16 bytes of GUID before

}  // namespace vxtest
