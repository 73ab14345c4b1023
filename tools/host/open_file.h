// A file opened read-only through the engine's own file-wrap object.
#pragma once

#include <cstdint>
#include <string>

#include "frame/file_wrap.h"

// Owns one handle for its lifetime and takes the size once, at opening. The file-wrap object is
// borrowed and must outlive it; when that is null, nothing is opened and ok() is false.
class OpenFile {
 public:
  OpenFile(FileWrapObject* files, const std::string& path, int32_t flags = kOpenReadOnly)
      : files_(files) {
    if (!files_) return;
    handle_ = files_->Open(path.c_str(), flags, 0);
    // If Length fails, ok() is false but the destructor still closes the handle.
    if (handle_ >= 0) size_ = files_->Length(handle_);
  }
  ~OpenFile() {
    if (files_ && handle_ >= 0) files_->Close(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool ok() const { return handle_ >= 0 && size_ >= 0; }
  int32_t handle() const { return handle_; }
  int32_t size() const { return size_; }
  FileWrapObject* files() const { return files_; }

 private:
  FileWrapObject* files_;
  int32_t handle_ = -1;
  int32_t size_ = -1;
};
