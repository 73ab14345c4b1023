/*
 * Tallies the outcome of each file and shows the totals on standard error, as a final summary or
 * as a progress line redrawn in place. Update draws the line and Clear erases it; shown_ tells
 * both whether one is on screen.
 */
#include "tools/host/scan_progress.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
}

void ScanSummary::Count(bool pe, size_t confirmedRecords, bool realtypeHit, bool error, bool skippedFile) {
  ++files;
  peFiles += pe;
  confirmed += confirmedRecords;
  realtypeHits += realtypeHit;
  errors += error;
  skipped += skippedFile;
}

double ScanSummary::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ScanSummary::Print() const {
  double seconds = Seconds();
  // Carries its own trailing comma, so the summary reads correctly when this part is empty.
  std::string cleaning = this->cleaning ? cleaned.Text() + ", " : "";
  std::fprintf(stderr,
               "heurscan: %llu files, %llu PE files, %llu confirmed records, %llu embedded-content hits, "
               "%llu errors, %llu skipped, %llu symbolic links skipped, %llu excluded, %s%.2f s, %.0f files/s\n",
               (unsigned long long)files, (unsigned long long)peFiles, (unsigned long long)confirmed,
               (unsigned long long)realtypeHits, (unsigned long long)errors, (unsigned long long)skipped,
               (unsigned long long)skippedLinks, (unsigned long long)excluded, cleaning.c_str(), seconds,
               seconds > 0 ? double(files) / seconds : 0.0);
}

ScanProgress::ScanProgress(bool enabled) : enabled_(enabled), sharedTerminal_(isatty(STDOUT_FILENO)) {}

void ScanProgress::BeforeLine() {
  if (sharedTerminal_) Clear();
}

void ScanProgress::Update(const ScanSummary& summary, const std::string& path) {
  if (!enabled_) return;
  auto now = std::chrono::steady_clock::now();
  // The interval holds only while a line is shown; after Clear the next call draws at once.
  if (shown_ && now - last_ < kRedrawInterval) return;
  last_ = now;
  shown_ = true;
  double seconds = summary.Seconds();
  // Without a slash, npos + 1 wraps to 0 and the folder is empty; "/a/b" gives "/a/".
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  // Three dots and the last 57 bytes make 60.
  if (folder.size() > 60) folder = "..." + folder.substr(folder.size() - 57);
  // Returns to the first column and erases to the line's end, so a shorter text leaves no remains
  // of a longer one.
  std::fprintf(stderr, "\r\033[K%llu files, %.0f files/s, %.0f s, %s", (unsigned long long)summary.files,
               seconds > 0 ? double(summary.files) / seconds : 0.0, seconds, folder.c_str());
  std::fflush(stderr);
}

void ScanProgress::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}
