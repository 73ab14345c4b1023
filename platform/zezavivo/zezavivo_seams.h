// The hooks through which the test controls of zezavivo_test.h reach the
// platform services. Only the test build of the library (VX_TEST_SEAMS,
// zezavivo_seams.cpp) has the controls and exports them; in the deployed
// library every hook is nothing, and its export table holds the platform's
// services alone.
#pragma once

#include <cstdint>
#include <string>

namespace seams {

#ifdef VX_TEST_SEAMS
// Counts the allocation; true when it is the one a test asked to fail.
bool AllocationFails();
void CountAllocations(int32_t delta);
bool ModuleLoadRefused(const char* path);
void CountModules(int32_t delta);
bool EntryHidden(const char* name);
bool ModuleDirectoryFails();
// True, with the directory to answer, when a test overrides it.
bool ModuleDirectoryOverride(std::string* directory);
// 0 normal, 1 the table is refused, 2 a null table is handed out.
int32_t ServiceTableFailure(int which);
// The size to write back instead of the one asked for; -1 as asked.
int32_t ServiceTableSupply(int which);
void CountServiceTables(int32_t delta);
bool ServiceInitialiseFails();
void CountInitialised(int32_t delta);
#else
inline bool AllocationFails() { return false; }
inline void CountAllocations(int32_t) {}
inline bool ModuleLoadRefused(const char*) { return false; }
inline void CountModules(int32_t) {}
inline bool EntryHidden(const char*) { return false; }
inline bool ModuleDirectoryFails() { return false; }
inline bool ModuleDirectoryOverride(std::string*) { return false; }
inline int32_t ServiceTableFailure(int) { return 0; }
inline int32_t ServiceTableSupply(int) { return -1; }
inline void CountServiceTables(int32_t) {}
inline bool ServiceInitialiseFails() { return false; }
inline void CountInitialised(int32_t) {}
#endif

}  // namespace seams
