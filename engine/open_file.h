// A file opened through one of the engine's file-wrap objects, and what to
// tell the user when it cannot be.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "frame/file_wrap.h"

// Why path could not be opened, from the errno the file SDK left: one of the
// texts of tools/host/OUTPUT.md ("no such file", "file too large (N bytes)" ...).
std::string OpenFailure(const std::string& path, int error);

class OpenFile {
 public:
  OpenFile(FileWrapObject* files, const std::string& path, int32_t flags = kOpenReadOnly)
      : files_(files) {
    if (!files_) {
      error_ = "no file access";
      return;
    }
    errno = 0;
    handle_ = files_->Open(path.c_str(), flags, 0);
    if (handle_ < 0) {
      errorNumber_ = errno;
      error_ = OpenFailure(path, errorNumber_);
      return;
    }
    size_ = files_->Length(handle_);
    if (size_ < 0) error_ = "cannot read";
  }
  ~OpenFile() {
    if (files_ && handle_ >= 0) files_->Close(handle_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  bool ok() const { return handle_ >= 0 && size_ >= 0; }
  // Empty when ok().
  const std::string& error() const { return error_; }
  // The errno the file SDK left when the open failed; 0 otherwise.
  int errorNumber() const { return errorNumber_; }
  int32_t handle() const { return handle_; }
  int32_t size() const { return size_; }
  FileWrapObject* files() const { return files_; }

 private:
  FileWrapObject* files_;
  int32_t handle_ = -1;
  int32_t size_ = -1;
  int errorNumber_ = 0;
  std::string error_;
};
