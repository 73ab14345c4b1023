// The real-type exports of the loaded module, driven as an engine drives
// them, on files the in-process dispatch recognises.
#include <gtest/gtest.h>

#include "platform/zazavoz/zazavoz.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "tests/detectors/detector_fixture.h"
#include "tests/support/started_module.h"

namespace vxtest {
namespace {

// Solves entry 15's profile into header values, then places the GUID at 0x49800 + 0x77 = 0x49877,
// the offset the export must report. The final size of 0x50000 leaves it well inside the file.
Bytes Entry15File() {
  PeBuilder b = BuildFromAssignment(Solve(CatalogueDescription(15)->profile));
  b.Poke(0x49800 + 0x77, AutoItGuid());
  b.finalSize = 0x50000;
  return b.Build();
}

// This entry's marker is placed by its distance from the file end: 0x140000 - 0x13359C = 0xCA64.
// Changing finalSize without moving the marker by the same amount breaks the match.
Bytes Entry10File() {
  PeBuilder b = BuildFromAssignment(Solve(CatalogueDescription(10)->profile));
  b.finalSize = 0x140000;
  b.Poke(0x140000 - 0x13359C, NullsoftSignature());
  return b.Build();
}

class RealTypeExports : public StartedModuleTest {};

TEST_F(RealTypeExports, AnswerAsTheDispatchDoes) {
  struct Want {
    Bytes file;
    DetectionResult result;
  } files[] = {
      {Entry15File(), {5113, 0x49877, 256}},
      {Entry10File(), {5093, 0x140000 - 0x13359C, 256}},
  };
  for (const Want& w : files) {
    WrappedFile f(w.file);
    DetectionResult r{0, 0, 0};
    // Reset just before the call, after the file is wrapped, so the reads counted below come from
    // the export and not from the setup.
    ZazavozTestResetCounters();
    ASSERT_EQ(module_->getRealTypeByContents(0, f.handle, 0, f.size, 0, &r), 1);
    ZazavozCounters counted;
    ZazavozTestCounters(&counted);
    EXPECT_GT(counted.readCalls, 0u);  // the module's reads are seen by the counters
    EXPECT_EQ(r.id, w.result.id);
    EXPECT_EQ(r.offset, w.result.offset);
    EXPECT_EQ(r.length, w.result.length);
    DetectionResult n{0, 0, 0};
    ASSERT_EQ(module_->getRealTypeByContentsNew(0, f.handle, 0, f.size, 0, f.object, &n), 1);
    EXPECT_EQ(n.offset, w.result.offset);
  }
}

TEST_F(RealTypeExports, NewWithoutAnObjectAnswers0) {
  Bytes file = Entry15File();
  WrappedFile f(file);
  // Recognisable values, so that any write to the result on the refused call shows up.
  DetectionResult r{1, 2, 3};
  ZazavozTestResetCounters();
  EXPECT_EQ(module_->getRealTypeByContentsNew(0, f.handle, 0, f.size, 0, nullptr, &r), 0);
  ZazavozCounters n;
  ZazavozTestCounters(&n);
  // The refusal comes before any file access, even though the file itself would be recognised.
  EXPECT_EQ(n.readCalls + n.seekCalls, 0u);
  EXPECT_EQ(r.id, 1u);
  EXPECT_EQ(r.offset, 2u);
  EXPECT_EQ(r.length, 3u);
}

TEST_F(RealTypeExports, AnUnrecognisedFileLeavesTheResult) {
  // A builder with its defaults and no marker poked in.
  PeBuilder b;
  Bytes file = b.Build();
  WrappedFile f(file);
  DetectionResult r{1, 2, 3};
  EXPECT_EQ(module_->getRealTypeByContents(0, f.handle, 0, f.size, 0, &r), 0);
  EXPECT_EQ(r.id, 1u);
}

}  // namespace
}  // namespace vxtest
