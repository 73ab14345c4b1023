// The test controls of zazavoz_test.h, in the test build of FileSdkLib alone
// (VX_TEST_SEAMS): the call counters, the live handles and objects, and
// injected failures of creation, writes and deletes (sdk_core.h).
#include <algorithm>

#include "platform/zazavoz/sdk_core.h"
#include "platform/zazavoz/zazavoz_test.h"

namespace sdk {

// Tests set the atomics here through the extern "C" functions at the end, and the library's
// create, write and delete operations consult them through the sdk hooks. Counting is off until
// the first reset turns it on, and nothing here turns it off again. The tallies of live objects
// and open handles do not depend on that switch, and a reset leaves them alone.
std::atomic<bool> gCounting{false};

}  // namespace sdk

namespace {

std::atomic<int32_t> gLiveObjects{0};
std::atomic<int32_t> gFailCreate{0};
// Bytes that writes may still store; negative: no limit (ZazavozTestLimitWrites).
std::atomic<int64_t> gWriteAllowance{-1};
// Delete calls still to refuse (ZazavozTestRefuseDeletes).
std::atomic<int32_t> gRefusedDeletes{0};

}  // namespace

// With a limit of 10, writes of 6, 6 and 1 bytes are allowed 6, then 4, then get -1.
int64_t sdk::AllowedWrite(int64_t count) {
  int64_t allowance = gWriteAllowance.load();
  if (allowance < 0) return count;
  // An answer of 0 would let OpWrite report a write of zero bytes; -1 makes it fail.
  if (allowance == 0) return -1;
  int64_t allowed = std::min<int64_t>(count, allowance);
  gWriteAllowance.store(allowance - allowed);
  return allowed;
}

// Each refusal uses up one count. OpDelete asks only after its null check, so a null path uses up
// none.
bool sdk::RefuseDelete() {
  if (gRefusedDeletes.load() <= 0) return false;
  gRefusedDeletes.fetch_sub(1);
  return true;
}

bool sdk::CreateRefused() { return gFailCreate.load() != 0; }
void sdk::CountObjects(int32_t delta) { gLiveObjects.fetch_add(delta); }

using sdk::gCounters;

extern "C" {

void ZazavozTestCounters(ZazavozCounters* out) {
  if (!out) return;
  out->readCalls = gCounters.readCalls.load();
  out->seekCalls = gCounters.seekCalls.load();
  out->tellCalls = gCounters.tellCalls.load();
  out->writeCalls = gCounters.writeCalls.load();
  out->systemCalls = gCounters.systemCalls.load();
  out->openCalls = gCounters.openCalls.load();
  out->closeCalls = gCounters.closeCalls.load();
  out->truncateCalls = gCounters.truncateCalls.load();
  out->lengthCalls = gCounters.lengthCalls.load();
  out->existsCalls = gCounters.existsCalls.load();
  out->deleteCalls = gCounters.deleteCalls.load();
  out->permissionsCalls = gCounters.permissionsCalls.load();
  out->pageBytesLoaded = gCounters.pageBytesLoaded.load();
}

void ZazavozTestResetCounters(void) {
  for (std::atomic<uint32_t>* c :
       {&gCounters.readCalls, &gCounters.seekCalls, &gCounters.tellCalls, &gCounters.writeCalls,
        &gCounters.systemCalls, &gCounters.openCalls, &gCounters.closeCalls,
        &gCounters.truncateCalls, &gCounters.lengthCalls, &gCounters.existsCalls,
        &gCounters.deleteCalls, &gCounters.permissionsCalls,
        &gCounters.pageBytesLoaded})
    c->store(0);
  // Switched on after the zeroing, so the first run starts from 0.
  sdk::gCounting.store(true);
}

int32_t ZazavozTestOpenHandles(void) { return sdk::gOpenHandles.load(); }
int32_t ZazavozTestLiveObjects(void) { return gLiveObjects.load(); }
void ZazavozTestFailCreate(int32_t fail) { gFailCreate.store(fail); }
void ZazavozTestLimitWrites(int32_t bytes) { gWriteAllowance.store(bytes < 0 ? -1 : bytes); }
// A new count replaces what is left of the old one.
void ZazavozTestRefuseDeletes(int32_t count) { gRefusedDeletes.store(count > 0 ? count : 0); }

}  // extern "C"
