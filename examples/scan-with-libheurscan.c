/* scan-with-libheurscan MODULE_DIR [--clean QUARANTINE] FILE...: the job of
 * mini-engine.c through libheurscan: the record table, then each file's
 * embedded content and confirmed records, and with --clean the cleaning of
 * what the module cleans (originals kept in QUARANTINE).
 * Build: cc -std=c89 -m32 scan-with-libheurscan.c $(pkg-config --cflags --libs heurscan) */
#include <stdio.h>
#include <string.h>

#include <heurscan.h>

int main(int argc, char** argv) {
  hs_engine* engine;
  hs_scanner* scanner;
  hs_cleaner* cleaner = NULL;
  hs_result* result;
  hs_cleaning* cleaning;
  unsigned int i, n, id, type, offset, length;
  const char *name, *reported;
  int f = 2, code, status = 0;
  if (argc < 2) return fprintf(stderr, "usage: %s MODULE_DIR [--clean QUARANTINE] FILE...\n", argv[0]), 2;
  if (hs_engine_open(argv[1], &engine) != HS_OK || hs_scanner_new(engine, &scanner) != HS_OK) {
    fprintf(stderr, "%s\n", engine ? hs_engine_message(engine) : "out of memory");
    hs_engine_free(engine);
    return 2;
  }
  if (argc > 3 && strcmp(argv[2], "--clean") == 0) {
    if (hs_cleaner_open(engine, argv[3], 0, &cleaner) != HS_OK)
      return fprintf(stderr, "%s\n", cleaner ? hs_cleaner_message(cleaner) : "out of memory"), 2;
    hs_scanner_set_option(scanner, HS_OPTION_IDENTIFY, 1); /* clean only the file scanned */
    f = 4;
  }
  for (i = 0; hs_engine_record(engine, i, &id, &name) == HS_OK; ++i) printf("record %u %s\n", id, name);
  for (; f < argc; ++f) {
    if (hs_scan_path(scanner, argv[f], &result) != HS_OK) {
      printf("%s: error %s\n", argv[f], hs_scanner_last_message(scanner));
      status = 2;
      continue;
    }
    if (hs_result_realtype(result, &type, &offset, &length))
      printf("%s: realtype %u %s %u %u\n", argv[f], type, hs_realtype_name(type), offset, length);
    for (n = 0; hs_result_detection(result, n, &id, &name, &reported, NULL) == HS_OK; ++n)
      printf("%s: detection %u %s\n", argv[f], id, reported ? reported : name);
    if (n > 0 && status == 0) status = 1;
    if (cleaner && hs_clean_detected(scanner, cleaner, argv[f], result, &cleaning) == HS_OK) {
      for (i = 0; hs_cleaning_get(cleaning, i, &id, NULL, NULL, &code, NULL, NULL) == HS_OK; ++i)
        printf("%s: clean %u %d\n", argv[f], id, code);
      hs_cleaning_free(cleaning);
    }
    hs_result_free(result);
  }
  hs_cleaner_free(cleaner);
  hs_scanner_free(scanner);
  hs_engine_free(engine);
  return status;
}
