#include "engine/quarantine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include <nlohmann/json.hpp>

#include "engine/base64.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr char kMagic[] = "heurscan-qitem1\n";
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kHeaderSize = kMagicSize + 8 + 32;
static_assert(kMagicSize == 16 && kHeaderSize == 56, "the stored form's header");
constexpr uint8_t kMask = 0xA5;
constexpr const char kManifest[] = "manifest.jsonl";
constexpr const char kManifestNew[] = "manifest.new";
constexpr const char kLock[] = "lock";
constexpr const char kItemSuffix[] = ".vxq";
constexpr size_t kChunk = 65536;

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string ItemName(const std::string& sha256) { return sha256 + kItemSuffix; }

}  // namespace

std::string QuarantineTime(int64_t seconds) {
  time_t t = time_t(seconds);
  struct tm utc;
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

namespace {

std::string Dump(const Json& line) { return line.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json EntryJson(const QuarantineEntry& e) {
  Json line;
  line["id"] = e.id;
  line["time"] = QuarantineTime(e.seconds);
  line["seconds"] = e.seconds;
  line["outcome"] = e.outcome;
  line["record_id"] = e.recordId;
  line["name"] = e.recordName;
  line["action"] = e.action;
  line["path"] = e.path;
  line["path_bytes"] = Base64(e.path);
  line["size"] = e.size;
  line["mode"] = e.mode;
  if (e.uid >= 0) line["uid"] = e.uid;
  if (e.gid >= 0) line["gid"] = e.gid;
  line["sha256"] = e.sha256;
  if (!e.restoredTo.empty()) line["restored_to_bytes"] = Base64(e.restoredTo);
  return line;
}

// A member of the type asked for, else fallback: a damaged line (a member
// of another type) must not keep the other entries from being read.
std::string Text(const Json& j, const char* key) {
  auto at = j.find(key);
  return at != j.end() && at->is_string() ? at->get<std::string>() : "";
}

template <typename T>
T Number(const Json& j, const char* key, T fallback) {
  auto at = j.find(key);
  return at != j.end() && at->is_number_integer() ? at->get<T>() : fallback;
}

QuarantineEntry EntryOf(const Json& j) {
  QuarantineEntry e;
  e.id = Text(j, "id");
  e.sha256 = Text(j, "sha256");
  e.path = FromBase64(Text(j, "path_bytes")).value_or(Text(j, "path"));
  e.size = Number(j, "size", int64_t(0));
  e.mode = Number(j, "mode", uint32_t(0));
  e.uid = Number(j, "uid", int64_t(-1));
  e.gid = Number(j, "gid", int64_t(-1));
  e.recordId = Number(j, "record_id", uint32_t(0));
  e.recordName = Text(j, "name");
  e.action = Number(j, "action", int32_t(0));
  e.seconds = Number(j, "seconds", int64_t(0));
  e.outcome = Text(j, "outcome");
  e.restoredTo = FromBase64(Text(j, "restored_to_bytes")).value_or("");
  return e;
}

bool ReadWhole(int fd, std::string* text) {
  char buffer[kChunk];
  for (int64_t at = 0;;) {
    long long n = ReadAt(fd, buffer, sizeof buffer, at);
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, size_t(n));
    at += n;
  }
}

// Folders are made with mode 0700, each missing one on the way.
bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/' && path[at] != '\\') continue;
    std::string prefix = path.substr(0, at);
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0) continue;
#ifdef _WIN32
    if (_mkdir(prefix.c_str()) != 0 && errno != EEXIST) return false;
#else
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
#endif
  }
  return true;
}

bool DigestOfHex(const std::string& hex, uint8_t* out) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    char* end = nullptr;
    std::string pair = hex.substr(2 * i, 2);
    unsigned long v = std::strtoul(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    out[i] = uint8_t(v);
  }
  return true;
}

std::string Header(const std::string& sha256, int64_t size) {
  std::string header(kMagic, kMagicSize);
  for (int k = 0; k < 8; ++k) header += char((uint64_t(size) >> (8 * k)) & 0xFF);
  uint8_t digest[32] = {};
  DigestOfHex(sha256, digest);
  header.append(reinterpret_cast<const char*>(digest), 32);
  return header;
}

}  // namespace

namespace {

// Only an absolute folder is taken from the environment: a relative one
// would put the quarantine wherever the tool is started, into a scanned
// tree perhaps.
bool Absolute(const char* path) {
  if (!path || !*path) return false;
#ifdef _WIN32
  if (path[0] == '\\' || (path[1] == ':' && (path[2] == '\\' || path[2] == '/'))) return true;
#endif
  return path[0] == '/';
}

}  // namespace

std::string Quarantine::DefaultFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (Absolute(state)) return std::string(state) + "/heurscan/quarantine";
  const char* home = std::getenv("HOME");
  if (Absolute(home)) return std::string(home) + "/.local/state/heurscan/quarantine";
#ifdef _WIN32
  const char* local = std::getenv("LOCALAPPDATA");
  if (local && *local) return std::string(local) + "\\heurscan\\quarantine";
#endif
  return "";
}

bool Quarantine::Open(const std::string& folder, std::string* error) {
  if (folder.empty()) {
    *error = "no quarantine folder: neither XDG_STATE_HOME nor HOME names an absolute folder (--quarantine DIR)";
    return false;
  }
  if (!MakeFolders(folder) || !root_.Open(folder)) {
    *error = Reason("cannot open the quarantine folder " + folder);
    return false;
  }
#ifndef _WIN32
  struct stat own;
  if (!root_.Stat(".", &own)) {
    *error = Reason("cannot read the quarantine folder " + folder);
    return false;
  }
  if (own.st_uid != geteuid() || (own.st_mode & 077) != 0) {
    *error = "the quarantine folder " + folder + " must belong to this user and be private (mode 0700)";
    return false;
  }
#endif
  if (!items_.OpenIn(root_, "items", true, 0700) || !work_.OpenIn(root_, "work", true, 0700)) {
    *error = Reason("cannot open the quarantine's folders in " + folder);
    return false;
  }
  return true;
}

bool Quarantine::Holds(const FileIdentity& folder) const {
  if (!folder.known()) return false;
  for (const Folder* own : {&root_, &items_, &work_}) {
    FileIdentity id = own->identity();
    if (id.known() && id.SameObject(folder)) return true;
  }
  return false;
}

Workspace* Quarantine::Work(std::string* error) {
  std::call_once(workOnce_, [this] {
    auto workspace = std::make_unique<Workspace>();
    if (workspace->Create(work_, &workError_)) workspace_ = std::move(workspace);
  });
  if (!workspace_) *error = workError_;
  return workspace_.get();
}

Quarantine::Item::~Item() {
  if (fd_ >= 0) close(fd_);
  if (!name_.empty() && quarantine_ && quarantine_->workspace_) quarantine_->workspace_->folder().Remove(name_);
}

bool Quarantine::Item::Append(const void* data, size_t size) {
  if (failed_) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  buffer_.resize(size);
  for (size_t i = 0; i < size; ++i) buffer_[i] = bytes[i] ^ kMask;
  failed_ = !WriteAll(fd_, buffer_.data(), size);
  return !failed_;
}

std::unique_ptr<Quarantine::Item> Quarantine::NewItem(std::string* error) {
  Workspace* work = Work(error);
  if (!work) return nullptr;
  auto item = std::make_unique<Item>();
  item->quarantine_ = this;
  item->name_ = work->NewName(".item");
  item->fd_ = work->folder().Create(item->name_, 0600);
  if (item->fd_ < 0) {
    *error = Reason("cannot write into the quarantine");
    item->name_.clear();
    return nullptr;
  }
  // The header is written last, once the digest is known: an item cut short
  // has none and is never taken for a whole one.
  std::string blank(kHeaderSize, '\0');
  if (!WriteAll(item->fd_, blank.data(), blank.size())) {
    *error = Reason("cannot write into the quarantine");
    return nullptr;
  }
  return item;
}

int Quarantine::LockManifest() const {
  int lock = root_.OpenOrCreate(kLock, 0600);
  if (lock >= 0 && !LockFile(lock, true)) {
    close(lock);
    return -1;
  }
  return lock;
}

bool Quarantine::Keep(Item& item, QuarantineEntry* entry, std::string* error) {
  std::string header = Header(entry->sha256, entry->size);
  if (item.failed_ || lseek(item.fd_, 0, SEEK_SET) != 0 || !WriteAll(item.fd_, header.data(), header.size()) ||
      fsync(item.fd_) != 0) {
    *error = Reason("cannot write into the quarantine");
    return false;
  }
  close(item.fd_);
  item.fd_ = -1;
  int lock = LockManifest();
  if (lock < 0) {
    *error = Reason("cannot lock the quarantine's manifest");
    return false;
  }
  // An item of the same content kept before is replaced, in one step, by
  // this one, whole and flushed: one damaged since must not stand in for it.
  bool moved = workspace_->folder().MoveOver(item.name_, items_, ItemName(entry->sha256));
  if (moved) item.name_.clear();
  bool ok = moved && items_.Sync();
  if (ok) {
    entry->id = RandomHex(16);
    entry->seconds = int64_t(time(nullptr));
    ok = AppendLocked(Dump(EntryJson(*entry)));
  }
  if (!ok) *error = Reason("cannot keep the original in the quarantine");
  close(lock);
  return ok;
}

bool Quarantine::AppendLocked(const std::string& line) {
  int fd = root_.OpenOrCreate(kManifest, 0600);
  if (fd < 0) return false;
  off_t end = lseek(fd, 0, SEEK_END);
  std::string text = line + "\n";
  char last = '\n';
  // A line cut short by a killed run is ended first, so no entry is glued to it.
  if (end > 0 && ReadAt(fd, &last, 1, int64_t(end) - 1) == 1 && last != '\n') text = "\n" + text;
  bool ok = end >= 0 && WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
  close(fd);
  if (ok && end == 0) ok = root_.Sync();
  return ok;
}

bool Quarantine::Append(const std::string& line) {
  int lock = LockManifest();
  if (lock < 0) return false;
  bool ok = AppendLocked(line);
  close(lock);
  return ok;
}

bool Quarantine::SetOutcome(const std::string& id, const std::string& outcome) {
  Json line;
  line["id"] = id;
  line["outcome"] = outcome;
  return Append(Dump(line));
}

std::vector<QuarantineEntry> Quarantine::Entries() const {
  std::vector<QuarantineEntry> entries;
  int fd = root_.OpenRead(kManifest);
  if (fd < 0) return entries;
  std::string text;
  bool read = ReadWhole(fd, &text);
  close(fd);
  if (!read) return entries;
  std::vector<Json> merged;
  std::map<std::string, size_t> index;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    Json line = Json::parse(text.begin() + long(start), text.begin() + long(end), nullptr, false);
    start = end + 1;
    if (!line.is_object() || !line.contains("id") || !line["id"].is_string()) continue;
    auto [at, added] = index.emplace(line["id"].get<std::string>(), merged.size());
    if (added) merged.push_back(Json::object());
    // A later change replaces a member with one of its kind only: a damaged
    // line cannot blank what an entry holds.
    for (auto& [key, value] : line.items()) {
      Json& member = merged[at->second][key];
      if (member.is_null() || member.type() == value.type() || (member.is_number() && value.is_number()))
        member = value;
    }
  }
  for (const Json& j : merged) {
    // A change whose entry was lost (a killed run's last lines) names nothing.
    if (j.contains("sha256")) entries.push_back(EntryOf(j));
  }
  return entries;
}

bool Quarantine::FindEntry(const std::string& id, QuarantineEntry* entry, std::string* error) const {
  int found = 0;
  for (const QuarantineEntry& e : Entries()) {
    if (e.id == id) {
      *entry = e;
      return true;
    }
    if (id.size() >= 4 && e.id.rfind(id, 0) == 0) {
      *entry = e;
      ++found;
    }
  }
  if (found == 1) return true;
  *error = found ? "quarantine id " + id + " is ambiguous" : "no quarantine entry " + id;
  return false;
}

bool Quarantine::Restore(const std::string& id, const std::string& to, bool overwrite, std::string* written,
                         std::string* error) {
  QuarantineEntry entry;
  if (!FindEntry(id, &entry, error)) return false;
  std::string target = to.empty() ? entry.path : to;
  std::string folderPath, name;
  SplitPath(target, &folderPath, &name);
  if (name.empty()) {
    *error = target + " is a directory: nothing restored";
    return false;
  }
  Folder folder;
  if (!folder.Open(folderPath)) {
    *error = Reason("cannot open the folder of " + target);
    return false;
  }
  struct stat st;
  if (!overwrite && folder.Stat(name, &st)) {
    *error = target + " exists: nothing restored (--overwrite replaces it)";
    return false;
  }
  int item = items_.OpenRead(ItemName(entry.sha256));
  if (item < 0) {
    *error = Reason("cannot read the quarantine item of " + entry.id);
    return false;
  }
  std::string header(kHeaderSize, '\0');
  if (ReadAt(item, header.data(), kHeaderSize, 0) != static_cast<long long>(kHeaderSize) ||
      header != Header(entry.sha256, entry.size)) {
    close(item);
    *error = "the quarantine item of " + entry.id + " is damaged: nothing restored";
    return false;
  }
  Workspace* work = Work(error);
  std::string temporary = work ? work->NoteTemporary(folder) : "";
  int out = temporary.empty() ? -1 : folder.Create(temporary, 0600);
  if (out < 0) {
    close(item);
    if (work) *error = Reason("cannot write a file in the folder of " + target);
    return false;
  }
  Sha256 digest;
  std::vector<uint8_t> buffer(kChunk);
  int64_t done = 0;
  bool ok = true;
  for (;;) {
    long long n = ReadAt(item, buffer.data(), buffer.size(), int64_t(kHeaderSize) + done);
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (long long i = 0; i < n; ++i) buffer[size_t(i)] ^= kMask;
    digest.Update(buffer.data(), size_t(n));
    if (!WriteAll(out, buffer.data(), size_t(n))) ok = false;
    done += n;
  }
  close(item);
  if (ok && (done != entry.size || Sha256::Hex(digest.Final()) != entry.sha256)) {
    close(out);
    folder.Remove(temporary);
    *error = "the quarantine item of " + entry.id + " is damaged: nothing restored";
    return false;
  }
  // Noted before the file is given another owner, so that a killed restore's
  // file is told from anyone else's.
  ok = ok && work->NoteContents(folder, temporary, name, IdentityOf(out), FileIdentity{});
  mode_t mode = mode_t(entry.mode & 07777);
#ifndef _WIN32
  // The original's owner, where this user may give it; else the file is the
  // restorer's, and the set-user and set-group bits, which were the owner's,
  // are not carried over to it.
  if (entry.uid < 0 || entry.gid < 0 || fchown(out, uid_t(entry.uid), gid_t(entry.gid)) != 0)
    mode &= ~mode_t(S_ISUID | S_ISGID);
#endif
  ok = ok && fchmod(out, mode) == 0 && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  if (ok) ok = overwrite ? folder.Replace(temporary, name) : folder.RenameNew(temporary, name);
  if (!ok) {
    *error = errno == EEXIST ? target + " exists: nothing restored (--overwrite replaces it)"
                             : Reason("cannot restore " + target);
    folder.Remove(temporary);
    return false;
  }
  folder.Sync();
  Json line;
  line["id"] = entry.id;
  line["restored_to_bytes"] = Base64(target);
  Append(Dump(line));
  *written = target;
  return true;
}

bool Quarantine::Purge(int64_t olderThan, size_t* entries, size_t* items, std::string* error) {
  *entries = *items = 0;
  int lock = LockManifest();
  if (lock < 0) {
    *error = Reason("cannot lock the quarantine's manifest");
    return false;
  }
  int64_t now = int64_t(time(nullptr));
  std::string kept;
  std::map<std::string, bool> named;
  for (const QuarantineEntry& e : Entries()) {
    if (olderThan >= 0 && now - e.seconds <= olderThan) {
      kept += Dump(EntryJson(e)) + "\n";
      named[ItemName(e.sha256)] = true;
    } else {
      ++*entries;
    }
  }
  root_.Remove(kManifestNew);
  int fd = root_.Create(kManifestNew, 0600);
  bool ok = fd >= 0 && WriteAll(fd, kept.data(), kept.size()) && fsync(fd) == 0;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  ok = ok && root_.Replace(kManifestNew, kManifest) && root_.Sync();
  if (!ok) {
    *error = Reason("cannot rewrite the quarantine's manifest");
    root_.Remove(kManifestNew);
    close(lock);
    return false;
  }
  for (const std::string& name : items_.Names()) {
    if (!named.count(name) && items_.Remove(name)) ++*items;
  }
  items_.Sync();
  close(lock);
  Sweep();
  return true;
}
