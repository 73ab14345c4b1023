// libheurscan's C interface (include/heurscan.h) over the engine's C++ side.
// Nothing of C++ crosses it: every call catches what the standard library
// may throw (memory running out) and answers a status instead.
#include "heurscan.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/clean.h"
#include "engine/clean_json.h"
#include "engine/engine.h"
#include "engine/file_scan.h"
#include "engine/memory_file.h"
#include "engine/model_json.h"
#include "engine/open_file.h"
#include "engine/quarantine.h"
#include "engine/scan_json.h"

// An engine that failed to start still exists, to carry its message; started tells the two apart
// and is checked before scanners and cleaners get to work. table points at the module's own
// records, while records is a copy made here, the one the record calls read.
struct hs_engine {
  explicit hs_engine(const char* directory) : engine(directory) {}

  struct Record {
    unsigned int id;
    std::string name;
  };

  Engine engine;
  bool started = false;
  filescan::RecordTable table;
  std::vector<Record> records;
  std::string message;
  // The caller's hold and one per scanner: the module is stopped with the last.
  std::atomic<int> holds{1};
};

// files comes from the engine's NewFiles and goes back to its DeleteFiles, so the engine has to
// outlive the scanner; the hold taken in hs_scanner_new sees to that. Settings and message change
// without a lock, so one scanner must not be used by two threads at once.
struct hs_scanner {
  hs_engine* engine = nullptr;
  FileWrapObject* files = nullptr;
  filescan::Settings settings;
  std::string message;
  int lastErrno = 0;
};

// The names hs_result_detection hands out point into this object and last until hs_result_free.
struct hs_result {
  filescan::FileScan scan;
};

struct hs_cleaner {
  // Members are built in the order they are declared: quarantine has to stand before cleaner,
  // whose constructor is given it, and it is destroyed after it. The hold on the engine is not
  // taken here but in hs_cleaner_open.
  explicit hs_cleaner(hs_engine* e, bool keep) : engine(e), cleaner(e->engine, quarantine, keep) {}
  hs_engine* engine;  // held
  Quarantine quarantine;
  clean::Cleaner cleaner;
  bool ready = false;
  std::string message;
};

struct hs_cleaning {
  std::vector<clean::Result> results;
};

namespace {

void Release(hs_engine* engine) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last hold. With
  // one scanner the count is 2: freeing the engine first brings it to 1, and the scanner's release
  // then deletes the engine. The acquire-release order makes what other threads did before their
  // release visible to the delete.
  if (engine && engine->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete engine;
}

// Runs body, which returns a status and may set the scanner's message; the
// message is cleared first, so that it always speaks of the last call.
template <typename Body>
hs_status Guarded(hs_scanner* scanner, Body body) {
  scanner->message.clear();
  scanner->lastErrno = 0;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    scanner->message = "out of memory";
    return HS_E_NOMEM;
  }
}

// Hands back the status it was given, so that a call can set its message and return in one
// statement.
hs_status Failed(hs_scanner* scanner, hs_status status, std::string message) {
  scanner->message = std::move(message);
  return status;
}

// A copy of text the caller frees with hs_string_free.
char* CopyText(const std::string& text) {
  // malloc and not new, because hs_string_free ends in free. The extra byte is for the terminator.
  // A null is thrown as bad_alloc, so that the callers' handlers answer HS_E_NOMEM as for any
  // other shortage.
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Why the file could not be opened, as the scanner tells it.
hs_status OpenFailed(hs_scanner* scanner, const OpenFile& file) {
  scanner->lastErrno = file.errorNumber();
  // A negative handle means that the open itself failed; with a handle in place it was the reading
  // that did.
  return Failed(scanner, file.handle() < 0 ? HS_E_OPEN : HS_E_READ, file.error());
}

// The scan of a file the scanner opens by path; its identity, when asked
// for, taken just before the open.
hs_status ScanOpened(hs_scanner* scanner, const std::string& path, hs_result** result) {
  FileIdentity identity;
  struct stat st;
  // The order errs on the careful side: if the file is swapped between this stat and the open, the
  // identity kept is that of the old file, and a later comparison with the new one fails. When the
  // stat fails the identity stays unknown and the scan goes on.
  if (scanner->settings.identify && stat(path.c_str(), &st) == 0) identity = FileIdentity::Of(st);
  OpenFile file(scanner->files, path);
  if (!file.ok()) return OpenFailed(scanner, file);
  const filescan::Target target{file.files(), file.handle(), file.size(), true};
  *result = new hs_result{filescan::Scan(scanner->engine->engine, scanner->engine->table, target,
                                         scanner->settings)};
  (*result)->scan.identity = identity;
  return HS_OK;
}

// Indexed by the number of a clean::Outcome, so the order here must follow that enum. The
// assertion below pins only the two ends; a change among the middle values has to be made in both
// places by hand.
constexpr hs_clean_outcome kOutcomes[] = {HS_CLEAN_REPAIRED, HS_CLEAN_DELETED, HS_CLEAN_NOT_DETECTED,
                                          HS_CLEAN_NOT_CLEANED, HS_CLEAN_ERROR};
static_assert(int(clean::Outcome::kRepaired) == 0 && int(clean::Outcome::kError) == 4);

// A cleaning call's checks of its arguments; HS_OK when they hold.
hs_status CleaningArguments(hs_scanner* scanner, hs_cleaner* cleaner, const char* path,
                            hs_cleaning** cleaning) {
  // Without a scanner there is nowhere to put a message, and without cleaning nothing to set to
  // null, so these two answer with the bare status. From here on a failure leaves *cleaning null.
  if (!scanner || !cleaning) return HS_E_ARGUMENT;
  *cleaning = nullptr;
  if (!cleaner || !path) return Failed(scanner, HS_E_ARGUMENT, "no cleaner or no path");
  // A cleaner that failed to open can still be passed in; the reason it kept is handed on to the
  // scanner.
  if (!cleaner->ready) return Failed(scanner, HS_E_CLEAN, cleaner->message);
  return HS_OK;
}

struct OptionBounds {
  hs_option option;
  long minimum;
  long maximum;
};
// Both bounds are inclusive. The minimum of 1 for the parts rules out a scan that evaluates
// nothing, and -1 as the largest size means no limit.
constexpr OptionBounds kOptions[] = {
    {HS_OPTION_PARTS, 1, HS_PART_REALTYPE | HS_PART_RECORDS},
    {HS_OPTION_MAX_FILE_SIZE, -1, INT32_MAX},
    {HS_OPTION_EXPLAIN, HS_EXPLAIN_NONE, HS_EXPLAIN_ALL},
    {HS_OPTION_IDENTIFY, 0, 1},
};
// Detectors are numbered from 1, so hs_scanner_explain_only takes 1 to 50 and refuses 0 and 51.
constexpr uint32_t kDetectorCount = 50;

// The table decides which options exist: one without a row is refused by the set, get and bounds
// calls alike.
const OptionBounds* BoundsOf(hs_option option) {
  for (const OptionBounds& b : kOptions)
    if (b.option == option) return &b;
  return nullptr;
}

struct StatusText {
  hs_status status;
  const char* name;
  const char* text;
};
// A status without a row here reads as "unknown status" and "HS_E_UNKNOWN", so a new one needs its
// row.
constexpr StatusText kStatuses[] = {
    {HS_OK, "HS_OK", "success"},
    {HS_E_ARGUMENT, "HS_E_ARGUMENT", "an argument is null, unknown or out of bounds"},
    {HS_E_NOMEM, "HS_E_NOMEM", "out of memory"},
    {HS_E_MODULE, "HS_E_MODULE", "the module cannot be loaded or started"},
    {HS_E_OPEN, "HS_E_OPEN", "the file cannot be opened"},
    {HS_E_READ, "HS_E_READ", "the file cannot be read"},
    {HS_E_UNSUPPORTED, "HS_E_UNSUPPORTED", "not available on this platform"},
    {HS_E_CLEAN, "HS_E_CLEAN", "the file could not be cleaned"},
};

const StatusText* TextOf(hs_status status) {
  for (const StatusText& s : kStatuses)
    if (s.status == status) return &s;
  return nullptr;
}

}  // namespace

extern "C" {

long hs_version_number(void) { return HS_VERSION_NUMBER; }
const char* hs_version_string(void) { return HS_VERSION_STRING; }
int hs_abi_version(void) { return HS_ABI_VERSION; }

// The text is a constant of the library, as is the name from hs_status_name: neither may be passed
// to hs_string_free.
const char* hs_strerror(hs_status status) {
  const StatusText* s = TextOf(status);
  return s ? s->text : "unknown status";
}

const char* hs_status_name(hs_status status) {
  const StatusText* s = TextOf(status);
  return s ? s->name : "HS_E_UNKNOWN";
}

// When the module fails to load or start, *engine is set all the same, so that the caller can read
// hs_engine_message; it must then be freed like a working one. It stays null for a bad argument,
// or when the object itself could not be allocated.
hs_status hs_engine_open(const char* module_dir, hs_engine** engine) {
  if (!engine) return HS_E_ARGUMENT;
  *engine = nullptr;
  if (!module_dir) return HS_E_ARGUMENT;
  try {
    hs_engine* e = new hs_engine(module_dir);
    *engine = e;
    if (!e->engine.Start()) {
      e->message = e->engine.failure();
      return HS_E_MODULE;
    }
    if (!e->engine.heurGetDetectionInfo(&e->table.records, &e->table.count)) {
      e->message = "cannot start the module in " + e->engine.moduleDirectory() +
                   ": HeurGetDetectionInfo failed";
      return HS_E_MODULE;
    }
    for (uint32_t i = 0; i < e->table.count; ++i) {
      const DetectionRecord* r = e->table.records[i];
      // Null entries are left out, so an index here can be lower than the module's: with entry 1
      // null, entry 2 becomes record 1.
      if (!r) continue;
      // name is a fixed array that may be filled to its last byte without a terminator; strnlen
      // stops at its end.
      e->records.push_back({r->detectionId, std::string(r->name, strnlen(r->name, sizeof r->name))});
    }
    // Set last, so that running out of memory while the records are copied leaves an engine that
    // hs_scanner_new refuses.
    e->started = true;
    return HS_OK;
  } catch (const std::bad_alloc&) {
    if (*engine) (*engine)->message = "out of memory";
    return HS_E_NOMEM;
  }
}

// A null engine gives an empty string, so the result can be printed unchecked. Otherwise the text
// belongs to the engine and goes with it.
const char* hs_engine_message(const hs_engine* engine) { return engine ? engine->message.c_str() : ""; }

const char* hs_engine_module_dir(const hs_engine* engine) {
  return engine ? engine->engine.moduleDirectory().c_str() : "";
}

unsigned int hs_engine_record_count(const hs_engine* engine) {
  // Counts the copied records, not the module's table, so that each index below it is valid for
  // hs_engine_record.
  return engine ? static_cast<unsigned int>(engine->records.size()) : 0;
}

hs_status hs_engine_record(const hs_engine* engine, unsigned int index, unsigned int* record_id,
                           const char** name) {
  if (!engine || index >= engine->records.size()) return HS_E_ARGUMENT;
  if (record_id) *record_id = engine->records[index].id;
  if (name) *name = engine->records[index].name.c_str();
  return HS_OK;
}

// Gives up the caller's hold only: scanners and cleaners that are still open keep the engine
// running.
void hs_engine_free(hs_engine* engine) { Release(engine); }

hs_status hs_scanner_new(hs_engine* engine, hs_scanner** scanner) {
  if (!scanner) return HS_E_ARGUMENT;
  *scanner = nullptr;
  if (!engine) return HS_E_ARGUMENT;
  if (!engine->started) return HS_E_MODULE;
  // This function has no handler for exceptions, so the allocation reports its failure as null.
  hs_scanner* s = new (std::nothrow) hs_scanner;
  if (!s) return HS_E_NOMEM;
  s->files = engine->engine.NewFiles();
  if (!s->files) {
    delete s;
    return HS_E_NOMEM;
  }
  // Taken after the steps that can fail, so the error returns above have no hold to give back.
  // Relaxed order is enough, as the caller's own hold keeps the engine alive during the call.
  engine->holds.fetch_add(1, std::memory_order_relaxed);
  s->engine = engine;
  *scanner = s;
  return HS_OK;
}

void hs_scanner_free(hs_scanner* scanner) {
  if (!scanner) return;
  // The file object goes back before the release, which may delete the engine that has to take it.
  scanner->engine->engine.DeleteFiles(scanner->files);
  Release(scanner->engine);
  delete scanner;
}

int hs_scanner_last_errno(const hs_scanner* scanner) { return scanner ? scanner->lastErrno : 0; }

const char* hs_scanner_last_message(const hs_scanner* scanner) {
  return scanner ? scanner->message.c_str() : "";
}

hs_status hs_option_bounds(hs_option option, long* minimum, long* maximum) {
  const OptionBounds* b = BoundsOf(option);
  if (!b) return HS_E_ARGUMENT;
  if (minimum) *minimum = b->minimum;
  if (maximum) *maximum = b->maximum;
  return HS_OK;
}

hs_status hs_scanner_set_option(hs_scanner* scanner, hs_option option, long value) {
  if (!scanner) return HS_E_ARGUMENT;
  scanner->message.clear();
  const OptionBounds* b = BoundsOf(option);
  if (!b) return Failed(scanner, HS_E_ARGUMENT, "unknown option");
  if (value < b->minimum || value > b->maximum)
    return Failed(scanner, HS_E_ARGUMENT,
                  "value out of bounds (" + std::to_string(b->minimum) + " to " +
                      std::to_string(b->maximum) + ")");
  filescan::Settings& settings = scanner->settings;
  switch (option) {
    case HS_OPTION_PARTS: settings.parts = static_cast<uint32_t>(value); break;
    case HS_OPTION_MAX_FILE_SIZE: settings.maxSize = value; break;
    case HS_OPTION_EXPLAIN:
      // Switching explanations off works with any module; switching them on needs the observer
      // that Scan hands to its collector. The refusal comes before the settings change, so the
      // earlier choice stays in force.
      if (value != HS_EXPLAIN_NONE && !scanner->engine->engine.setVerdictObserver)
        return Failed(scanner, HS_E_UNSUPPORTED,
                      "the module in " + scanner->engine->engine.moduleDirectory() +
                          " cannot explain: it lacks SetVerdictObserver");
      settings.explain = value != HS_EXPLAIN_NONE;
      settings.selection.all = value == HS_EXPLAIN_ALL;
      break;
    case HS_OPTION_IDENTIFY: settings.identify = value != 0; break;
  }
  return HS_OK;
}

hs_status hs_scanner_explain_only(hs_scanner* scanner, const unsigned int* records,
                                  unsigned int record_count, const unsigned int* detectors,
                                  unsigned int detector_count) {
  if (!scanner || (record_count && !records) || (detector_count && !detectors)) return HS_E_ARGUMENT;
  return Guarded(scanner, [&] {
    // The numbers are checked before the selection is touched, so a wrong one leaves the earlier
    // selection whole. After that both sets are replaced, not added to, and a count of 0 leaves
    // its set empty.
    for (unsigned int i = 0; i < detector_count; ++i)
      if (detectors[i] < 1 || detectors[i] > kDetectorCount)
        return Failed(scanner, HS_E_ARGUMENT, "no detector " + std::to_string(detectors[i]));
    explain::Selection& selection = scanner->settings.selection;
    selection.records.clear();
    selection.detectors.clear();
    selection.records.insert(records, records + record_count);
    selection.detectors.insert(detectors, detectors + detector_count);
    return HS_OK;
  });
}

hs_status hs_scanner_get_option(const hs_scanner* scanner, hs_option option, long* value) {
  if (!scanner || !value || !BoundsOf(option)) return HS_E_ARGUMENT;
  const filescan::Settings& settings = scanner->settings;
  switch (option) {
    case HS_OPTION_PARTS: *value = static_cast<long>(settings.parts); break;
    case HS_OPTION_MAX_FILE_SIZE: *value = static_cast<long>(settings.maxSize); break;
    // One option is kept in two fields: with explain false the answer is HS_EXPLAIN_NONE, whatever
    // selection.all still holds.
    case HS_OPTION_EXPLAIN:
      *value = !settings.explain ? HS_EXPLAIN_NONE
               : settings.selection.all ? HS_EXPLAIN_ALL
                                        : HS_EXPLAIN_SOME;
      break;
    case HS_OPTION_IDENTIFY: *value = settings.identify ? 1 : 0; break;
  }
  return HS_OK;
}

hs_status hs_scan_path(hs_scanner* scanner, const char* path, hs_result** result) {
  if (!scanner || !result) return HS_E_ARGUMENT;
  *result = nullptr;
  if (!path) return Failed(scanner, HS_E_ARGUMENT, "no path");
  return Guarded(scanner, [&] { return ScanOpened(scanner, path, result); });
}

hs_status hs_scan_fd(hs_scanner* scanner, int fd, hs_result** result) {
  if (!scanner || !result) return HS_E_ARGUMENT;
  *result = nullptr;
#ifdef _WIN32
  (void)fd;
  return Failed(scanner, HS_E_UNSUPPORTED, "descriptors are not scanned on Windows");
#else
  if (fd < 0) return Failed(scanner, HS_E_ARGUMENT, "no descriptor");
  // A new open of the same file: the caller's descriptor keeps its position.
  return Guarded(scanner, [&] {
    // The /proc path lets a descriptor go through the same steps as a named file, errors and
    // messages included.
    hs_status status = ScanOpened(scanner, "/proc/self/fd/" + std::to_string(fd), result);
    struct stat st;
    // The identity taken through the /proc path is replaced by one read from the caller's
    // descriptor.
    if (status == HS_OK && scanner->settings.identify && fstat(fd, &st) == 0)
      (*result)->scan.identity = FileIdentity::Of(st);
    return status;
  });
#endif
}

hs_status hs_scan_mem(hs_scanner* scanner, const void* data, size_t size, hs_result** result) {
  if (!scanner || !result) return HS_E_ARGUMENT;
  *result = nullptr;
  // Null data is accepted when size is 0: that is an empty file.
  if (!data && size) return Failed(scanner, HS_E_ARGUMENT, "no data");
  // Sizes are int32_t from here on. Without this limit the cast below would turn 2147483648 into a
  // negative size.
  if (size > static_cast<size_t>(INT32_MAX))
    return Failed(scanner, HS_E_ARGUMENT, "more than 2147483647 bytes");
  return Guarded(scanner, [&] {
    MemoryFile file(static_cast<const uint8_t*>(data), static_cast<int32_t>(size));
    if (!file.ok()) return Failed(scanner, HS_E_NOMEM, "too many scans of memory at once");
    // The false says that the handle is not the module's own, so DetectRealType takes the export
    // that is also given the file object. No identity is taken for memory, even with
    // HS_OPTION_IDENTIFY on.
    const filescan::Target target{MemoryFile::Object(), file.handle(), file.size(), false};
    *result = new hs_result{filescan::Scan(scanner->engine->engine, scanner->engine->table, target,
                                           scanner->settings)};
    return HS_OK;
  });
}

hs_status hs_model_json(hs_scanner* scanner, const char* path, char** json) {
  if (!scanner || !json) return HS_E_ARGUMENT;
  *json = nullptr;
  if (!path) return Failed(scanner, HS_E_ARGUMENT, "no path");
  return Guarded(scanner, [&] {
    // Of the scanner only its file object and its message are used: the size limit and the chosen
    // parts do not apply here, and no record is evaluated.
    OpenFile file(scanner->files, path);
    if (!file.ok()) return OpenFailed(scanner, file);
    *json = CopyText(JsonText(modeljson::Describe(file.files(), file.handle(), file.size())));
    return HS_OK;
  });
}

void hs_result_free(hs_result* result) { delete result; }

long hs_result_size(const hs_result* result) { return result ? result->scan.size : 0; }

int hs_result_skipped(const hs_result* result) { return result && result->scan.skipped ? 1 : 0; }

int hs_result_parts(const hs_result* result) {
  return result ? static_cast<int>(result->scan.parts) : 0;
}

int hs_result_is_pe(const hs_result* result) { return result && result->scan.pe ? 1 : 0; }

int hs_result_realtype(const hs_result* result, unsigned int* type_id, unsigned int* offset,
                       unsigned int* length) {
  // Without a hit the caller's variables are left untouched, so they may be read only after a
  // return of 1.
  if (!result || !result->scan.realType.hit) return 0;
  const filescan::RealType& r = result->scan.realType;
  if (type_id) *type_id = r.typeId;
  if (offset) *offset = r.offset;
  if (length) *length = r.length;
  return 1;
}

const char* hs_realtype_name(unsigned int type_id) { return filescan::RealTypeKind(type_id); }

unsigned int hs_result_detection_count(const hs_result* result) {
  return result ? static_cast<unsigned int>(result->scan.detections.size()) : 0;
}

hs_status hs_result_detection(const hs_result* result, unsigned int index, unsigned int* record_id,
                              const char** name, const char** reported, int* verdict) {
  if (!result || index >= result->scan.detections.size()) return HS_E_ARGUMENT;
  const recordeval::Detection& d = result->scan.detections[index];
  if (record_id) *record_id = d.id;
  if (name) *name = d.name.c_str();
  // An empty reported name is given as null, so the caller can tell it by the pointer alone. The
  // strings belong to the result.
  if (reported) *reported = d.reported.empty() ? nullptr : d.reported.c_str();
  if (verdict) *verdict = d.verdict;
  return HS_OK;
}

hs_status hs_result_to_json(const hs_result* result, char** json) {
  if (!json) return HS_E_ARGUMENT;
  *json = nullptr;
  // Only a status comes back from here: with no scanner in the call there is no message to set.
  if (!result) return HS_E_ARGUMENT;
  try {
    *json = CopyText(JsonText(scanjson::Describe(result->scan)));
    return HS_OK;
  } catch (const std::bad_alloc&) {
    return HS_E_NOMEM;
  }
}

hs_status hs_result_explain_text(const hs_result* result, char** text) {
  if (!text) return HS_E_ARGUMENT;
  *text = nullptr;
  if (!result) return HS_E_ARGUMENT;
  try {
    std::string lines;
    // Each reading ends in a newline, the last one too. A scan without explanations gives an empty
    // string, not null, which still has to be freed.
    for (const std::string& reading : result->scan.readings) lines += reading + "\n";
    *text = CopyText(lines);
    return HS_OK;
  } catch (const std::bad_alloc&) {
    return HS_E_NOMEM;
  }
}

hs_status hs_cleaner_open(hs_engine* engine, const char* quarantine_dir, int flags,
                          hs_cleaner** cleaner) {
  if (!cleaner) return HS_E_ARGUMENT;
  *cleaner = nullptr;
  // The mask leaves any bit other than the known flag, so an unknown flag is refused and not
  // ignored.
  if (!engine || (flags & ~HS_CLEANER_NO_BACKUP)) return HS_E_ARGUMENT;
  try {
    // The flag asks for no backup while the constructor takes whether to keep one, hence the
    // negation.
    hs_cleaner* c = new hs_cleaner(engine, !(flags & HS_CLEANER_NO_BACKUP));
    // Taken as soon as the cleaner exists: on the failures below the caller still receives it, to
    // read its message, and hs_cleaner_free will release this hold.
    engine->holds.fetch_add(1, std::memory_order_relaxed);
    *cleaner = c;
    if (!engine->started) {
      c->message = engine->message;
      return HS_E_MODULE;
    }
    const std::string folder = quarantine_dir ? quarantine_dir : Quarantine::DefaultFolder();
    // The quarantine is opened first, and the cleaner is started only if that worked; the message
    // comes from whichever step failed.
    if (!c->quarantine.Open(folder, &c->message) || !c->cleaner.Start(&c->message))
      return HS_E_CLEAN;
    c->ready = true;
    return HS_OK;
  } catch (const std::bad_alloc&) {
    if (*cleaner) (*cleaner)->message = "out of memory";
    return HS_E_NOMEM;
  }
}

const char* hs_cleaner_message(const hs_cleaner* cleaner) { return cleaner ? cleaner->message.c_str() : ""; }

const char* hs_cleaner_quarantine_dir(const hs_cleaner* cleaner) {
  return cleaner ? cleaner->quarantine.folder().c_str() : "";
}

void hs_cleaner_free(hs_cleaner* cleaner) {
  if (!cleaner) return;
  // The pointer is saved because the cleaner goes first: it was built on the engine, which the
  // release may delete.
  hs_engine* engine = cleaner->engine;
  delete cleaner;
  Release(engine);
}

hs_status hs_clean_path(hs_scanner* scanner, hs_cleaner* cleaner, const char* path,
                        unsigned int record_id, int action, int flags, hs_cleaning** cleaning) {
  if (hs_status status = CleaningArguments(scanner, cleaner, path, cleaning); status != HS_OK)
    return status;
  // 0 stands for the plain cleaning action, so a caller need not name one.
  if (action == 0) action = VORIDEV1_ACTION_CLEAN;
  if ((action != VORIDEV1_ACTION_CLEAN && action != VORIDEV1_ACTION_CLEAN_OTHER &&
       action != VORIDEV1_ACTION_CLEAN_OR_REPORT) ||
      (flags & ~HS_CLEAN_FORCE))
    return Failed(scanner, HS_E_ARGUMENT, "no such action or flag");
  // HS_OK says only that the attempt was made and its result stored. Whether the file was
  // repaired, deleted or left alone is in the outcome that hs_cleaning_get reads.
  return Guarded(scanner, [&] {
    clean::Request request;
    request.id = record_id;
    request.action = action;
    request.force = flags & HS_CLEAN_FORCE;
    *cleaning = new hs_cleaning{{cleaner->cleaner.Clean(scanner->files, path, request)}};
    return HS_OK;
  });
}

hs_status hs_clean_detected(hs_scanner* scanner, hs_cleaner* cleaner, const char* path,
                            const hs_result* scanned, hs_cleaning** cleaning) {
  if (hs_status status = CleaningArguments(scanner, cleaner, path, cleaning); status != HS_OK)
    return status;
  if (!scanned) return Failed(scanner, HS_E_ARGUMENT, "no result");
  // The detections and the identity both come from the earlier scan. For a file scanned by path
  // the identity is known only if HS_OPTION_IDENTIFY was on at that time.
  return Guarded(scanner, [&] {
    *cleaning = new hs_cleaning{cleaner->cleaner.CleanConfirmed(
        scanner->files, path, scanned->scan.identity, scanned->scan.detections)};
    return HS_OK;
  });
}

unsigned int hs_cleaning_count(const hs_cleaning* cleaning) {
  return cleaning ? static_cast<unsigned int>(cleaning->results.size()) : 0;
}

hs_status hs_cleaning_get(const hs_cleaning* cleaning, unsigned int index, unsigned int* record_id,
                          const char** name, hs_clean_outcome* outcome, int* module_result,
                          const char** quarantine_id, const char** reason) {
  // Tested before the caller's variables are written, so a bad index changes none of them. Each of
  // the pointers may be null when its value is not wanted.
  if (!cleaning || index >= cleaning->results.size()) return HS_E_ARGUMENT;
  const clean::Result& r = cleaning->results[index];
  if (record_id) *record_id = r.id;
  if (name) *name = r.name.empty() ? nullptr : r.name.c_str();
  if (outcome) *outcome = kOutcomes[static_cast<int>(r.outcome)];
  // The code counts only when the module was called; otherwise 0 is written in its place.
  if (module_result) *module_result = r.moduleCalled ? r.code : 0;
  if (quarantine_id) *quarantine_id = r.quarantineId.empty() ? nullptr : r.quarantineId.c_str();
  if (reason) *reason = r.reason.empty() ? nullptr : r.reason.c_str();
  return HS_OK;
}

hs_status hs_cleaning_to_json(const hs_cleaning* cleaning, unsigned int index, char** json) {
  if (!json) return HS_E_ARGUMENT;
  *json = nullptr;
  if (!cleaning || index >= cleaning->results.size()) return HS_E_ARGUMENT;
  try {
    *json = CopyText(JsonText(cleanjson::Describe(cleaning->results[index])));
    return HS_OK;
  } catch (const std::bad_alloc&) {
    return HS_E_NOMEM;
  }
}

void hs_cleaning_free(hs_cleaning* cleaning) { delete cleaning; }

// Callers need this function because the text came from this library's malloc, and on Windows a
// program may use another C runtime, whose free does not know the block.
void hs_string_free(char* text) { std::free(text); }

}  // extern "C"
