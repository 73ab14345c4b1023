/*
 * mini-engine MODULE_DIR [--clean ID] FILE...: a small engine in plain C89
 * over the module's binary interface (voridev1.h) alone. It loads the
 * module by its path, starts it, lists its detection records, and asks it
 * what embedded content each file carries, through a file-wrap object of the
 * file SDK it loads from the module directory. It evaluates no record: that
 * is what libheurscan adds (scan-with-libheurscan.c). With --clean ID it has
 * the module clean each file for detection ID, on a private copy that
 * replaces the file only once the module says it cleaned it.
 *
 * Build (Linux):   cc -std=c89 -m32 $(pkg-config --cflags heurscan) mini-engine.c -ldl
 * Build (Windows): i686-w64-mingw32-gcc -std=c89 -Iinclude mini-engine.c
 * Output: "record ID NAME" per record, then "FILE: realtype ID KIND OFFSET
 * LENGTH" for each file with embedded content and "FILE: clean ID RESULT"
 * for each cleaning; exit status 0, or 2 on an error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <voridev1.h>

#ifdef _WIN32
#include <windows.h>
#define MODULE_FILE "\\voridev1.dll"
#define FILE_SDK_FILE "\\zazavoz.dll"
#else
#include <dlfcn.h>
#define MODULE_FILE "/libvoridev1.so"
#define FILE_SDK_FILE "/libzazavoz.so"
#endif

/* ---- loading a library and its entry points ---- */

static void* load_library(const char* dir, const char* file) {
  char path[4096];
  if (strlen(dir) + strlen(file) >= sizeof path) return NULL;
  strcpy(path, dir);
  strcat(path, file);
#ifdef _WIN32
  return (void*)LoadLibraryA(path);
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

/* Writes the entry point's address into *entry (a function pointer of any
 * type); 0 when the library lacks it. */
static int find_entry(void* library, const char* name, void* entry, size_t size) {
#ifdef _WIN32
  FARPROC address = GetProcAddress((HMODULE)library, name);
#else
  void* address = dlsym(library, name);
#endif
  if (!address || size != sizeof address) return 0;
  memcpy(entry, &address, size); /* ISO C has no cast from data to code pointers */
  return 1;
}

#define FIND(library, name, entry) find_entry(library, name, &(entry), sizeof(entry))

/* ---- the engine ---- */

static LibInitFn lib_init;
static LibDeinitFn lib_deinit;
static HeurGetDetectionInfoFn get_detection_info;
static GetRealTypeByContentsNewFn get_real_type;
static HeurCleanFn heur_clean;
static FileWrapObject* files;

static const char* real_type_kind(voridev1_u32 id) {
  switch (id) {
    case VORIDEV1_REALTYPE_NULLSOFT: return "nullsoft";
    case VORIDEV1_REALTYPE_AUTOIT: return "autoit";
    case VORIDEV1_REALTYPE_CABINET: return "cabinet";
    case VORIDEV1_REALTYPE_RAR: return "rar";
    default: return "unknown";
  }
}

/* The file opened through the engine's file-wrap object, handed to the
 * module with that object. */
static int report_real_type(const char* path) {
  DetectionResult result;
  voridev1_i32 handle = files->Open(path, VORIDEV1_OPEN_READ_ONLY, 0);
  voridev1_i32 size;
  if (handle < 0) {
    printf("%s: error cannot open\n", path);
    return 0;
  }
  size = files->Length(handle);
  if (size >= 0 && get_real_type(0, handle, 0, (voridev1_u32)size, 0, files, &result) == 1)
    printf("%s: realtype %lu %s %lu %lu\n", path, (unsigned long)result.id,
           real_type_kind(result.id), (unsigned long)result.offset, (unsigned long)result.length);
  files->Close(handle);
  return size >= 0;
}

static int copy_file(const char* from, const char* to) {
  char buffer[65536];
  size_t n;
  int ok = 1;
  FILE* in = fopen(from, "rb");
  FILE* out = in ? fopen(to, "wb") : NULL;
  if (!out) {
    if (in) fclose(in);
    return 0;
  }
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
    if (fwrite(buffer, 1, n, out) != n) ok = 0;
  if (ferror(in)) ok = 0;
  fclose(in);
  if (fclose(out) != 0) ok = 0;
  return ok;
}

static int file_exists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f) fclose(f);
  return f != NULL;
}

/* The module writes over the file it is given, so it is given a copy; the
 * copy replaces the file (or the file goes, when the module deleted the
 * copy) only once the module reports the file cleaned. */
static int clean(const char* path, voridev1_u32 id) {
  char copy[4096];
  voridev1_i32 code = 0, handled;
  int ok = 1;
  if (strlen(path) + 14 >= sizeof copy) return 0;
  strcpy(copy, path);
  strcat(copy, ".mini-engine");
  if (!copy_file(path, copy)) {
    printf("%s: error cannot copy\n", path);
    remove(copy);
    return 0;
  }
  handled = heur_clean(copy, 0, 0, 0, id, 0, VORIDEV1_ACTION_CLEAN, &code, 0);
  printf("%s: clean %lu %ld\n", path, (unsigned long)id, (long)code);
  if (handled == 1 && code == VORIDEV1_RESULT_CLEANED) {
    if (!file_exists(copy)) ok = remove(path) == 0; /* the module deleted it */
#ifdef _WIN32
    else ok = MoveFileExA(copy, path, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    else ok = rename(copy, path) == 0; /* atomic: the folder is the same */
#endif
  }
  if (file_exists(copy)) remove(copy);
  return ok;
}

int main(int argc, char** argv) {
  DetectionRecord** table = NULL;
  voridev1_u32 count = 0, i;
  CreateFileWrapObjectFn create_files;
  DeleteFileWrapObjectFn delete_files;
  void *module, *file_sdk;
  int first = 2, status = 0;
  voridev1_u32 clean_id = 0;
  if (argc > 3 && strcmp(argv[2], "--clean") == 0) {
    clean_id = (voridev1_u32)strtoul(argv[3], NULL, 10);
    first = 4;
  }
  if (argc < first) {
    fprintf(stderr, "usage: %s MODULE_DIR [--clean ID] FILE...\n", argv[0]);
    return 2;
  }
  module = load_library(argv[1], MODULE_FILE);
  if (!module || !FIND(module, "LibInit", lib_init) || !FIND(module, "LibDeinit", lib_deinit) ||
      !FIND(module, "HeurGetDetectionInfo", get_detection_info) ||
      !FIND(module, "GetRealTypeByContentsNew", get_real_type) ||
      !FIND(module, "HeurClean", heur_clean)) {
    fprintf(stderr, "cannot load the module from %s\n", argv[1]);
    return 2;
  }
  if (lib_init() < 1) {
    fprintf(stderr, "the module does not start\n");
    return 2;
  }
  /* The file SDK the module itself uses, from the same folder. */
  file_sdk = load_library(argv[1], FILE_SDK_FILE);
  if (!file_sdk || !FIND(file_sdk, "CreateFileWrapObject", create_files) ||
      !FIND(file_sdk, "DeleteFileWrapObject", delete_files) || !create_files(&files)) {
    fprintf(stderr, "no file-wrap object from the file SDK\n");
    lib_deinit();
    return 2;
  }
  /* The table is the module's own, valid while the module stays loaded. */
  if (get_detection_info(&table, &count))
    for (i = 0; i < count; ++i)
      printf("record %lu %.30s\n", (unsigned long)table[i]->detectionId, table[i]->name);
  for (; first < argc; ++first) {
    if (!report_real_type(argv[first])) status = 2;
    if (clean_id && !clean(argv[first], clean_id)) status = 2;
  }
  delete_files(files);
  lib_deinit();
  return status;
}
