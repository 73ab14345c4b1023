// Placeholders for the infector analysis and the restore-routine emulator,
// which are built apart: until they land, no entry code is recognised and no
// routine is emulated, so every repair fails at the analysis.
#include "clean/infector_analysis.h"
#include "clean/restore_emulator.h"

int32_t AnalyseInfectorEntry(PeImage*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                             uint32_t*) {
  return 0;
}

int32_t EmulateRestoreRoutine(int32_t, FileWrapObject*, uint32_t, const InstructionRecord*,
                              uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t*) {
  return 0;
}
