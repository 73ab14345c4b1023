/* Compiled by the interface tests in every language mode an engine may use:
 * the public header alone must compile, and the layout checks it carries
 * (the size and every field offset of each shared structure) must hold.
 * Included twice, since engines include it from several headers of their own. */
#include "voridev1.h"
#include "voridev1.h"

/* What a dlopen engine declares: the exports as pointers it resolves. */
static LibInitFn libInit;
static HeurGetDetectionInfoFn heurGetDetectionInfo;
static HeurCleanFn heurClean;

/* A record's check called the way an engine calls it: 17 arguments. */
voridev1_i32 CheckFirstRecord(FileWrapObject* files, voridev1_i32 handle, voridev1_u32 size,
                              PeImage* image, char* name);
voridev1_i32 CheckFirstRecord(FileWrapObject* files, voridev1_i32 handle, voridev1_u32 size,
                              PeImage* image, char* name) {
  DetectionRecord** table = 0;
  voridev1_u32 count = 0;
  voridev1_i32 code = VORIDEV1_RESULT_NONE;
  if (!libInit || libInit() < 1 || !heurGetDetectionInfo(&table, &count) || count == 0) return 0;
  if (table[0]->check == 0) return 1;
  if (heurClean && table[0]->detectionId == VORIDEV1_ID_REPAIRED)
    (void)heurClean("copy.exe", 0, 0, 0, VORIDEV1_ID_REPAIRED, 0, VORIDEV1_ACTION_CLEAN, &code, 0);
  return table[0]->check(0, files, handle, size, 0, 0, 0, image, 0, table[0]->detectionId, 0,
                         name, 0, 0, 0, 0, 0);
}
