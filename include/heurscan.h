/*
 * heurscan.h: libheurscan, the engine side of the voridev1 heuristic module
 * as a C library (C89; includable from C and C++).
 *
 * The module (voridev1.h) answers questions about files; an engine has to
 * load it, start it, build the PeImage its record checks read, evaluate
 * every record's conditions and patterns, and call the checks. This library
 * is that engine, the one `heurscan` is built on:
 *
 *     hs_engine *engine;  hs_scanner *scanner;  hs_result *result;
 *     hs_engine_open("/usr/lib/heurscan/module", &engine);
 *     hs_scanner_new(engine, &scanner);            one scanner per thread
 *     hs_scan_path(scanner, "file.exe", &result);  the caller owns result
 *     ... hs_result_detection_count(result), hs_result_detection(...) ...
 *     hs_result_free(result);  hs_scanner_free(scanner);  hs_engine_free(engine);
 *
 * Handles are opaque. Everything the library hands out is freed by the
 * hs_*_free call named beside it, never by the caller's free(). Text the
 * library hands out is owned by the handle it came from and stays valid as
 * long as that handle does. Every call that can fail returns an hs_status;
 * the scanner keeps a message saying what failed (hs_scanner_last_message).
 *
 * Threads: an engine is immutable once open and may be shared by any number
 * of threads; a scanner belongs to one thread at a time; a result may be read
 * from any thread once made. Each call below says so again.
 *
 * The page for engine teams is docs/libheurscan.md.
 */
#ifndef HEURSCAN_H
#define HEURSCAN_H

#include <stddef.h>

#define HS_VERSION_MAJOR 0
#define HS_VERSION_MINOR 1
#define HS_VERSION_PATCH 0
#define HS_VERSION_STRING "0.1.0"
#define HS_VERSION_NUMBER (HS_VERSION_MAJOR * 10000L + HS_VERSION_MINOR * 100L + HS_VERSION_PATCH)

/* The number of the binary interface, apart from the release: it changes
 * only when a program built against an older header could no longer run on
 * the library (a call removed or changed); it is the library's soname
 * (libheurscan.so.1) and the suffix of the DLL (libheurscan-1.dll). */
#define HS_ABI_VERSION 1

#if defined(_WIN32)
#define HS_CALL __cdecl
#if defined(HS_BUILDING_LIBRARY)
#define HS_API __declspec(dllexport)
#else
#define HS_API __declspec(dllimport)
#endif
#else
#define HS_CALL
#if defined(HS_BUILDING_LIBRARY) && defined(__GNUC__)
#define HS_API __attribute__((visibility("default")))
#else
#define HS_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hs_engine hs_engine;
typedef struct hs_scanner hs_scanner;
typedef struct hs_result hs_result;

/* What a call answers. The values are fixed: new ones are only added. */
typedef enum hs_status {
  HS_OK = 0,
  HS_E_ARGUMENT = 1,    /* a null handle or pointer, an unknown option, a value out of bounds */
  HS_E_NOMEM = 2,       /* memory ran out */
  HS_E_MODULE = 3,      /* the module directory lacks a piece, or the module did not start */
  HS_E_OPEN = 4,        /* the file cannot be opened (missing, no permission, not a regular
                           file, larger than the module's 2 GiB positions) */
  HS_E_READ = 5,        /* the file was opened but its size cannot be read */
  HS_E_UNSUPPORTED = 6, /* the call is not available on this platform */
  HS_E_CLEAN = 7        /* the quarantine cannot be opened (hs_cleaner_open) */
} hs_status;

/* ---- version ---- */

/* HS_VERSION_NUMBER of the library in use (major * 10000 + minor * 100 +
 * patch), to compare with the header's. Any thread. */
HS_API long HS_CALL hs_version_number(void);
/* HS_VERSION_STRING of the library in use. Static text. Any thread. */
HS_API const char* HS_CALL hs_version_string(void);
/* HS_ABI_VERSION of the library in use. Any thread. */
HS_API int HS_CALL hs_abi_version(void);

/* ---- errors ---- */

/* The status in words ("the file cannot be opened"); static text, also for
 * a value this library does not know. Any thread. */
HS_API const char* HS_CALL hs_strerror(hs_status status);
/* The status's name ("HS_E_OPEN"), or "HS_E_UNKNOWN". Any thread. */
HS_API const char* HS_CALL hs_status_name(hs_status status);

/* ---- the engine: one module directory, loaded and started ---- */

/* Loads the module from module_dir (the folder holding voridev1 and its four
 * sibling libraries and pubdir.inx), calls its LibInit and takes its record
 * table. Before anything is loaded the folder is checked, so that a failure
 * names the missing piece: hs_engine_message then says "cannot start the
 * module in DIR/: the library libzazavoz.so (zazavoz.dll) is missing".
 * *engine is set whenever memory allows, also on failure (HS_E_MODULE), so
 * that the message can be read; such an engine serves only
 * hs_engine_message, hs_engine_module_dir and hs_engine_free.
 * Any thread. Several engines may be open at once on the same folder (they
 * share one start of the module); a process runs one module folder, so an
 * engine on another folder than the open ones fails (HS_E_MODULE). */
HS_API hs_status HS_CALL hs_engine_open(const char* module_dir, hs_engine** engine);
/* Why hs_engine_open failed, or "" when it did not. Owned by the engine.
 * Any thread. */
HS_API const char* HS_CALL hs_engine_message(const hs_engine* engine);
/* The module directory as the engine uses it, ending in a separator.
 * Owned by the engine. Any thread. */
HS_API const char* HS_CALL hs_engine_module_dir(const hs_engine* engine);
/* How many detection records the module has (0 for a failed engine). Any
 * thread. */
HS_API unsigned int HS_CALL hs_engine_record_count(const hs_engine* engine);
/* The record at index (table order, 0 to count - 1): its id and its name,
 * owned by the engine. Either pointer may be null. HS_E_ARGUMENT for an
 * index out of range. Any thread. */
HS_API hs_status HS_CALL hs_engine_record(const hs_engine* engine, unsigned int index,
                                          unsigned int* record_id, const char** name);
/* Gives up the caller's hold on the engine. The module is stopped
 * (LibDeinit) and unloaded once the last scanner made from the engine is
 * freed too. Null is allowed. Not while another thread uses this handle. */
HS_API void HS_CALL hs_engine_free(hs_engine* engine);

/* ---- scanners: one per thread ---- */

/* A scanner of the engine, with a file-wrap object of its own; it holds the
 * engine. HS_E_MODULE on a failed engine. Any thread; the scanner is then
 * used by one thread at a time. */
HS_API hs_status HS_CALL hs_scanner_new(hs_engine* engine, hs_scanner** scanner);
/* Null is allowed. Not while another thread uses the scanner. */
HS_API void HS_CALL hs_scanner_free(hs_scanner* scanner);
/* The C library's errno of the scanner's last failed open (ENOENT,
 * EISDIR ...; the values are the platform's own), or 0. The scanner's
 * thread. */
HS_API int HS_CALL hs_scanner_last_errno(const hs_scanner* scanner);
/* What the scanner's last failed call said ("no such file", "permission
 * denied", "file too large (N bytes)" ...; the texts of heurscan's "error"
 * member), or "" after a call that succeeded. Owned by the scanner, valid
 * until its next call. The scanner's thread. */
HS_API const char* HS_CALL hs_scanner_last_message(const hs_scanner* scanner);

/* Scanner options, each with bounds (hs_option_bounds). */
typedef enum hs_option {
  /* The parts a scan evaluates: HS_PART_* bits, 1 to 3; default 3. */
  HS_OPTION_PARTS = 1,
  /* Files larger than this many bytes are skipped (hs_result_skipped):
   * -1 (the default) means no limit. */
  HS_OPTION_MAX_FILE_SIZE = 2,
  /* Explanations of each scan, heard from the same evaluation as it decides
   * (hs_result_explain_text, the "explain" member of hs_result_to_json):
   * HS_EXPLAIN_NONE (the default), HS_EXPLAIN_SOME (the detectors and
   * records whose conditions held, and the near misses: those that failed
   * only at their last condition) or HS_EXPLAIN_ALL. HS_E_UNSUPPORTED when
   * the module cannot explain (it lacks its SetVerdictObserver export). */
  HS_OPTION_EXPLAIN = 3,
  /* 1: each scan of a path or a descriptor also takes the file's identity
   * (device, inode, size, modification time: a stat of the path before it
   * is opened), to which hs_clean_detected holds the file; 0 (the default):
   * none is taken. */
  HS_OPTION_IDENTIFY = 4
} hs_option;

#define HS_PART_REALTYPE 1 /* the real-type export: embedded content */
#define HS_PART_RECORDS 2  /* the detection records and their checks */

#define HS_EXPLAIN_NONE 0
#define HS_EXPLAIN_SOME 1
#define HS_EXPLAIN_ALL 2

/* The values option takes. HS_E_ARGUMENT for an unknown option. Any thread. */
HS_API hs_status HS_CALL hs_option_bounds(hs_option option, long* minimum, long* maximum);
/* Sets an option of the scanner for its later scans. The scanner's thread. */
HS_API hs_status HS_CALL hs_scanner_set_option(hs_scanner* scanner, hs_option option, long value);
/* The option's current value. The scanner's thread. */
HS_API hs_status HS_CALL hs_scanner_get_option(const hs_scanner* scanner, hs_option option,
                                               long* value);
/* Narrows the explanations of later scans to these records (by id) and
 * detectors (1 to 50), on top of what HS_OPTION_EXPLAIN shows; a null list
 * with a count of 0 narrows nothing. HS_E_ARGUMENT for a detector out of
 * range. The scanner's thread. */
HS_API hs_status HS_CALL hs_scanner_explain_only(hs_scanner* scanner, const unsigned int* records,
                                                 unsigned int record_count,
                                                 const unsigned int* detectors,
                                                 unsigned int detector_count);

/* ---- scanning ---- */

/* Scans the file at path: its real type and the confirmed records. On
 * HS_OK *result is a new result the caller frees with hs_result_free; on
 * any other status it is null and hs_scanner_last_message says why. A file
 * that is not a PE image is no error: its result says so and confirms
 * nothing. The scanner's thread. */
HS_API hs_status HS_CALL hs_scan_path(hs_scanner* scanner, const char* path, hs_result** result);
/* Scans the file open as descriptor fd, from its start whatever the
 * descriptor's position, which stays as it was; fd stays the caller's.
 * The file is reopened for reading through the system's name of the
 * descriptor (/proc/self/fd/N), so fd must be a regular file.
 * HS_E_UNSUPPORTED on Windows. The scanner's thread. */
HS_API hs_status HS_CALL hs_scan_fd(hs_scanner* scanner, int fd, hs_result** result);
/* Scans size bytes at data as a file of that content; the bytes stay the
 * caller's and are only read during the call. HS_E_ARGUMENT above
 * 2147483647 bytes. The scanner's thread. */
HS_API hs_status HS_CALL hs_scan_mem(hs_scanner* scanner, const void* data, size_t size,
                                     hs_result** result);

/* The PE image model of the file at path as one JSON object: the members of
 * a `heurscan info` line after "path" (tools/host/INFO.md). *json is freed
 * with hs_string_free. The scanner's thread. */
HS_API hs_status HS_CALL hs_model_json(hs_scanner* scanner, const char* path, char** json);

/* ---- results ---- */

/* Null is allowed. Any thread, once no other thread reads the result. */
HS_API void HS_CALL hs_result_free(hs_result* result);
/* The file's size in bytes. Any thread. */
HS_API long HS_CALL hs_result_size(const hs_result* result);
/* 1 when the file was larger than HS_OPTION_MAX_FILE_SIZE and nothing was
 * evaluated, else 0. Any thread. */
HS_API int HS_CALL hs_result_skipped(const hs_result* result);
/* The HS_PART_* bits that were evaluated (0 for a skipped file). Any thread. */
HS_API int HS_CALL hs_result_parts(const hs_result* result);
/* 1 when the file is a PE image to the engine ("MZ" at 0 and "PE\0\0" at
 * e_lfanew), else 0; 0 too when HS_PART_RECORDS was not evaluated. Only PE
 * images are evaluated against the records. Any thread. */
HS_API int HS_CALL hs_result_is_pe(const hs_result* result);
/* 1 when the real-type export recognised embedded content, with its type id
 * (5093 Nullsoft installer data, 5113 AutoIt script, 5110 cabinet, 5108 RAR
 * archive), the file offset where it starts and how many bytes to read from
 * there (256 or 4096); else 0 and the three are left alone. Any pointer may
 * be null. An embedded-content hit is no detection. Any thread. */
HS_API int HS_CALL hs_result_realtype(const hs_result* result, unsigned int* type_id,
                                      unsigned int* offset, unsigned int* length);
/* The readable kind of a real-type id: "nullsoft", "autoit", "cabinet",
 * "rar", else "unknown". Static text. Any thread. */
HS_API const char* HS_CALL hs_realtype_name(unsigned int type_id);
/* How many records the scan confirmed. Any thread. */
HS_API unsigned int HS_CALL hs_result_detection_count(const hs_result* result);
/* The index-th confirmed record, in table order: its id, its name (the
 * family), the name its check reported for this very file or null when the
 * check wrote none (show that one to a user when there is one), and the
 * check's non-zero verdict (1 for a record without a check). Texts are
 * owned by the result; any pointer may be null. HS_E_ARGUMENT for an index
 * out of range. Any thread. */
HS_API hs_status HS_CALL hs_result_detection(const hs_result* result, unsigned int index,
                                             unsigned int* record_id, const char** name,
                                             const char** reported, int* verdict);
/* The result as one JSON object: the members of a `heurscan scan` line after
 * "path" (tools/host/OUTPUT.md): size, realtype, pe, detections (or size,
 * skipped, detections). Text taken from the file is written byte for byte
 * as the code points U+0000 to U+00FF. *json is freed with hs_string_free.
 * Any thread. */
HS_API hs_status HS_CALL hs_result_to_json(const hs_result* result, char** json);

/* The explanation's readings, one a line ("detector 17: NumberOfSections
 * is 5, wants 4"), each line ended by a line feed; "" when the scan was not
 * explained. *text is freed with hs_string_free. Any thread. */
HS_API hs_status HS_CALL hs_result_explain_text(const hs_result* result, char** text);

/* ---- cleaning ----
 *
 * The module cleans a file in place (HeurClean writes over the path it is
 * given), so the library never hands it the caller's file. A cleaning opens
 * the file without following a link, locks it, copies it into a private
 * file of the quarantine's work folder (and at the same time keeps the
 * original, hashed, in the quarantine), scans the copy and calls the module
 * on it only when the record is confirmed there, and replaces the original
 * in one step (a rename in its folder) only after the module reports it
 * cleaned and the name still holds the file that was read. A kill at any
 * moment leaves the original in place or wholly replaced, and its bytes
 * whole in the quarantine from the moment it could be replaced.
 * tools/host/CLEAN.md tells the whole procedure and the quarantine's layout. */

typedef struct hs_cleaner hs_cleaner;
typedef struct hs_cleaning hs_cleaning;

#define HS_CLEANER_NO_BACKUP 1 /* hs_cleaner_open: keep no original (nothing can be undone) */
#define HS_CLEAN_FORCE 1       /* hs_clean_path: no proof, the caller has its own verdict */

/* What one cleaning did. */
typedef enum hs_clean_outcome {
  HS_CLEAN_REPAIRED = 1,     /* the file was repaired and replaced */
  HS_CLEAN_DELETED = 2,      /* the file was deleted */
  HS_CLEAN_NOT_DETECTED = 3, /* nothing to clean: not confirmed now, or gone meanwhile */
  HS_CLEAN_NOT_CLEANED = 4,  /* confirmed, but the module or the library did not clean it */
  HS_CLEAN_ERROR = 5         /* the file or the quarantine could not be handled */
} hs_clean_outcome;

/* A cleaner of the engine, keeping originals in the quarantine folder
 * quarantine_dir (null: $XDG_STATE_HOME/heurscan/quarantine, else
 * ~/.local/state/heurscan/quarantine; on Windows %LOCALAPPDATA% after
 * those), made with mode 0700 if missing; a folder other users may enter is
 * refused. What killed runs left in it is removed. flags: 0 or
 * HS_CLEANER_NO_BACKUP. On failure (HS_E_CLEAN, HS_E_MODULE) *cleaner is
 * still set when memory allows, for hs_cleaner_message. It holds the
 * engine. Any thread; a cleaner may then be used by any number of threads
 * at once (cleanings of one file wait for each other). */
HS_API hs_status HS_CALL hs_cleaner_open(hs_engine* engine, const char* quarantine_dir, int flags,
                                         hs_cleaner** cleaner);
/* Why hs_cleaner_open failed, or "". Any thread. */
HS_API const char* HS_CALL hs_cleaner_message(const hs_cleaner* cleaner);
/* The quarantine folder in use. Any thread. */
HS_API const char* HS_CALL hs_cleaner_quarantine_dir(const hs_cleaner* cleaner);
/* Null is allowed. Not while another thread uses the cleaner. */
HS_API void HS_CALL hs_cleaner_free(hs_cleaner* cleaner);

/* Cleans the file at path for detection record_id (7422 repairs, 10112
 * deletes; others are not cleaned by the module) with HeurClean's action
 * (147, 173 or 175; 0 for 147), through the scanner (its file-wrap object
 * serves the proof). Unless flags holds HS_CLEAN_FORCE the record must be
 * confirmed on the file as it is now. *cleaning holds one cleaning; it is
 * made whatever the outcome (a file that cannot be handled is
 * HS_CLEAN_ERROR), so the status is HS_OK but for bad arguments and memory.
 * The scanner's thread. */
HS_API hs_status HS_CALL hs_clean_path(hs_scanner* scanner, hs_cleaner* cleaner, const char* path,
                                       unsigned int record_id, int action, int flags,
                                       hs_cleaning** cleaning);
/* Cleans the file a scan confirmed records on (heurscan scan --clean): each
 * confirmed detection of scanned the module cleans, in table order, until
 * one changed the file; none for a result without such a detection. When
 * the scan took the file's identity (HS_OPTION_IDENTIFY) a file that is no
 * longer the one scanned is not cleaned. The scanner's thread. */
HS_API hs_status HS_CALL hs_clean_detected(hs_scanner* scanner, hs_cleaner* cleaner, const char* path,
                                           const hs_result* scanned, hs_cleaning** cleaning);
/* How many cleanings a call made. Any thread. */
HS_API unsigned int HS_CALL hs_cleaning_count(const hs_cleaning* cleaning);
/* The index-th cleaning: the record, its name (null when not known), what
 * happened, the result code HeurClean wrote (VORIDEV1_RESULT_*; 0 when the
 * module was not called), the quarantine entry that keeps the original
 * (null when none was kept) and why nothing was done or what failed (null
 * when nothing is to be said). Texts are owned by cleaning; any pointer may
 * be null. HS_E_ARGUMENT for an index out of range. Any thread. */
HS_API hs_status HS_CALL hs_cleaning_get(const hs_cleaning* cleaning, unsigned int index,
                                         unsigned int* record_id, const char** name,
                                         hs_clean_outcome* outcome, int* module_result,
                                         const char** quarantine_id, const char** reason);
/* The index-th cleaning as one JSON object: the members of a `heurscan
 * clean` line after "path" (tools/host/OUTPUT.md). *json is freed with
 * hs_string_free. Any thread. */
HS_API hs_status HS_CALL hs_cleaning_to_json(const hs_cleaning* cleaning, unsigned int index,
                                             char** json);
/* Null is allowed. Any thread, once no other thread reads it. */
HS_API void HS_CALL hs_cleaning_free(hs_cleaning* cleaning);

/* Frees text the library allocated (hs_result_to_json, hs_cleaning_to_json,
 * hs_result_explain_text, hs_model_json). Null
 * is allowed. Any thread. */
HS_API void HS_CALL hs_string_free(char* text);

#ifdef __cplusplus
}
#endif

#endif /* HEURSCAN_H */
