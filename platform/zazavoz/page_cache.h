// The pages of one open file that reads have brought into memory, so that
// every reader of a scan (the real-type detectors' header readers, the
// engine's block cache and patterns, the record checks' windows) shares them:
// each 4 KiB page is read from the file once, when a read first needs it, and
// a small read copies only its own bytes out of the page.
//
// The pages of a read that are missing are loaded together, one run of
// neighbouring pages per system call, into one arena whose pages keep their
// places, found through a small hash of page numbers. The arena holds at most
// kMaxPages; a read that would need more first forgets every page, so a long
// walk through a big file costs the memory of a few reads, not of the file.
// Forgetting keeps the memory for the next file.
#pragma once

#include <cstddef>
#include <cstdint>

// Offsets and counts are those of files within the 32-bit positions.
// Hidden: the library's own calls into it then need no indirection.
class __attribute__((visibility("hidden"))) PageCache {
 public:
  static constexpr uint32_t kPageSize = 4096;
  static constexpr uint32_t kMaxPages = 1024;  // 4 MiB: far more than one scan of a file reads

  // Reads count bytes at `at` from a file, into buffer; the answer is the
  // count read (fewer at the end of the file) or -1 on an error.
  using Loader = int32_t (*)(void* context, uint8_t* buffer, uint32_t count, uint32_t at);

  PageCache() = default;
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;
  ~PageCache() { Release(); }

  // Copies the count bytes at `at` of a file of `length` bytes into out,
  // loading the pages it lacks; at + count must not pass length. The answer
  // is the count copied: fewer when the file turns out shorter than length,
  // or when a load fails after some bytes were copied; -1 when a load fails
  // before any, or when no memory can be had.
  int32_t Read(uint32_t at, uint32_t count, uint32_t length, uint8_t* out, Loader load, void* context);

  // Forgets every page and keeps the memory.
  void Forget();
  // Forgets every page and frees the memory.
  void Release();
  // Frees the memory unless it is small enough to be kept for the next file.
  void Trim();

  uint32_t pages() const { return used_; }

 private:
  static constexpr uint32_t kNoPage = UINT32_MAX;

  struct Slot {
    uint32_t page;     // page number
    uint32_t index;    // its place in the arena
    uint32_t epoch;    // the slot is in use when this equals epoch_
  };

  // The arena place of page, or -1.
  int32_t Find(uint32_t page) const;
  void Insert(uint32_t page, uint32_t index);
  // Room for `more` pages behind the used ones; false when memory fails.
  bool Reserve(uint32_t more);
  bool GrowSlots(uint32_t count);
  uint8_t* PageAt(uint32_t index) const { return arena_ + size_t(index) * kPageSize; }

  uint8_t* arena_ = nullptr;
  uint32_t* valid_ = nullptr;  // bytes of each arena page that the file supplied
  uint32_t capacity_ = 0;     // pages the arena holds
  uint32_t used_ = 0;         // pages in use, from place 0 on
  Slot* slots_ = nullptr;
  uint32_t slotCount_ = 0;    // a power of two, at least twice the arena's capacity
  uint32_t epoch_ = 1;
  uint32_t lastPage_ = kNoPage;  // the page the last read ended in, at lastIndex_
  uint32_t lastIndex_ = 0;
};
