// Counters of the FileSdkLib stand-in, for benchmarks and tests that count
// what a scan costs. Not part of the platform contract.
#pragma once

#include <cstdint>

extern "C" {

struct ZazavozCounters {
  uint32_t readCalls;      // slot 3 calls
  uint32_t seekCalls;      // slot 2 calls
  uint32_t tellCalls;      // slot 7 calls
  uint32_t writeCalls;     // slot 5 calls
  uint32_t systemCalls;    // read/write/lseek/fstat/ftruncate issued to the OS
                           // (pread/pwrite included; open and close are not)
  uint32_t openCalls;      // slot 1 calls
  uint32_t closeCalls;     // slot 6 calls
  uint32_t truncateCalls;  // slot 11 calls
  uint32_t lengthCalls;    // slot 13 calls
  uint32_t existsCalls;    // slot 0 calls
  uint32_t deleteCalls;    // slot 18 calls
  uint32_t permissionsCalls;  // slot 19 calls
  uint32_t pageBytesLoaded;  // bytes read from files into handles' pages
};

void ZazavozTestCounters(ZazavozCounters* out);
// Zeroes the counters and starts them: until the first call they stay at 0,
// so that a process that never counts pays nothing for them.
void ZazavozTestResetCounters(void);
// Open handles across all objects.
int32_t ZazavozTestOpenHandles(void);
// Live file-wrap objects.
int32_t ZazavozTestLiveObjects(void);
// Make CreateFileWrapObject fail (answer 0 and create nothing); 0 = normal.
void ZazavozTestFailCreate(int32_t fail);
// Fault injection for writes: from now on, writes through any handle put at
// most `bytes` more bytes into files. The write that reaches the limit stores
// what fits and answers that short count; every later write answers -1 and
// stores nothing. A negative value lifts the limit (the default).
void ZazavozTestLimitWrites(int32_t bytes);
// The next `count` delete calls answer 0 and delete nothing, as for a file the
// system refuses to remove; 0 ends the refusal.
void ZazavozTestRefuseDeletes(int32_t count);

}  // extern "C"
