// Writes the fixture files of the scan golden test into a directory:
//   scan_fixtures OUTDIR
// Each file is built with the PE fixture builder and aims at one path of the
// record evaluation; the patterns come from the module's own table.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "records/detection_record.h"
#include "records/record_table.h"
#include "tests/support/pe_builder.h"

namespace fs = std::filesystem;
using vxtest::Bytes;
using vxtest::PeBuilder;

namespace {

void Write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const DetectionRecord& RecordById(uint32_t id) {
  DetectionRecord** table = DetectionRecordArray();
  for (uint32_t i = 0; i < DetectionRecordCount(); ++i)
    if (table[i]->detectionId == id) return *table[i];
  std::fprintf(stderr, "no record %u\n", id);
  std::exit(1);
}

void Put(Bytes& bytes, size_t at, const std::string& text) {
  if (bytes.size() < at + text.size()) bytes.resize(at + text.size());
  std::memcpy(bytes.data() + at, text.data(), text.size());
}

// A certificate table of `size` bytes behind the image holding the texts.
Bytes Signed(const std::string& first, const std::string& second, uint32_t size = 3000) {
  PeBuilder b;
  b.overlay = Bytes(size, 0);
  Put(b.overlay, 0x100, first);
  Put(b.overlay, 0x400, second);
  b.Build();
  b.SetDirectory(vxtest::kDirSecurity, b.layout.overlayOffset, size);
  return b.Build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_fixtures OUTDIR\n");
    return 2;
  }
  fs::path out = argv[1];
  PrepareDetectionRecords();

  Write(out / "plain.exe", PeBuilder().Build());
  Write(out / "pe32plus.exe", PeBuilder::Pe32Plus().Build());

  // Record 10114: no check; an i386 executable with its four patterns at
  // their places behind the entry point (the fourth inside its slack).
  {
    PeBuilder b;
    b.Section(0).data = Bytes(0x2000, 0xCC);
    const DetectionRecord& r = RecordById(10114);
    for (uint32_t i = 0; i < r.patternCount; ++i) {
      const ContentPattern& p = r.patterns[i];
      std::string bytes(reinterpret_cast<const char*>(p.bytes), p.length);
      Put(b.Section(0).data, p.word23 + (p.match0 ? 0x123 : 0), bytes);
    }
    Write(out / "esaprof.exe", b.Build());
    // The same with the last pattern just beyond its slack: no detection.
    const ContentPattern& last = r.patterns[r.patternCount - 1];
    b.Section(0).data = Bytes(0x2000, 0xCC);
    for (uint32_t i = 0; i + 1 < r.patternCount; ++i) {
      const ContentPattern& p = r.patterns[i];
      Put(b.Section(0).data, p.word23, std::string(reinterpret_cast<const char*>(p.bytes), p.length));
    }
    Put(b.Section(0).data, last.word23 + last.match0 + 1,
        std::string(reinterpret_cast<const char*>(last.bytes), last.length));
    Write(out / "esaprof-shifted.exe", b.Build());
  }

  // The publisher-index records with the shipped index's invented publishers.
  Write(out / "signed/publisher.exe",
        Signed("Quillfeather Bundleware", "Quillfeather Bundleware Signing"));
  Write(out / "signed/certificate.exe",
        Signed("Wobbleton Code Signing CA", "Wobbleton Trust Services"));
  {
    // Excluded publisher in the same window: nothing is reported.
    PeBuilder b;
    b.overlay = Bytes(3000, 0);
    Put(b.overlay, 0x100, "Quillfeather Bundleware");
    Put(b.overlay, 0x200, "Quillfeather Bundleware Signing");
    Put(b.overlay, 0x400, "Fernhollow Software Foundry");
    Put(b.overlay, 0x500, "Fernhollow Software Foundry Signing");
    b.Build();
    b.SetDirectory(vxtest::kDirSecurity, b.layout.overlayOffset, 3000);
    Write(out / "signed/excluded.exe", b.Build());
  }
  {
    // Record 10124: no certificate directory, 12 KB appended with the
    // code-signing marker and a publisher's texts.
    PeBuilder b;
    b.overlay = Bytes(12288, 0);
    Put(b.overlay, 0x1000, " CodeSigning ");
    Put(b.overlay, 0x1100, "Trundleby Search Bar");
    Put(b.overlay, 0x1200, "Trundleby Toolbar Services");
    Write(out / "signed/appended.exe", b.Build());
  }

  Write(out / "notes.txt", vxtest::ToBytes("not a PE file\n"));
  Write(out / "empty.bin", {});
  Write(out / "nested/deeper/inner.exe", PeBuilder().Build());
  // Links inside a directory are not followed. Windows has no links to skip
  // (and wine makes none), so the Windows build writes the rest alone.
#ifndef _WIN32
  fs::create_symlink("../plain.exe", out / "nested/link-to-plain.exe");
  fs::create_directory_symlink("..", out / "nested/loop");
#endif
  return 0;
}
