// A PeImage over a file, built the way a caller of the import digest check
// builds one, and the two views of it the digest tests need: the
// ImportListText and the check's verdict against a table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "pemodel/block_cache.h"
#include "pemodel/pe_image.h"
#include "records/import_digest_check.h"
#include "records/import_list_text.h"
#include "tests/support/pe_builder.h"

namespace vxtest {

class DigestImage {
 public:
  // width 1: PE32; 2: PE32+ (the PeImage's own convention).
  explicit DigestImage(const Bytes& file, int32_t width = 1)
      : file_(std::make_unique<WrappedFile>(file)) { Init(width); }
  explicit DigestImage(const std::string& path, int32_t width)
      : file_(std::make_unique<WrappedFile>(path)) { Init(width); }
  ~DigestImage() {
    (void)ReleasePeImage(image_.get());
    (void)ReleaseBlockCache(&cache_);
  }
  DigestImage(const DigestImage&) = delete;
  DigestImage& operator=(const DigestImage&) = delete;

  PeImage* image() { return image_.get(); }
  FileWrapObject* object() { return file_->object; }

  // The text the check digests; nullopt where the check ends before it has one.
  std::optional<std::string> Text() {
    const int32_t dlls = ImportListDllCount(image());
    if (dlls == 0) return std::nullopt;
    std::string text(kImportTextBufferSize, '\0');
    int32_t length = -1;
    if (!BuildImportListText(image(), dlls, reinterpret_cast<uint8_t*>(text.data()), &length)) {
      return std::nullopt;
    }
    text.resize(static_cast<size_t>(length));
    return text;
  }

  int32_t Check(uint32_t id, std::span<const ImportDigestEntry> table) {
    return RunImportDigestCheck(object(), image(), id, table);
  }

 private:
  void Init(int32_t width) {
    if (!InitBlockCache(&cache_, file_->object, file_->handle, file_->size, 4096, 16) ||
        !InitPeImage(image_.get(), file_->object, file_->handle, file_->size, &cache_, width)) {
      throw std::runtime_error("DigestImage: cannot set up the model");
    }
  }
  std::unique_ptr<WrappedFile> file_;
  BlockCache cache_ = {};
  std::unique_ptr<PeImage> image_ = std::make_unique<PeImage>();
};

}  // namespace vxtest
