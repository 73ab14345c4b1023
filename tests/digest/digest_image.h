// A PeImage over a file, built the way a caller of the import digest check
// builds one, and the two views of it the digest tests need: the
// ImportListText and the check's verdict against a table. Fixture images
// with given imports, and table rows for given texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pemodel/block_cache.h"
#include "pemodel/pe_model.h"
#include "records/import_digest_check.h"
#include "records/import_list_text.h"
#include "tests/digest/reference_md5.h"
#include "tests/support/pe_builder.h"

namespace vxtest {

// One imported DLL of a fixture. A function "#16" is imported by ordinal 16.
struct DllImports {
  std::string name;
  std::vector<std::string> functions;
  bool thunksUnmapped = false;  // the lookup and address tables point nowhere
  bool nameUnmapped = false;    // the DLL name RVA points nowhere
};

inline constexpr uint32_t kNowhere = 0x7FFF0000;

inline Bytes ImageWith(const std::vector<DllImports>& dlls, bool pe32plus = false,
                       bool managed = false) {
  PeBuilder b = pe32plus ? PeBuilder::Pe32Plus() : PeBuilder();
  ImportTable& imports = b.AddImportSection();
  for (const DllImports& dllImports : dlls) {
    ImportDll& dll = imports.Add(dllImports.name);
    for (const std::string& f : dllImports.functions) {
      if (f.size() > 1 && f[0] == '#') {
        dll.ByOrdinal(static_cast<uint16_t>(std::stoi(f.substr(1))));
      } else {
        dll.ByName(f);
      }
    }
    if (dllImports.thunksUnmapped) dll.rawOriginalFirstThunk = dll.rawFirstThunk = kNowhere;
    if (dllImports.nameUnmapped) dll.rawName = kNowhere;
  }
  if (managed) b.AddClr(0);
  return b.Build();
}

// A table row for the reference digest of text.
inline ImportDigestEntry RowFor(uint32_t id, const std::string& text, uint32_t report) {
  ImportDigestEntry row = {id, {}, report};
  const Digest d = ReferenceMd5(text);
  std::memcpy(row.digest, d.data(), 16);
  return row;
}

class DigestImage {
 public:
  // width 1: PE32; 2: PE32+ (the PeImage's own convention).
  explicit DigestImage(const Bytes& file, int32_t width = 1)
      : file_(std::make_unique<WrappedFile>(file)) { Init(width); }
  // Over the caller's PeImage, which outlives this object: a later
  // DigestImage can set up another file in the same memory.
  DigestImage(const Bytes& file, PeImage* storage)
      : file_(std::make_unique<WrappedFile>(file)), image_(storage) { Init(1); }
  explicit DigestImage(const std::string& path, int32_t width)
      : file_(std::make_unique<WrappedFile>(path)) { Init(width); }
  ~DigestImage() {
    (void)ReleasePeImage(image_);
    (void)ReleaseBlockCache(&cache_);
  }
  DigestImage(const DigestImage&) = delete;
  DigestImage& operator=(const DigestImage&) = delete;

  PeImage* image() { return image_; }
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
        !InitPeImage(image_, file_->object, file_->handle, file_->size, &cache_, width)) {
      throw std::runtime_error("DigestImage: cannot set up the model");
    }
  }
  std::unique_ptr<WrappedFile> file_;
  BlockCache cache_ = {};
  std::unique_ptr<PeImage> owned_ = std::make_unique<PeImage>();
  PeImage* image_ = owned_.get();
};

}  // namespace vxtest
