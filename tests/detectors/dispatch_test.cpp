// The dispatch: the header snapshot, its early exits and the walk of the
// table by kind.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "detectors/dispatch.h"
#include "frame/le.h"
#include "peio/pe_layout.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "tests/detectors/detector_fixture.h"

namespace vxtest {
namespace {

// Entry 15 reads nothing of the entry section and probes a fixed offset,
// so a file made for it shows whether the detectors ran at all.
PeBuilder Entry15Build() {
  PeBuilder b = BuildFromAssignment(Solve(CatalogueDescription(15)->profile));
  // Puts the GUID at 0x49900, the offset the tests expect in the result.
  b.Poke(0x49800 + 0x100, AutoItGuid());
  // Extends the file to 0x50000, well past the GUID. Without enough bytes behind it the fixed
  // offset would not lie inside the file.
  b.finalSize = 0x50000;
  return b;
}

TEST(Dispatch, RecognisesAFileAndFillsTheResult) {
  Verdict v = RunDispatch(Entry15Build().Build());
  ASSERT_EQ(v.accepted, 1);
  EXPECT_EQ(v.result.id, 5113u);
  EXPECT_EQ(v.result.offset, 0x49900u);
  EXPECT_EQ(v.result.length, 256u);
}

TEST(Dispatch, NullObjectOrResultAnswers0) {
  Bytes file = Entry15Build().Build();
  WrappedFile f(file);
  DetectionResult r{1, 2, 3};
  EXPECT_EQ(DetectRealType(nullptr, f.handle, f.size, &r), 0);
  EXPECT_EQ(DetectRealType(f.object, f.handle, f.size, nullptr), 0);
  // The call with a null object must not have written to the result either.
  EXPECT_EQ(r.id, 1u);
}

TEST(Dispatch, AnEntryPointWithoutFileOffsetRunsNoDetector) {
  PeBuilder b = Entry15Build();
  // The entry section moves above the entry point while another section
  // stays below it: no section holds the entry point, and it does not lie
  // in the headers either.
  b.sections[0].virtualAddress = 0x300000;
  // This section now starts below the entry point. With all sections above it, the entry point
  // would count as lying in the headers, and the snapshot would succeed.
  b.sections[1].virtualAddress = 0x1000;
  Bytes file = b.Build();
  WrappedFile f(file);
  HeaderSnapshot snap;
  EXPECT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 0);
  DetectionResult r{7, 7, 7};
  EXPECT_EQ(DetectRealType(f.object, f.handle, f.size, &r), 0);
  // The sevens show that an early exit leaves the result as the caller had it.
  EXPECT_EQ(r.id, 7u);
  EXPECT_EQ(r.offset, 7u);
}

TEST(Dispatch, NoSectionWithRawDataRunsNoDetector) {
  PeBuilder b = Entry15Build();
  // Every section above the entry point, which then lies in the headers.
  uint32_t va = 0x200000;
  // Moves the sections to 0x200000, 0x201000 and so on, one page apart and in rising order.
  for (SectionDef& s : b.sections) {
    s.virtualAddress = va;
    va += 0x1000;
  }
  Bytes withRaw = b.Build();
  EXPECT_EQ(RunDispatch(withRaw).accepted, 1);  // the control: it runs with raw data
  // Only the raw sizes change compared with the control, so the refusal below comes from them and
  // not from the moved sections.
  for (SectionDef& s : b.sections) s.sizeOfRawData = 0;
  Bytes noRaw = b.Build();
  WrappedFile f(noRaw);
  HeaderSnapshot snap;
  EXPECT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 0);
  EXPECT_EQ(RunDispatch(noRaw).accepted, 0);
}

TEST(Dispatch, WithoutAnEntrySectionTheDetectorsStillRun) {
  PeBuilder b = Entry15Build();
  uint32_t va = 0x200000;
  for (SectionDef& s : b.sections) {
    s.virtualAddress = va;
    va += 0x1000;
  }
  Bytes file = b.Build();
  WrappedFile f(file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  // An entry point in the headers has no section, which the snapshot shows as a header full of
  // zeros while still answering 1.
  for (uint8_t byte : snap.entrySection) ASSERT_EQ(byte, 0);
  EXPECT_EQ(RunDispatch(file).accepted, 1);
}

TEST(Dispatch, EntryBytesEndWithTheFile) {
  PeBuilder b;
  b.sections[0].data = Bytes(0x200, 0xCC);
  b.sections[0].sizeOfRawData = 0x200;
  // This build is made for the file size and the place of the section; the entry point is then
  // worked out from them and the file built a second time.
  Bytes file = b.Build();
  // The entry point 100 bytes before the end of the file.
  const uint32_t entry = static_cast<uint32_t>(file.size()) - 100;
  // Turns a file offset back into an address. With raw data at 0x400, address 0x1000 and a file of
  // 0x600 bytes, the entry offset is 0x59C and the address 0x119C.
  b.opt.addressOfEntryPoint = b.sections[0].outVirtualAddress + (entry - b.sections[0].outPointerToRawData);
  file = b.Build();
  // The calculation holds only if the second build has the same size as the first.
  ASSERT_EQ(file.size(), entry + 100u);
  WrappedFile f(file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(snap.entryBytes[i], 0xCC) << i;
  for (uint32_t i = 100; i < kSnapshotEntryBytes; ++i) ASSERT_EQ(snap.entryBytes[i], 0) << i;
}

// A FileWrapObject whose seek to one offset fails without moving.
int32_t gRefusedOffset = -1;
// The seek signature has no room for a context, so the hook gets its state from globals. This one
// must be set before RefusingSeek is first called.
FwSeekFn gRealSeek = nullptr;
// Refuses a seek from the start of the file to the chosen offset and passes on the rest, so the
// snapshot can still reach the headers.
int32_t RefusingSeek(int32_t handle, int32_t offset, int32_t origin) {
  if (origin == kSeekStart && offset == gRefusedOffset) return -1;
  return gRealSeek(handle, offset, origin);
}

TEST(Dispatch, EntryBytesStayZeroWhenTheSeekToThemFails) {
  PeBuilder b;
  b.sections[0].data = Bytes(0x200, 0xCC);
  b.sections[0].sizeOfRawData = 0x200;
  // Fills in outVirtualAddress, which the next line needs.
  b.Build();
  b.opt.addressOfEntryPoint = b.sections[0].outVirtualAddress + 0x10;
  Bytes file = b.Build();
  WrappedFile f(file);
  // The hook goes into a copy, so the wrapped file keeps its own Seek.
  FileWrapObject refusing = *f.object;
  gRealSeek = f.object->Seek;
  refusing.Seek = RefusingSeek;
  // The file offset of the entry point: the same 0x10 bytes into the section, counted from its raw
  // data.
  gRefusedOffset = static_cast<int32_t>(b.sections[0].outPointerToRawData + 0x10);
  HeaderSnapshot snap;
  // Losing the entry bytes does not fail the snapshot. The section data is 0xCC, so zeros below
  // prove that nothing was read from a wrong position.
  ASSERT_EQ(TakeHeaderSnapshot(&refusing, f.handle, &snap), 1);
  gRefusedOffset = -1;
  for (uint32_t i = 0; i < kSnapshotEntryBytes; ++i) ASSERT_EQ(snap.entryBytes[i], 0) << i;
}

TEST(Dispatch, Pe32HeaderIsWidenedWithBaseOfDataInTheHighHalf) {
  PeBuilder b;
  b.opt.magic = 0x107;  // any Magic but 0x20B is PE32
  b.opt.imageBase = 0x00400000;
  b.opt.baseOfData = 0x00ABC000;
  b.opt.sizeOfStackReserve = 0x00123000;
  b.opt.sizeOfHeapCommit = 0x00004000;
  b.opt.loaderFlags = 0x11;
  b.opt.subsystem = 3;
  Bytes file = b.Build();
  WrappedFile f(file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  EXPECT_EQ(snap.kind, kKindPe32);
  const uint8_t* oh = snap.optionalHeader;
  // The low half is the ImageBase 0x00400000, the high half the BaseOfData 0x00ABC000.
  EXPECT_EQ(LoadU64(oh + pe::kOh64ImageBase), 0x00ABC00000400000ull);
  // The 32-bit stack and heap sizes are extended with zeros to 64 bits.
  EXPECT_EQ(LoadU64(oh + pe::kOh64SizeOfStackReserve), 0x123000ull);
  EXPECT_EQ(LoadU64(oh + pe::kOh64SizeOfHeapCommit), 0x4000ull);
  EXPECT_EQ(LoadU32(oh + pe::kOh64LoaderFlags), 0x11u);
  EXPECT_EQ(LoadU32(oh + pe::kOh64NumberOfRvaAndSizes), 16u);
  EXPECT_EQ(pe::OhSubsystem(oh), 3);
  EXPECT_EQ(pe::OhMagic(oh), 0x107);
}

TEST(Dispatch, Pe32PlusSnapshotIsTheFileHeaderAsItStands) {
  PeBuilder b = PeBuilder::Pe32Plus();
  b.opt.imageBase = 0x0000000140000000ull;
  b.SetDirectory(kDirResource, 0x5000, 0x345);
  Bytes file = b.Build();
  WrappedFile f(file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  EXPECT_EQ(snap.kind, kKindPe32Plus);
  // Compares the whole optional header with the bytes in the file, since PE32+ already has the
  // layout of the snapshot.
  EXPECT_EQ(0, std::memcmp(snap.optionalHeader, file.data() + b.layout.optionalHeaderOffset,
                           pe::kOptionalHeader64Size));
  EXPECT_EQ(pe::DdSize(snap.directories, pe::kDirResource), 0x345u);
}

TEST(Dispatch, TwentyDirectoriesLeaveTheDirectoriesZero) {
  // The same file with 16 entries is the control: there the import size must come through. With 20
  // the snapshot still succeeds, but the directory area stays zero.
  for (uint32_t count : {16u, 20u}) {
    PeBuilder b;
    b.opt.numberOfRvaAndSizes = count;
    b.SetDirectory(kDirImport, 0x2000, 0x40);
    Bytes file = b.Build();
    WrappedFile f(file);
    HeaderSnapshot snap;
    ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
    EXPECT_EQ(pe::DdSize(snap.directories, pe::kDirImport), count == 16 ? 0x40u : 0u) << count;
  }
}

// The counters are global to the platform, so whatever file work is done between reset and reading
// counts. Files have to be built and wrapped before this is called.
ZazavozCounters Count(const std::function<void()>& work) {
  ZazavozTestResetCounters();
  work();
  ZazavozCounters n;
  ZazavozTestCounters(&n);
  return n;
}

TEST(Dispatch, AFileThatMeetsNoProfileCostsOnlyTheSnapshot) {
  PeBuilder b;  // a plain PE32 that no entry's profile fits
  Bytes file = b.Build();
  WrappedFile f(file);
  HeaderSnapshot snap;
  ZazavozCounters snapshot = Count([&] { (void)TakeHeaderSnapshot(f.object, f.handle, &snap); });
  DetectionResult r{};
  // DetectRealType takes a snapshot of its own. Equal counts therefore mean that the walk of the
  // table added no read and no seek: the profiles were turned down on the snapshot alone.
  ZazavozCounters whole = Count([&] { (void)DetectRealType(f.object, f.handle, f.size, &r); });
  EXPECT_GT(snapshot.readCalls, 0u);
  EXPECT_EQ(whole.readCalls, snapshot.readCalls);
  EXPECT_EQ(whole.seekCalls, snapshot.seekCalls);
}

// ---- the walk by kind ----

std::vector<int> gCalls;
// The table holds plain function pointers, which cannot carry state. The template parameters give
// each entry a function of its own that notes its number and returns a fixed answer.
template <int N, int32_t Answer>
int32_t Recording(FileWrapObject*, int32_t, uint32_t, const uint8_t*, const uint8_t*,
                  const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                  DetectionResult* result) {
  gCalls.push_back(N);
  if (Answer == 1) *result = {static_cast<uint32_t>(N), 0, 0};
  return Answer;
}

TEST(DispatchWalk, MasksPickTheDetectorsOfTheKind) {
  const DetectorEntry table[] = {{Recording<1, 0>, kKindPe32},
                                 {Recording<2, 0>, kKindPe32Plus},
                                 {Recording<3, 0>, kKindPe32 | kKindPe32Plus},
                                 {Recording<4, 0>, kKindPe32}};
  HeaderSnapshot snap{};
  DetectionResult r{};
  for (uint32_t kind : {kKindPe32, kKindPe32Plus}) {
    gCalls.clear();
    // The walk goes by the kind in the snapshot alone here: the object is null and the recording
    // detectors do not touch it. Entry 3 has both bits and must be called for either kind.
    snap.kind = kind;
    EXPECT_EQ(WalkDetectorTable(table, 4, snap, nullptr, 0, 0, &r), 0);
    EXPECT_EQ(gCalls, kind == kKindPe32 ? std::vector<int>({1, 3, 4}) : std::vector<int>({2, 3}));
  }
}

TEST(DispatchWalk, OnlyExactly1StopsTheWalk) {
  // The answers 2 and -1 must not count as acceptance. Entry 3 answers 1 and ends the walk, so
  // entry 4 is not called, and the result is the one entry 3 wrote.
  const DetectorEntry table[] = {{Recording<1, 2>, kKindPe32},
                                 {Recording<2, -1>, kKindPe32},
                                 {Recording<3, 1>, kKindPe32},
                                 {Recording<4, 1>, kKindPe32}};
  HeaderSnapshot snap{};
  snap.kind = kKindPe32;
  DetectionResult r{};
  gCalls.clear();
  EXPECT_EQ(WalkDetectorTable(table, 4, snap, nullptr, 0, 0, &r), 1);
  EXPECT_EQ(gCalls, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(r.id, 3u);
}

// The real table: a PE32+ file runs entry 48 alone, a PE32 file everything
// but entry 48.
TEST(DispatchWalk, Pe32PlusRunsOnlyEntry48) {
  for (uint32_t entry = 1; entry <= kDetectorCount; ++entry)
    EXPECT_EQ(DetectorTable[entry - 1].mask, entry == 48 ? kKindPe32Plus : kKindPe32) << entry;

  // Entry 48's file as PE32+ is recognised; the same headers in the PE32
  // layout are not, since no PE32 entry has this profile.
  for (bool plus : {true, false}) {
    // Both rounds start from one solved profile, and only the layout of the optional header
    // differs.
    PeBuilder b = BuildFromAssignment(Solve(CatalogueDescription(48)->profile), FixtureLayout{plus});
    // Gives the last section a known address for the resources and drops the fixed sizes that came
    // from the solved layout.
    b.sections.back().virtualAddress = 0x100000;
    b.sections.back().sizeOfRawData.reset();
    b.sections.back().virtualSize.reset();
    ResourceTree& tree = b.AddResources(b.sections.size() - 1, 0);
    b.SetDirectory(kDirResource, 0x100000, 0x17000);
    ResourceData& d = tree.Add(10, 1, 0x409, Bytes(0x300, 0x11));
    // Sets d.outFileOffset, which the poke and the final size below depend on.
    b.Build();
    Bytes marker = AutoItGuid();
    for (char c : std::string("AU3!EA05")) marker.push_back(static_cast<uint8_t>(c));
    // The GUID and the text behind it go 0x20 bytes into the resource data, and the offset
    // reported for PE32+ is that of the GUID.
    b.Poke(d.outFileOffset + 0x20, marker);
    b.finalSize = d.outFileOffset + 0x4000;
    Verdict v = RunDispatch(b.Build());
    EXPECT_EQ(v.accepted, plus ? 1 : 0) << plus;
    if (plus) {
      EXPECT_EQ(v.result.offset, d.outFileOffset + 0x20);
    }
  }

  // Entry 15's file with the PE32+ Magic: entry 15 does not run.
  PeBuilder b = Entry15Build();
  // Entry 15 has the PE32 mask, so the changed Magic takes it out of the walk although its GUID is
  // still in place.
  b.opt.magic = 0x20B;
  EXPECT_EQ(RunDispatch(b.Build()).accepted, 0);
}

}  // namespace
}  // namespace vxtest
