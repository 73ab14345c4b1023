// The engine-side record evaluation of `heurscan scan` over fixtures from the
// builder: field ids, comparisons, selectors, name conditions, the derived
// values and patterns our engine defines, and the call of a record's check.
#include "engine/record_eval.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/record_table.h"
#include "tests/support/pe_builder.h"

namespace {

using recordeval::ScannedFile;
using vxtest::Bytes;
using vxtest::PeBuilder;
using vxtest::WrappedFile;

// A builder fixture opened as the engine opens it.
struct Fixture {
  explicit Fixture(const Bytes& bytes) : wrapped(bytes), file(wrapped.object, wrapped.handle, wrapped.size) {}
  // The order of these two members matters: they are initialised as declared, and file is built
  // from wrapped's object, handle and size. Swapped, it would read them before they exist.
  WrappedFile wrapped;
  ScannedFile file;
};

// Every header field set to a value of its own, so that an id that names the
// wrong field reads the wrong value.
PeBuilder DistinctHeaders() {
  PeBuilder b;
  // Here i counts 16-bit words of the DOS header, and word i gets i in its high byte and 0x40 + i
  // in its low one: word 13 reads 0x0D4D. Word 0, the MZ magic, and e_lfanew at byte 60 keep the
  // builder's values, as the file would not parse without them.
  for (uint32_t i = 1; i < 30; ++i) {  // e_cblp .. e_res2[9]
    b.dos[2 * i] = static_cast<uint8_t>(0x40 + i);
    b.dos[2 * i + 1] = static_cast<uint8_t>(i);
  }
  // Apart from characteristics, the values set from here on repeat the field's decimal id in their
  // hex digits: id 41, sizeOfCode, holds 0x41414141. A wrong answer therefore tells which field
  // was read instead.
  b.file.timeDateStamp = 0x33333333;
  b.file.pointerToSymbolTable = 0x34343434;
  b.file.numberOfSymbols = 0x35353535;
  b.file.characteristics = 0x2122;
  b.opt.majorLinkerVersion = 0x39;
  b.opt.minorLinkerVersion = 0x40;
  b.opt.sizeOfCode = 0x41414141;
  b.opt.sizeOfInitializedData = 0x42424242;
  b.opt.sizeOfUninitializedData = 0x43434343;
  b.opt.baseOfCode = 0x45454545;
  b.opt.baseOfData = 0x46464646;
  b.opt.imageBase = 0x47470000;
  b.opt.majorOperatingSystemVersion = 0x5050;
  b.opt.minorOperatingSystemVersion = 0x5151;
  b.opt.majorImageVersion = 0x5252;
  b.opt.minorImageVersion = 0x5353;
  b.opt.majorSubsystemVersion = 0x5454;
  b.opt.minorSubsystemVersion = 0x5555;
  b.opt.win32VersionValue = 0x56565656;
  b.opt.sizeOfImage = 0x57570000;
  b.opt.checkSum = 0x59595959;
  b.opt.subsystem = 0x6060;
  b.opt.dllCharacteristics = 0x6161;
  b.opt.sizeOfStackReserve = 0x62626262;
  b.opt.sizeOfStackCommit = 0x63636363;
  b.opt.sizeOfHeapReserve = 0x64646464;
  b.opt.sizeOfHeapCommit = 0x65656565;
  b.opt.loaderFlags = 0x66666666;
  // Directory d has its address at id 68 + 2d and its size at id 69 + 2d, and the low byte carries
  // the same 2d. Id 72 is the address of directory 2 and reads 0x68000004.
  for (uint32_t d = 0; d < 16; ++d) b.SetDirectory(d, 0x68000000 + 2 * d, 0x69000000 + 2 * d);
  return b;
}

TEST(HeaderFieldIds, NumberTheHeadersInFileOrder) {
  PeBuilder b = DistinctHeaders();
  Fixture f(b.Build());
  ASSERT_TRUE(f.file.isPe());
  struct Case {
    uint16_t id;
    uint32_t value;
  };
  // Ids follow the file: 0 to 30 are the DOS header with e_lfanew last, 31 to 37 the file header,
  // 38 to 67 the optional header up to the directory count, and 68 to 99 the address and size
  // pairs of the sixteen directories.
  const Case cases[] = {
      {0, 0x5A4D},        {1, 0x0141},        {13, 0x0D4D},       {29, 0x1D5D},
      {30, 0x80},         {31, 0x14C},        {32, 1},            {33, 0x33333333},
      {34, 0x34343434},   {35, 0x35353535},   {37, 0x2122},       {38, 0x10B},
      {39, 0x39},         {40, 0x40},         {41, 0x41414141},   {42, 0x42424242},
      {43, 0x43434343},   {45, 0x45454545},   {46, 0x46464646},   {47, 0x47470000},
      {48, 0x1000},       {49, 0x200},        {50, 0x5050},       {51, 0x5151},
      {52, 0x5252},       {53, 0x5353},       {54, 0x5454},       {55, 0x5555},
      {56, 0x56565656},   {57, 0x57570000},   {59, 0x59595959},   {60, 0x6060},
      {61, 0x6161},       {62, 0x62626262},   {63, 0x63636363},   {64, 0x64646464},
      {65, 0x65656565},   {66, 0x66666666},   {67, 16},           {68, 0x68000000},
      {69, 0x69000000},   {71, 0x69000002},   {72, 0x68000004},   {73, 0x69000004},
      {77, 0x69000008},   {79, 0x6900000A},   {81, 0x6900000C},   {87, 0x69000012},
      {89, 0x69000014},   {93, 0x69000018},   {97, 0x6900001C},   {98, 0x6800001E},
      {99, 0x6900001E},
  };
  for (const Case& c : cases) {
    std::optional<uint32_t> value = recordeval::HeaderFieldValue(f.file, c.id);
    ASSERT_TRUE(value.has_value()) << "id " << c.id;
    EXPECT_EQ(*value, c.value) << "id " << c.id;
  }
  // Id 44 is the entry point, which DistinctHeaders leaves alone. The builder puts it at the start
  // of the first section, an address known only after Build has filled in the out fields.
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 44), b.Section(0).outVirtualAddress);
}

// A PE32+ image is read through the view: BaseOfData's slot holds the high
// half of ImageBase, the stack and heap sizes their low halves.
TEST(HeaderFieldIds, Pe32PlusReadsThroughTheView) {
  PeBuilder b = PeBuilder::Pe32Plus();
  b.opt.imageBase = 0x0000000140000000ull;
  b.opt.sizeOfStackReserve = 0x0000000500100000ull;
  Fixture f(b.Build());
  EXPECT_EQ(f.file.width(), 2);
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 38), 0x20Bu);
  // The image base 0x140000000 splits into 1 here and 0x40000000 at id 47. The file stores the low
  // half first, so reading the two slots straight from the file would swap these answers.
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 46), 1u);
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 47), 0x40000000u);
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 62), 0x00100000u);
}

TEST(HeaderFieldIds, DirectoriesBeyondTheCountReadZero) {
  PeBuilder b;
  // A count of 3 covers directories 0 to 2. Id 73 is the size of directory 2 and still reads its
  // value, while ids 77 and 99 belong to directories 4 and 15.
  b.opt.numberOfRvaAndSizes = 3;
  b.SetDirectory(2, 0x3000, 0x73);
  Fixture f(b.Build());
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 73), 0x73u);
  // An empty optional does not equal 0u, so this demands a value that is zero. A condition such as
  // "size equals 0" can therefore hold for a directory the file does not have.
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 77), 0u);
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 99), 0u);
}

TEST(HeaderFieldIds, UnreadableHeadersAndUnknownIdsHaveNoValue) {
  PeBuilder b;
  b.PokeU32(0x3C, 0x7FFFFF00);  // the file header lies far beyond the file
  Fixture f(b.Build());
  EXPECT_FALSE(f.file.isPe());
  // The DOS header can still be read, so its ids keep their values. Only the ids behind the broken
  // offset have none, and none is not the same as zero.
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 0), 0x5A4Du);
  EXPECT_FALSE(recordeval::HeaderFieldValue(f.file, 31));
  EXPECT_FALSE(recordeval::HeaderFieldValue(f.file, 41));
  EXPECT_FALSE(recordeval::HeaderFieldValue(f.file, 77));
  Fixture good(PeBuilder().Build());
  // 104 and 127 sit at the edges of the gap between the derived values, 100 to 103, and the entry
  // bytes, which start at 128. 603 means something as a section selector but not as a field id.
  for (uint16_t id : {104, 127, 256, 603, 0xFFFF})
    EXPECT_FALSE(recordeval::HeaderFieldValue(good.file, id)) << id;
}

TEST(DerivedValues, SizeOverlayEntryOffsetAndEntryBytes) {
  PeBuilder b;
  b.Section(0).data = {0xE9, 0x10, 0x20, 0x30, 0x40, 0xC3};
  b.overlay = Bytes(0x900, 0xAB);
  Bytes bytes = b.Build();
  Fixture f(bytes);
  // The overlay begins where the last section's raw data ends, and this fixture has one section
  // only.
  const uint32_t rawEnd = b.Section(0).outPointerToRawData + b.Section(0).outSizeOfRawData;
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 100), bytes.size());
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 101), rawEnd);
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 102), b.Section(0).outPointerToRawData);
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 103), 0x900u);
  // Id 128 + n is the byte n places after the entry point: 132 is the fifth byte of the code,
  // 0x40, and 133 the sixth, 0xC3.
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 128), 0xE9u);
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 132), 0x40u);
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 133), 0xC3u);
  EXPECT_EQ(recordeval::HeaderFieldValue(f.file, 145), 0u);  // raw padding behind the code

  // Without an overlay its length is 0; an entry point 3 bytes before the end
  // of the file has three entry bytes.
  PeBuilder tail;
  // The first Build is needed for its side effect: it lays out the section, so that Rva and
  // outSizeOfRawData are known. The entry point is then set from them and the file built again.
  Bytes plain = tail.Build();
  tail.opt.addressOfEntryPoint = tail.Section(0).Rva(tail.Section(0).outSizeOfRawData - 3);
  plain = tail.Build();
  Fixture g(plain);
  EXPECT_EQ(recordeval::HeaderFieldValue(g.file, 103), 0u);
  // The three remaining bytes have ids 128, 129 and 130. Id 131 would lie one past the end of the
  // file, so it has no value instead of a zero.
  EXPECT_TRUE(recordeval::HeaderFieldValue(g.file, 130));
  EXPECT_FALSE(recordeval::HeaderFieldValue(g.file, 131));
}

TEST(DerivedValues, MissingOverlayAndEntryHaveNoValue) {
  PeBuilder b;
  b.Section(0).pointerToRawData = 0x100000;  // raw data beyond the end of the file
  b.Section(0).inFile = false;
  b.opt.addressOfEntryPoint = 0x90000;  // maps into no section
  Fixture f(b.Build());
  // With the section data missing there is no place where an overlay could start, so both its
  // offset and its length are absent. The file without an overlay in the test above has a length
  // of 0 instead.
  EXPECT_FALSE(recordeval::HeaderFieldValue(f.file, 101));
  EXPECT_FALSE(recordeval::HeaderFieldValue(f.file, 103));
  EXPECT_FALSE(recordeval::HeaderFieldValue(f.file, 102));
  EXPECT_FALSE(recordeval::HeaderFieldValue(f.file, 128));
}

TEST(Comparisons, EachCode) {
  struct Case {
    uint8_t code;
    uint32_t field, value;
    bool holds;
  };
  // The codes are 1 equal, 2 not equal, 4 greater, 5 at most, 6 at least and 7 all bits of the
  // value set; 0, 3 and 8 never hold here. 0xFFFFFFFF against 0x2000 shows that the order is
  // unsigned. For code 7, 0x101 against 0x102 shares bit 0x100 but lacks bit 2, so it fails, and
  // an empty mask holds even for 0.
  const Case cases[] = {
      {1, 5, 5, true},           {1, 5, 6, false},
      {2, 5, 6, true},           {2, 5, 5, false},
      {4, 0x100001, 0x100000, true}, {4, 0x100000, 0x100000, false}, {4, 0xFFFFF, 0x100000, false},
      {5, 0x2000, 0x2000, true}, {5, 0x2001, 0x2000, false}, {5, 0, 0x2000, true},
      {6, 0x2000, 0x2000, true}, {6, 0x1FFF, 0x2000, false}, {6, 0xFFFFFFFF, 0x2000, true},
      {7, 0x103, 0x102, true},   {7, 0x101, 0x102, false},   {7, 0, 0, true},
      {0, 5, 5, false},          {3, 4, 5, false},           {8, 5, 5, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recordeval::Compare(c.code, c.field, c.value), c.holds)
        << "code " << int(c.code) << " field " << c.field << " value " << c.value;
}

// Three sections; the entry point in the second, resources in the third.
PeBuilder ThreeSections() {
  PeBuilder b;
  b.AddSection(".code2", Bytes(0x80, 0x90), vxtest::kScnText);
  b.AddResourceSection(".rsrc").Add(10, 1, 0, Bytes(16, 0x5A));
  b.Build();
  // The entry point needs the address of section 1, which the Build above has just worked out.
  // Callers have to call Build again, or their bytes would not carry this entry point.
  b.opt.addressOfEntryPoint = b.Section(1).Rva(4);
  return b;
}

TEST(Selectors, IndexesLastEntryAndResourceSections) {
  PeBuilder b = ThreeSections();
  Fixture f(b.Build());
  struct Case {
    uint16_t selector;
    int32_t index;  // -1: selects nothing
  };
  // Small numbers are section indexes from 0. 603 picks the last section, 606 the one with the
  // entry point and 610 the one with the resources; other numbers and indexes past the end pick
  // nothing. 603 and 610 meet in section 2 here, and the name test adds a fourth section that
  // parts them.
  const Case cases[] = {{0, 0},  {1, 1},   {2, 2},   {3, -1},  {13, -1}, {14, -1},
                        {603, 2}, {606, 1}, {610, 2}, {604, -1}, {0xFFFF, -1}};
  for (const Case& c : cases) {
    auto section = recordeval::SelectSection(f.file, c.selector);
    if (c.index < 0) {
      EXPECT_FALSE(section) << "selector " << c.selector;
      continue;
    }
    ASSERT_TRUE(section) << "selector " << c.selector;
    EXPECT_EQ(section->index, c.index) << "selector " << c.selector;
    // The index alone could be right while the header was copied from another section, so the
    // address is compared as well.
    EXPECT_EQ(section->header.VirtualAddress, b.Section(c.index).outVirtualAddress);
  }
}

TEST(Selectors, EntryAndResourceSectionsMayBeMissing) {
  PeBuilder b;
  b.opt.addressOfEntryPoint = 0x10;  // in the headers
  Fixture f(b.Build());
  // A missing target must select nothing. Falling back to the first or last section would apply a
  // record's conditions to the wrong one.
  EXPECT_FALSE(recordeval::SelectSection(f.file, 606));
  EXPECT_FALSE(recordeval::SelectSection(f.file, 610));  // no resource directory
}

TEST(SectionConditions, FieldIdsAndComparisons) {
  PeBuilder b = ThreeSections();
  Fixture f(b.Build());
  // The reference is used only after Build, when the out fields hold what was really written to
  // the file.
  const vxtest::SectionDef& s = b.Section(1);
  struct Case {
    SectionCondition condition;
    bool holds;
  };
  // Each condition reads selector, field id, comparison code, value. Field ids follow the section
  // header from 0, the name, to 9, the characteristics. The failing cases with value 0 are chosen
  // so that a field or section wrongly read as zero would make them hold.
  const Case cases[] = {
      {{1, 1, 1, s.outVirtualSize}, true},
      {{1, 2, 1, s.outVirtualAddress}, true},
      {{1, 3, 1, s.outSizeOfRawData}, true},
      {{1, 4, 1, s.outPointerToRawData}, true},
      {{1, 9, 7, 0x60000020}, true},
      {{1, 9, 7, 0x80000000}, false},
      {{606, 9, 7, 0x60000020}, true},
      {{603, 3, 6, s.outSizeOfRawData}, true},
      {{1, 3, 5, s.outSizeOfRawData - 1}, false},
      {{1, 0, 1, 0}, false},   // the name is no number
      {{1, 10, 1, 0}, false},  // no such field
      {{5, 3, 6, 0}, false},   // no such section
  };
  for (const Case& c : cases)
    EXPECT_EQ(recordeval::SectionConditionHolds(f.file, c.condition), c.holds)
        << "selector " << c.condition.selector << " field " << int(c.condition.fieldId);
}

TEST(NameConditions, WholeEightBytes) {
  PeBuilder b = ThreeSections();
  b.AddSection(".data3").name = {'.', 't', 'e', 'x', 't', 0, 'x', 'y'};  // bytes after the zero
  Fixture f(b.Build());
  struct Case {
    SectionNameCondition condition;
    bool holds;
  };
  // A name is compared over all eight bytes, padded with zeros. ".tex" fails at its fifth byte,
  // and the last section fails as ".text" because of the x and y after its zero, which a string
  // comparison would overlook. Names know only equal (1) and not equal (2), so code 5 fails even
  // on the same name.
  const Case cases[] = {
      {{0, 1, ".text"}, true},  {{0, 1, ".tex"}, false},  {{0, 1, ".text2"}, false},
      {{0, 2, ".data"}, true},  {{0, 2, ".text"}, false}, {{0, 5, ".text"}, false},
      {{606, 1, ".code2"}, true}, {{610, 1, ".rsrc"}, true}, {{603, 1, ".text"}, false},
      {{3, 1, ".text"}, false},
      {{7, 1, ""}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(recordeval::NameConditionHolds(f.file, c.condition), c.holds)
        << "selector " << c.condition.selector << " \"" << c.condition.name << "\"";
}

// Patterns lie at the entry point's file offset plus word 23, or up to
// match0 bytes further.
TEST(Patterns, WindowFromTheEntryPoint) {
  PeBuilder b;
  b.Section(0).data = Bytes(0x400, 0x00);
  Bytes bytes = b.Build();
  // Only a Build tells where the section's raw data lies. The marker is poked in afterwards, and
  // the file has to be built once more to contain it.
  const uint32_t entry = b.Section(0).outPointerToRawData;
  uint8_t marker[] = {'m', 'a', 'r', 'k', 'e', 'r'};
  b.Poke(entry + 0x30 + 7, Bytes(marker, marker + 6));
  Fixture f(b.Build());
  auto pattern = [&](uint32_t match0, uint16_t word23, uint8_t length) {
    ContentPattern p{};
    p.match0 = match0;
    p.word23 = word23;
    // The pattern only points to the marker, so the array must outlive every pattern made here.
    p.bytes = marker;
    p.length = length;
    return p;
  };
  // The marker starts 0x37 bytes after the entry point. Offset 0x37 with no slack hits it, and
  // 0x30 with 7 bytes of slack just reaches it; 6 bytes of slack stop at 0x36, and a start at 0x38
  // is already past it. A pattern of length 0 matches nothing.
  EXPECT_TRUE(recordeval::PatternMatches(f.file, pattern(0, 0x37, 6)));
  EXPECT_TRUE(recordeval::PatternMatches(f.file, pattern(7, 0x30, 6)));
  EXPECT_FALSE(recordeval::PatternMatches(f.file, pattern(6, 0x30, 6)));
  EXPECT_FALSE(recordeval::PatternMatches(f.file, pattern(0, 0x38, 5)));
  EXPECT_FALSE(recordeval::PatternMatches(f.file, pattern(0, 0x37, 0)));
  // A window that runs past the end of the file is cut there.
  EXPECT_FALSE(recordeval::PatternMatches(f.file, pattern(0xFFFFFFFF, 0x38, 6)));
  // Entry offset plus 0xFFFFFFFF does not fit in 32 bits. A sum that wrapped would leave the
  // window too short to reach the marker.
  EXPECT_TRUE(recordeval::PatternMatches(f.file, pattern(0xFFFFFFFF, 0, 6)));
}

// A check that records what the engine handed it.
struct CheckCall {
  int calls = 0;
  // The starting values differ from what the engine passes, 99 against 0 and handle -2 against a
  // real one, so a check that was never called cannot look like a correct call.
  uint32_t arg1 = 99, arg5 = 99, arg17 = 99;
  FileWrapObject* object = nullptr;
  int32_t handle = -2;
  uint32_t size = 0;
  PeImage* image = nullptr;
  uint32_t id = 0;
  char* buffer = nullptr;
  int32_t answer = 1;
  std::string write;
};
// A record's check is a plain function pointer and cannot carry state of its own, so the calls are
// recorded in this global. Each test that uses it resets it first, or counts and answers from an
// earlier test would leak in.
CheckCall lastCall;

int32_t RecordingCheck(uint32_t arg1, FileWrapObject* object, int32_t handle, uint32_t size,
                       uint32_t arg5, uint32_t, uint32_t, PeImage* image, uint32_t,
                       uint32_t id, uint32_t, char* buffer, uint32_t, uint32_t, uint32_t,
                       uint32_t, uint32_t arg17) {
  ++lastCall.calls;
  lastCall.arg1 = arg1;
  lastCall.arg5 = arg5;
  lastCall.arg17 = arg17;
  lastCall.object = object;
  lastCall.handle = handle;
  lastCall.size = size;
  lastCall.image = image;
  lastCall.id = id;
  lastCall.buffer = buffer;
  // Copies the closing zero too, so 48 characters need 49 bytes of buffer. With nothing to write
  // the buffer is left as handed over, and the reported name must then come out empty.
  if (!lastCall.write.empty()) std::memcpy(buffer, lastCall.write.c_str(), lastCall.write.size() + 1);
  return lastCall.answer;
}

// The record keeps the pointer to the conditions, so their array has to outlive it. Everything not
// set here is zero, which leaves the record without section conditions, name conditions or
// patterns. In flags, bit 0 asks for the conditions and bit 1 for the check, so 3 asks for both.
DetectionRecord Record(uint32_t id, const HeaderCondition* header, uint32_t headerCount,
                       uint8_t flags) {
  DetectionRecord r{};
  r.detectionId = id;
  std::strcpy(r.name, "Test.Record");
  r.headerConditions = header;
  r.headerConditionCount = headerCount;
  r.summaryFlags = flags;
  r.check = RecordingCheck;
  return r;
}

TEST(Records, CheckGetsTheEngineArguments) {
  Fixture f(PeBuilder().Build());
  const HeaderCondition i386[] = {{31, 1, 0x14C}};
  DetectionRecord r = Record(4242, i386, 1, 3);
  lastCall = {};
  lastCall.write = std::string(48, 'N');  // the longest name a check may write
  recordeval::RecordOutcome outcome = recordeval::EvaluateRecord(f.file, r);
  ASSERT_EQ(lastCall.calls, 1);
  EXPECT_TRUE(outcome.applies);
  EXPECT_EQ(outcome.verdict, 1);
  EXPECT_EQ(outcome.reported, std::string(48, 'N'));
  EXPECT_EQ(lastCall.object, f.wrapped.object);
  EXPECT_EQ(lastCall.handle, f.wrapped.handle);
  EXPECT_EQ(lastCall.size, static_cast<uint32_t>(f.wrapped.size));
  EXPECT_EQ(lastCall.image, f.file.image());
  EXPECT_EQ(lastCall.id, 4242u);
  EXPECT_NE(lastCall.buffer, nullptr);
  EXPECT_EQ(lastCall.arg1, 0u);
  EXPECT_EQ(lastCall.arg5, 0u);
  EXPECT_EQ(lastCall.arg17, 0u);

  std::vector<DetectionRecord> records(3, r);
  records[1].detectionId = 4243;
  records[2].headerConditions = nullptr;
  records[2].headerConditionCount = 0;
  records[2].summaryFlags = 0;  // not prepared: never evaluated
  // The table points into the vector, which must not grow from here on.
  std::vector<DetectionRecord*> table = {&records[0], &records[1], &records[2]};
  // Only the count and the text are reset; the answer stays 1, so both prepared records are
  // confirmed. They come back in table order, each under its own id.
  lastCall.calls = 0;
  lastCall.write.clear();
  auto found = recordeval::EvaluateRecords(f.file, table.data(), 3);
  EXPECT_EQ(lastCall.calls, 2);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, 4242u);
  EXPECT_EQ(found[1].id, 4243u);
  EXPECT_EQ(found[1].name, "Test.Record");
  EXPECT_EQ(found[1].reported, "");
}

TEST(Records, ConditionsFlagsAndVerdictDecide) {
  Fixture f(PeBuilder().Build());
  // No file has both machine types. The first condition holds and the second fails, which shows
  // that all of them must hold and not just one.
  const HeaderCondition wrongMachine[] = {{31, 1, 0x14C}, {31, 1, 0x8664}};
  lastCall = {};
  // A failing condition keeps the check from being called.
  EXPECT_FALSE(recordeval::EvaluateRecord(f.file, Record(1, wrongMachine, 2, 3)).applies);
  // The count is never reset in this test. It goes 0, 1, 1, 2, and each step shows whether the
  // check was called for the record just evaluated.
  EXPECT_EQ(lastCall.calls, 0);
  // Without flag bit 0 the conditions are not evaluated.
  EXPECT_TRUE(recordeval::EvaluateRecord(f.file, Record(2, wrongMachine, 2, 2)).checked);
  EXPECT_EQ(lastCall.calls, 1);
  // Without flag bit 1 the conditions alone decide; the check is not called.
  const HeaderCondition i386[] = {{31, 1, 0x14C}};
  auto alone = recordeval::EvaluateRecord(f.file, Record(3, i386, 1, 1));
  EXPECT_TRUE(alone.applies);
  EXPECT_FALSE(alone.checked);
  EXPECT_EQ(lastCall.calls, 1);
  // A check answering 0 rejects.
  lastCall.answer = 0;
  // The record needs a name of its own because the table takes its address. The second call
  // counted below proves that the check was asked and that its 0, not a failed condition, kept the
  // record out.
  DetectionRecord rejected = Record(4, i386, 1, 3);
  EXPECT_TRUE(recordeval::EvaluateRecords(f.file, std::vector<DetectionRecord*>{&rejected}.data(), 1).empty());
  EXPECT_EQ(lastCall.calls, 2);
}

TEST(Records, NonPeFilesMeetNoRecord) {
  Bytes notPe = PeBuilder().Build();
  // Only the MZ magic is spoilt. The machine field behind it still reads 0x14C, so the record's
  // condition would hold if the headers were read regardless.
  notPe[0] = 'Z';
  Fixture f(notPe);
  EXPECT_FALSE(f.file.isPe());
  const HeaderCondition none[] = {{31, 1, 0x14C}};
  DetectionRecord r = Record(5, none, 1, 3);
  lastCall = {};
  EXPECT_TRUE(recordeval::EvaluateRecords(f.file, std::vector<DetectionRecord*>{&r}.data(), 1).empty());
  EXPECT_EQ(lastCall.calls, 0);
}

}  // namespace

// ---- The table's own records over fixtures made to meet them ----

const DetectionRecord& TableRecord(uint32_t id) {
  // The comma expression runs the preparation once, on the first call, whatever test comes first.
  // It has to precede the search, as a record whose flags are still 0 is never evaluated.
  static bool prepared = (PrepareDetectionRecords(), true);
  (void)prepared;
  DetectionRecord** table = DetectionRecordArray();
  for (uint32_t i = 0; i < DetectionRecordCount(); ++i)
    if (table[i]->detectionId == id) return *table[i];
  // An unknown id fails the test with a message, where a null result would crash the caller.
  throw std::runtime_error("no record " + std::to_string(id));
}

// 7422's header and last-section conditions, met.
PeBuilder Expiro() {
  PeBuilder b;
  b.opt.checkSum = 0x1234;
  // Two megabytes lie inside the accepted range for the stack: the breakers below show that both 1
  // MB and 4 MB fall outside it.
  b.opt.sizeOfStackReserve = 0x200000;
  b.opt.sizeOfHeapReserve = 0x200000;
  b.AddSection(".data", Bytes(0x30000, 0x11));
  return b;
}

// 10001's twenty header, six section and four name conditions, met.
PeBuilder Ursnif() {
  PeBuilder b;
  b.file.characteristics = 0x103;
  b.opt.majorLinkerVersion = 9;
  b.opt.minorLinkerVersion = 0;
  // The section is filled to the size given as sizeOfCode below, so that the entry point at
  // 0x2D100 has raw data behind it.
  b.Section(0).data = Bytes(0x32000, 0x90);
  b.Section(0).characteristics = vxtest::kScnText;
  b.AddSection(".rdata", Bytes(0x3200, 0x22), vxtest::kScnRdata);
  b.AddSection(".data", Bytes(0x3C00, 0x33));
  b.AddSection(".rsrc", Bytes(0x200, 0x44), vxtest::kScnRdata);
  b.opt.sizeOfCode = 0x32000;
  b.opt.sizeOfInitializedData = 0x10000;
  b.opt.sizeOfUninitializedData = 0;
  // Close to the lower limit, which the breaker at 0x2CFFF steps under.
  b.opt.addressOfEntryPoint = 0x2D100;
  b.opt.baseOfData = 0x34000;
  b.SetDirectory(vxtest::kDirImport, 0x33000, 0x78);
  b.SetDirectory(vxtest::kDirLoadConfig, 0x33100, 0x40);
  b.SetDirectory(vxtest::kDirIat, 0x33200, 0x590);
  return b;
}

TEST(TableRecords, FixturesMeetTheirConditionsAndOneChangeBreaksThem) {
  struct Breaker {
    const char* what;
    // The changes capture nothing, so they convert to plain function pointers and the table can
    // stay constant.
    void (*change)(PeBuilder&);
  };
  struct Case {
    uint32_t id;
    PeBuilder (*make)();
    std::vector<Breaker> breakers;
  };
  // Each breaker changes one property of a fixture that otherwise fits, so a miss points to one
  // condition. Several step just over a limit: sizeOfCode may be 0x33000 and breaks at 0x33001.
  const Case cases[] = {
      {7422, Expiro,
       {{"checksum 0", [](PeBuilder& b) { b.opt.checkSum = 0; }},
        {"native subsystem", [](PeBuilder& b) { b.opt.subsystem = 1; }},
        {"not executable", [](PeBuilder& b) { b.file.characteristics = 0x100; }},
        {"stack reserve 1 MB", [](PeBuilder& b) { b.opt.sizeOfStackReserve = 0x100000; }},
        {"stack reserve 4 MB", [](PeBuilder& b) { b.opt.sizeOfStackReserve = 0x400000; }},
        {"heap reserve 4 MB", [](PeBuilder& b) { b.opt.sizeOfHeapReserve = 0x400000; }},
        {"small last section", [](PeBuilder& b) { b.Section(1).data.resize(0x2F000); }}}},
      {10001, Ursnif,
       {{"five sections", [](PeBuilder& b) { b.AddSection(".reloc", Bytes(0x10)); }},
        {"linker 9.1", [](PeBuilder& b) { b.opt.minorLinkerVersion = 1; }},
        {"code above 0x33000", [](PeBuilder& b) { b.opt.sizeOfCode = 0x33001; }},
        {"entry below 0x2D000", [](PeBuilder& b) { b.opt.addressOfEntryPoint = 0x2CFFF; }},
        {"data base above 0x35000", [](PeBuilder& b) { b.opt.baseOfData = 0x35001; }},
        {"an export directory", [](PeBuilder& b) { b.SetDirectory(vxtest::kDirExport, 0x33300, 1); }},
        {"a certificate table", [](PeBuilder& b) { b.SetDirectory(vxtest::kDirSecurity, 0x400, 8); }},
        {"import size 0x79", [](PeBuilder& b) { b.SetDirectory(vxtest::kDirImport, 0x33000, 0x79); }},
        {".rdata too small", [](PeBuilder& b) { b.Section(1).data.resize(0x2E00); }},
        {"section 3 named .rsrc2", [](PeBuilder& b) { b.Section(3).name = vxtest::SectionName(".rsrc2"); }}}},
  };
  for (const Case& c : cases) {
    const DetectionRecord& record = TableRecord(c.id);
    {
      // The unchanged fixture must apply first. If it did not, every breaker below would pass
      // without testing anything. The verdict is not looked at, only that the record's check was
      // reached.
      Fixture f(c.make().Build());
      recordeval::RecordOutcome outcome = recordeval::EvaluateRecord(f.file, record);
      EXPECT_TRUE(outcome.applies) << c.id;
      EXPECT_TRUE(outcome.checked) << c.id;
    }
    for (const Breaker& breaker : c.breakers) {
      // A fresh fixture for each breaker keeps the changes from adding up.
      PeBuilder b = c.make();
      breaker.change(b);
      Fixture f(b.Build());
      EXPECT_FALSE(recordeval::EvaluateRecord(f.file, record).applies) << c.id << ": " << breaker.what;
    }
  }
}

// 10124 takes files without a certificate table and with at least 2 KB
// appended; 6648 and 6649 files with a table.
TEST(TableRecords, CertificateRecordsSplitByTheTable) {
  struct Case {
    const char* what;
    uint32_t overlay;
    bool table;
    bool certificateRecords, codeSigningRecord;
  };
  // The first case also has 0x1000 bytes appended, more than the 2 KB that 10124 asks for, so the
  // table alone keeps that record out. 0x800 and 0x7FF lie on either side of the size limit.
  const Case cases[] = {
      {"table", 0x1000, true, true, false},
      {"2 KB appended", 0x800, false, false, true},
      {"2 KB less one appended", 0x7FF, false, false, false},
      {"nothing appended", 0, false, false, false},
  };
  for (const Case& c : cases) {
    PeBuilder b;
    b.overlay = Bytes(c.overlay, 0x20);
    b.Build();
    // A certificate table is given by file offset, not by address, and points at the appended
    // data. Its offset is known only from the Build above, and the file is built again to include
    // the entry.
    if (c.table) b.SetDirectory(vxtest::kDirSecurity, b.layout.overlayOffset, c.overlay);
    Fixture f(b.Build());
    // Only the conditions: the checks read the index, which is not loaded here.
    auto meets = [&](uint32_t id) {
      const DetectionRecord& r = TableRecord(id);
      // Walks the header conditions directly, because EvaluateRecord would go on to call the
      // check.
      for (uint32_t i = 0; i < r.headerConditionCount; ++i)
        if (!recordeval::HeaderConditionHolds(f.file, r.headerConditions[i])) return false;
      return true;
    };
    EXPECT_EQ(meets(6648), c.certificateRecords) << c.what;
    EXPECT_EQ(meets(6649), c.certificateRecords) << c.what;
    EXPECT_EQ(meets(10124), c.codeSigningRecord) << c.what;
  }
}
