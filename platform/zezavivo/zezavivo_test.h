// Test controls of the PlatformLib stand-in. Tests use them to count what the
// module holds and to make single platform calls fail, so that every undo path
// of start-up can be driven. None of this is part of the platform contract.
#pragma once

#include <cstdint>

extern "C" {

// Blocks handed out by allocate / allocate zeroed and not yet freed.
int32_t ZvTestLiveAllocations(void);
// Make the nth allocation from now fail (1 = the next one), once; 0 turns it
// off. Service tables are not allocations: they have controls of their own.
void ZvTestFailAllocation(int32_t nth);
// Allocation calls made since the last ZvTestReset, failed ones included.
int32_t ZvTestAllocationCount(void);
// Modules loaded through ZvLoadModule and not yet unloaded.
int32_t ZvTestLoadedModules(void);
// Make loads of a path whose last component is fileName fail ("zivirara.dll");
// null turns it off.
void ZvTestFailModuleLoad(const char* fileName);
// Make ZvModuleEntry answer null for this entry name; null turns it off.
void ZvTestHideEntry(const char* entryName);
// which: 0 = A (ordinal 30), 1 = B (32), 2 = C (34).
// Write back this size instead of the one asked for; -1 = as asked.
void ZvTestSupplyServiceSize(int32_t which, int32_t size);
// Make obtaining that table return 0 (fail = 1) or hand out a null table
// (fail = 2); 0 = normal.
void ZvTestFailServiceTable(int32_t which, int32_t fail);
// Make the initialise slot of table A answer 0.
void ZvTestFailServiceInitialise(int32_t fail);
// Service tables obtained and not yet released; successful calls of table A's
// initialise slot less calls of its shut-down slot (0 when balanced).
int32_t ZvTestLiveServiceTables(void);
int32_t ZvTestServiceInitialised(void);
// Module directory: override the answer (null restores dladdr), or make it fail.
void ZvTestOverrideModuleDirectory(const char* directory);
void ZvTestFailModuleDirectory(int32_t fail);
// Clear every control and counter but the live counts.
void ZvTestReset(void);

}  // extern "C"
