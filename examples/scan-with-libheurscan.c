/* scan-with-libheurscan MODULE_DIR FILE...: the job of mini-engine.c through
 * libheurscan: the record table, then each file's embedded content and
 * confirmed records. Build: cc -std=c89 -m32 $(pkg-config --cflags --libs heurscan) */
#include <stdio.h>

#include <heurscan.h>

int main(int argc, char** argv) {
  hs_engine* engine;
  hs_scanner* scanner;
  hs_result* result;
  unsigned int i, n, id, type, offset, length;
  const char *name, *reported;
  int f, status = 0;
  if (argc < 2) return fprintf(stderr, "usage: %s MODULE_DIR FILE...\n", argv[0]), 2;
  if (hs_engine_open(argv[1], &engine) != HS_OK || hs_scanner_new(engine, &scanner) != HS_OK) {
    fprintf(stderr, "%s\n", engine ? hs_engine_message(engine) : "out of memory");
    hs_engine_free(engine);
    return 2;
  }
  for (i = 0; hs_engine_record(engine, i, &id, &name) == HS_OK; ++i) printf("record %u %s\n", id, name);
  for (f = 2; f < argc; ++f) {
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
    hs_result_free(result);
  }
  hs_scanner_free(scanner);
  hs_engine_free(engine);
  return status;
}
