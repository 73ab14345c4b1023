#include "platform/zazavoz/page_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The arena a file's first read gets, and the most that is kept when the
// handle closes (what a scan of a large file reads comfortably fits).
constexpr uint32_t kFirstPages = 16;
constexpr uint32_t kKeptPages = 128;

uint32_t Hash(uint32_t page) { return page * 0x9E3779B1u; }

}  // namespace

int32_t PageCache::Find(uint32_t page) const {
  if (slotCount_ == 0) return -1;
  const uint32_t mask = slotCount_ - 1;
  for (uint32_t s = Hash(page) & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (slot.epoch != epoch_) return -1;
    if (slot.page == page) return static_cast<int32_t>(slot.index);
  }
}

void PageCache::Insert(uint32_t page, uint32_t index) {
  const uint32_t mask = slotCount_ - 1;
  uint32_t s = Hash(page) & mask;
  while (slots_[s].epoch == epoch_) s = (s + 1) & mask;
  slots_[s] = {page, index, epoch_};
}

bool PageCache::GrowSlots(uint32_t count) {
  auto* slots = static_cast<Slot*>(std::calloc(count, sizeof(Slot)));
  if (!slots) return false;
  Slot* old = slots_;
  const uint32_t oldCount = slotCount_;
  slots_ = slots;
  slotCount_ = count;
  const uint32_t oldEpoch = epoch_;
  epoch_ = 1;  // the new slots are zero: epoch 0 marks them empty
  for (uint32_t s = 0; s < oldCount; ++s)
    if (old[s].epoch == oldEpoch) Insert(old[s].page, old[s].index);
  std::free(old);
  return true;
}

bool PageCache::Reserve(uint32_t more) {
  const uint32_t needed = used_ + more;
  if (needed <= capacity_) return true;
  const uint32_t capacity = std::min(kMaxPages, std::max({needed, 2 * capacity_, kFirstPages}));
  // The slots first: a failure there leaves the arena as it was.
  if (slotCount_ < 2 * capacity) {
    uint32_t count = 1;
    while (count < 2 * capacity) count *= 2;
    if (!GrowSlots(count)) return false;
  }
  auto* arena = static_cast<uint8_t*>(std::realloc(arena_, size_t(capacity) * size_t(kPageSize)));
  if (!arena) return false;
  arena_ = arena;
  auto* valid = static_cast<uint32_t*>(std::realloc(valid_, size_t(capacity) * sizeof(uint32_t)));
  if (!valid) return false;  // the larger arena stays; the capacity is what both hold
  valid_ = valid;
  capacity_ = capacity;
  return true;
}

int32_t PageCache::Read(uint32_t at, uint32_t count, uint32_t length, uint8_t* out, Loader load,
                        void* context) {
  if (count == 0) return 0;
  const uint32_t first = at / kPageSize;
  const uint32_t last = (at + count - 1) / kPageSize;
  // Most reads stay inside the page the read before used.
  if (first == last && first == lastPage_) {
    const uint32_t from = at % kPageSize;
    const uint32_t valid = valid_[lastIndex_];
    if (valid <= from) return 0;
    const uint32_t there = std::min(count, valid - from);
    std::memcpy(out, PageAt(lastIndex_) + from, there);
    return static_cast<int32_t>(there);
  }
  const uint32_t span = last - first + 1;
  if (used_ + span > kMaxPages) Forget();
  if (!Reserve(span)) return -1;

  uint32_t done = 0;
  for (uint32_t p = first; p <= last; ++p) {
    int32_t found = Find(p);
    if (found < 0) {
      // The run of missing pages from p, in one load.
      uint32_t end = p + 1;
      while (end <= last && Find(end) < 0) ++end;
      const uint32_t runStart = p * kPageSize;
      const uint32_t bytes = std::min((end - p) * kPageSize, length - runStart);
      const uint32_t place = used_;
      const int32_t got = load(context, PageAt(place), bytes, runStart);
      if (got < 0) return done ? static_cast<int32_t>(done) : -1;
      for (uint32_t k = 0; k < end - p; ++k) {
        const uint32_t before = k * kPageSize;
        const uint32_t read = static_cast<uint32_t>(got);
        valid_[place + k] = read <= before ? 0 : std::min(read - before, kPageSize);
        Insert(p + k, place + k);
      }
      used_ += end - p;
      found = static_cast<int32_t>(place);
    }
    const uint32_t index = static_cast<uint32_t>(found);
    lastPage_ = p;
    lastIndex_ = index;
    const uint32_t from = p == first ? at % kPageSize : 0;
    const uint32_t wanted = std::min(kPageSize - from, count - done);
    const uint32_t valid = valid_[index];
    const uint32_t there = valid <= from ? 0 : std::min(wanted, valid - from);
    std::memcpy(out + done, PageAt(index) + from, there);
    done += there;
    if (there < wanted) break;  // the file ends earlier than it did
  }
  return static_cast<int32_t>(done);
}

void PageCache::Forget() {
  used_ = 0;
  lastPage_ = kNoPage;
  if (++epoch_ == 0) {  // after 2^32 files: start the slots afresh
    if (slots_) std::memset(slots_, 0, size_t(slotCount_) * sizeof(Slot));
    epoch_ = 1;
  }
}

void PageCache::Release() {
  std::free(arena_);
  std::free(valid_);
  std::free(slots_);
  arena_ = nullptr;
  valid_ = nullptr;
  slots_ = nullptr;
  capacity_ = used_ = slotCount_ = 0;
  epoch_ = 1;
  lastPage_ = kNoPage;
}

void PageCache::Trim() {
  Forget();
  if (capacity_ > kKeptPages) Release();
}
