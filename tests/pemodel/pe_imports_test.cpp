// The three import layers: descriptors, DLL records, function lists.
#include <gtest/gtest.h>

#include <string>

#include "tests/pemodel/model_fixture.h"

namespace vxtest {
namespace {

// strnlen stops at kImportNameSize, so a field filled to its last byte without a terminator is
// still read inside its bounds.
std::string Name(const char* field) { return std::string(field, strnlen(field, kImportNameSize)); }

// Fields of the packed DLL record, read by value (a reference to them would be
// misaligned).
int32_t StoredCount(PeImage* image, int32_t dll) { return image->importDlls[dll].functionCount; }
// Hands out the model's own pointer, not a copy of the records. It is null for a list that loaded
// with no entries, which is what the empty-list test looks for.
const ImportFunctionRecord* Functions(PeImage* image, int32_t dll) {
  return image->importDlls[dll].functions;
}

TEST(Imports, NamesOrdinalsAndBothThunkTables) {
  PeBuilder b;
  ImportTable& t = b.AddImportSection();
  t.Add("KERNEL32.dll").ByName("ExitProcess", 0x11A).ByName("GetProcAddress", 7).ByOrdinal(0x10);
  t.Add("user32.dll").ByName("MessageBoxA", 3);
  Model m(b);
  const SectionDef& idata = b.Section(1);
  ASSERT_EQ(ImportDescriptorCount(m.get()), 2);
  ImportDllName dll;
  ImportDescriptor descriptor;
  ASSERT_EQ(GetImportDll(m.get(), 0, &dll, &descriptor), 1);
  EXPECT_EQ(Name(dll.name), "KERNEL32.dll");
  EXPECT_EQ(dll.index, 0);
  EXPECT_EQ(dll.nameRva, t.dlls[0].outNameRva);
  EXPECT_EQ(dll.nameOffset, OffsetIn(idata, t.dlls[0].outNameRva));
  EXPECT_EQ(descriptor.FirstThunk, t.dlls[0].outAddressRva);
  ASSERT_EQ(ImportFunctionCount(m.get(), 0), 3);
  ASSERT_EQ(ImportFunctionCount(m.get(), 1), 1);

  ImportFunctionRecord f;
  ImportDllName owner;
  // The function index comes before the DLL index: 1, 0 asks for the second function of the first
  // DLL, and the owner comes back with it. The last two outputs may be null.
  ASSERT_EQ(GetImportFunction(m.get(), 1, 0, &f, &owner, nullptr), 1);
  EXPECT_EQ(Name(f.name), "GetProcAddress");
  EXPECT_EQ(f.hint, 7);
  EXPECT_EQ(f.index, 1);
  // A PE32 thunk is 4 bytes, so entry 1 lies 4 bytes into each table. The lookup table and the
  // address table hold the same value in the file, hence iatValue equals thunkValue below.
  EXPECT_EQ(f.thunkOffset, OffsetIn(idata, t.dlls[0].outLookupRva) + 4);
  EXPECT_EQ(f.iatOffset, OffsetIn(idata, t.dlls[0].outAddressRva) + 4);
  EXPECT_EQ(f.iatValue, f.thunkValue);
  EXPECT_EQ(f.hintNameOffset, OffsetIn(idata, f.thunkValue));
  EXPECT_EQ(Name(owner.name), "KERNEL32.dll");

  ASSERT_EQ(GetImportFunction(m.get(), 2, 0, &f, nullptr, nullptr), 1);
  // An import by ordinal has no hint/name entry, so the thunk itself becomes the name, as 8 hex
  // digits: the ordinal flag 0x80000000 with ordinal 0x10 gives "80000010". The entry's offset is
  // then -1 and its hint 0.
  EXPECT_EQ(Name(f.name), "80000010");
  EXPECT_EQ(f.thunkValue, 0x80000010u);
  EXPECT_EQ(f.hintNameOffset, -1);
  EXPECT_EQ(f.hint, 0);

  // Function 3 is one past the three of KERNEL32.dll and DLL 2 one past the two in the table. Bad
  // indexes and a missing output record are answered with 0.
  EXPECT_EQ(GetImportFunction(m.get(), 3, 0, &f, nullptr, nullptr), 0);
  EXPECT_EQ(GetImportFunction(m.get(), -1, 0, &f, nullptr, nullptr), 0);
  EXPECT_EQ(GetImportFunction(m.get(), 0, 2, &f, nullptr, nullptr), 0);
  EXPECT_EQ(GetImportFunction(m.get(), 0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(GetImportDll(m.get(), 2, &dll, nullptr), 0);
  EXPECT_EQ(GetImportDll(m.get(), -1, &dll, nullptr), 0);
}

TEST(Imports, OrdinalTextOfA64BitThunkIsBlankPadded) {
  PeBuilder b = PeBuilder::Pe32Plus();
  ImportTable& t = b.AddImportSection();
  t.Add("ws2_32.dll").ByOrdinal(0x10).ByName("connect", 4);
  // The second argument is the image width, 2 for PE32+. It has to match the builder, since thunks
  // are 8 bytes there instead of 4.
  Model m(b, 2);
  ImportFunctionRecord f;
  ASSERT_EQ(GetImportFunction(m.get(), 0, 0, &f, nullptr, nullptr), 1);
  // The text fills 16 columns, and only the low half of the thunk shows: 0x10 becomes 14 blanks
  // and "10". The ordinal flag, bit 63, appears in neither the text nor thunkValue.
  EXPECT_EQ(Name(f.name), std::string(14, ' ') + "10");
  EXPECT_EQ(f.thunkValue, 0x10u);  // the low 32 bits of the thunk
  ASSERT_EQ(GetImportFunction(m.get(), 1, 0, &f, nullptr, nullptr), 1);
  EXPECT_EQ(Name(f.name), "connect");
  EXPECT_EQ(f.iatOffset, OffsetIn(b.Section(1), t.dlls[0].outAddressRva) + 8);
}

TEST(Imports, NamesAreCutTo29Bytes) {
  // 28 and 29 bytes fit whole, 30 and 60 are cut. The suffix counts too: a DLL name of 30 is 26
  // times 'd' plus ".dll" and comes back ending in ".dl".
  for (size_t length : {28u, 29u, 30u, 60u}) {
    const std::string dllName = std::string(length - 4, 'd') + ".dll";
    const std::string function(length, 'f');
    PeBuilder b;
    b.AddImportSection().Add(dllName).ByName(function);
    Model m(b);
    ImportDllName dll;
    ASSERT_EQ(GetImportDll(m.get(), 0, &dll, nullptr), 1);
    EXPECT_EQ(Name(dll.name), dllName.substr(0, 29));
    // The rest of the field after the name must be zero, so no stale bytes reach a caller who
    // copies the whole field.
    for (size_t i = strnlen(dll.name, kImportNameSize); i < kImportNameSize; ++i) {
      EXPECT_EQ(dll.name[i], 0);
    }
    ImportFunctionRecord f;
    ASSERT_EQ(GetImportFunction(m.get(), 0, 0, &f, nullptr, nullptr), 1);
    EXPECT_EQ(Name(f.name), function.substr(0, 29));
  }
}

TEST(Imports, OnlyTheFirst100DescriptorsAndThunksCount) {
  // With exactly 100 entries the terminator would be the 101st, so the walk must stop by its limit
  // without having seen one. With 101 the last entry is dropped and the answers stay the same.
  for (int extra : {0, 1}) {
    PeBuilder b;
    ImportTable& t = b.AddImportSection();
    for (int i = 0; i < 100 + extra; ++i) t.Add("d" + std::to_string(i) + ".dll").ByName("f");
    ImportDll& big = t.dlls[0];
    // The first DLL already holds "f" at index 0, so counting from 1 keeps each name in step with
    // its index: "f99" is entry 99, the last one kept.
    for (int i = 1; i < 100 + extra; ++i) big.ByName("f" + std::to_string(i));
    Model m(b);
    EXPECT_EQ(ImportDescriptorCount(m.get()), 100);
    EXPECT_EQ(ImportFunctionCount(m.get(), 0), 100);
    ImportFunctionRecord f;
    ASSERT_EQ(GetImportFunction(m.get(), 99, 0, &f, nullptr, nullptr), 1);
    EXPECT_EQ(Name(f.name), "f99");
    ImportDllName dll;
    ASSERT_EQ(GetImportDll(m.get(), 99, &dll, nullptr), 1);
    EXPECT_EQ(Name(dll.name), "d99.dll");
  }
  // With 99 the terminator is found and ends the list.
  PeBuilder b;
  ImportTable& t = b.AddImportSection();
  for (int i = 0; i < 99; ++i) t.Add("d" + std::to_string(i) + ".dll").ByName("f");
  Model m(b);
  EXPECT_EQ(ImportDescriptorCount(m.get()), 99);
}

TEST(Imports, WithoutALookupTableTheAddressTableIsWalked) {
  PeBuilder b;
  ImportTable& t = b.AddImportSection();
  ImportDll& d = t.Add("a.dll").ByName("One").ByName("Two");
  d.originalFirstThunk = false;
  Model m(b);
  ImportFunctionRecord f;
  ASSERT_EQ(GetImportFunction(m.get(), 1, 0, &f, nullptr, nullptr), 1);
  EXPECT_EQ(Name(f.name), "Two");
  // With no lookup table, thunkOffset points into the address table, so both offsets name the same
  // 4-byte entry.
  EXPECT_EQ(f.thunkOffset, OffsetIn(b.Section(1), d.outAddressRva) + 4);
  EXPECT_EQ(f.iatOffset, f.thunkOffset);
}

TEST(Imports, AnUnmappedAddressTableGivesTheWalkedThunkAndAShortOneGivesNone) {
  {
    PeBuilder b;
    ImportDll& d = b.AddImportSection().Add("a.dll").ByName("One");
    d.rawFirstThunk = 0x00F00000;  // maps nowhere
    Model m(b);
    ImportFunctionRecord f;
    ASSERT_EQ(GetImportFunction(m.get(), 0, 0, &f, nullptr, nullptr), 1);
    EXPECT_EQ(f.iatOffset, f.thunkOffset);
    EXPECT_EQ(f.iatValue, f.thunkValue);
  }
  {
    // FirstThunk maps to the last two bytes of the file: the IAT entry is
    // short, the walked lookup table is fine.
    PeBuilder b;
    ImportDll& d = b.AddImportSection().Add("a.dll").ByName("One");
    // A first build fills in the out fields and the file size, from which the bad address is
    // worked out. The model below builds again with that address in place.
    const Bytes plain = b.Build();
    const SectionDef& idata = b.Section(1);
    // Turns a file offset into an RVA: offset minus the section's raw pointer plus its virtual
    // address. With a file of 0x600 bytes, raw data at 0x400 and the section at 0x2000, offset
    // 0x5FE would become 0x21FE.
    d.rawFirstThunk = static_cast<uint32_t>(plain.size() - 2 - idata.outPointerToRawData +
                                            idata.outVirtualAddress);
    Model m(b);
    ImportFunctionRecord f;
    ASSERT_EQ(GetImportFunction(m.get(), 0, 0, &f, nullptr, nullptr), 1);
    // Unlike the unmapped table above, a table that maps but cannot be read in full does not fall
    // back to the walked thunk. It gives -1 and all ones, and the function itself still loads.
    EXPECT_EQ(f.iatOffset, -1);
    EXPECT_EQ(f.iatValue, 0xFFFFFFFFu);
    EXPECT_EQ(Name(f.name), "One");
  }
}

// A hint/name entry read at the end of the file: 3 bytes are too few, 4 (the
// hint and two bytes of name) are enough.
TEST(Imports, AHintNameEntryNeedsFourBytes) {
  for (uint32_t left : {3u, 4u}) {
    PeBuilder b;
    ImportDll& d = b.AddImportSection().Add("a.dll").ByName("One");
    const Bytes plain = b.Build();
    const SectionDef& idata = b.Section(1);
    const uint32_t at = static_cast<uint32_t>(plain.size()) - left;
    d.functions[0].rawThunk = at - idata.outPointerToRawData + idata.outVirtualAddress;
    Model m(b);
    // The changed thunk must not alter the file's length, or the entry would no longer start
    // exactly 3 or 4 bytes before the end.
    ASSERT_EQ(m.file.size(), static_cast<int32_t>(plain.size()));
    ImportFunctionRecord f;
    EXPECT_EQ(GetImportFunction(m.get(), 0, 0, &f, nullptr, nullptr), left == 4 ? 1 : 0) << left;
    if (left == 4) {
      EXPECT_EQ(f.hintNameOffset, static_cast<int32_t>(at));
      EXPECT_EQ(f.hint, GetU16(m.file.bytes(), at));
    }
  }
}

TEST(Imports, AnEmptyThunkListAnswers0FirstAnd1After) {
  PeBuilder b;
  b.AddImportSection().Add("empty.dll");
  Model m(b);
  // The first call finds no thunks and answers 0, but the list now counts as loaded, so the second
  // answers 1. A 0 from the first call therefore does not prove a failure; the count and the null
  // array tell the rest.
  EXPECT_EQ(LoadImportFunctions(m.get(), 0), 0);
  EXPECT_EQ(LoadImportFunctions(m.get(), 0), 1);
  EXPECT_EQ(ImportFunctionCount(m.get(), 0), 0);
  EXPECT_EQ(Functions(m.get(), 0), nullptr);
  ImportFunctionRecord f;
  EXPECT_EQ(GetImportFunction(m.get(), 0, 0, &f, nullptr, nullptr), 0);
}

TEST(Imports, AListThatFailedBeforeItsCountIsTriedAgain) {
  PeBuilder b;
  b.AddImportSection().Add("a.dll").ByName("One").ByName("Two");
  Model m(b);
  // Loading the DLL layer first uses up its allocations, so the failure armed next hits the
  // function layer.
  ASSERT_EQ(LoadImportDlls(m.get()), 1);
  ZvTestFailAllocation(1);  // the function array
  EXPECT_EQ(LoadImportFunctions(m.get(), 0), 0);
  ZvTestFailAllocation(0);
  // -1 means not loaded yet, while 0 would mean loaded and empty. Because the failed call leaves
  // -1, the next call tries again and finds both functions.
  EXPECT_EQ(StoredCount(m.get(), 0), -1);
  EXPECT_EQ(LoadImportFunctions(m.get(), 0), 1);
  EXPECT_EQ(ImportFunctionCount(m.get(), 0), 2);
}

TEST(Imports, OneUnmappedDllNameFailsTheWholeDllLayer) {
  PeBuilder b;
  ImportTable& t = b.AddImportSection();
  t.Add("good.dll").ByName("One");
  t.Add("bad.dll").ByName("Two").rawName = 0x00F00000;
  Model m(b);
  EXPECT_EQ(ImportDescriptorCount(m.get()), 2);
  EXPECT_EQ(LoadImportDlls(m.get()), 0);
  EXPECT_EQ(m->importDlls, nullptr);
  ImportDllName dll;
  // Index 0 is good.dll, whose own name is fine, yet it cannot be had either: the layer keeps all
  // of its records or none.
  EXPECT_EQ(GetImportDll(m.get(), 0, &dll, nullptr), 0);
  EXPECT_EQ(ImportFunctionCount(m.get(), 0), 0);
  // An unchanged read counter shows that the failure is remembered and the second call answers
  // without going back to the file.
  const int reads = m.file.reads;
  EXPECT_EQ(LoadImportDlls(m.get()), 0);
  EXPECT_EQ(m.file.reads, reads);
}

TEST(Imports, NoDirectoryOrAnEmptyOne) {
  {
    PeBuilder b;
    Model m(b);
    EXPECT_EQ(LoadImportDescriptors(m.get()), 0);
    EXPECT_EQ(ImportDescriptorCount(m.get()), 0);
    EXPECT_EQ(LoadImportDlls(m.get()), 0);
  }
  {
    PeBuilder b;
    b.AddImportSection();  // the terminator only
    Model m(b);
    // A directory holding just the terminator loads, with count 0 and no array, whereas a missing
    // directory answers 0. The DLL layer answers 0 in both cases.
    EXPECT_EQ(LoadImportDescriptors(m.get()), 1);
    EXPECT_EQ(ImportDescriptorCount(m.get()), 0);
    EXPECT_EQ(m->importDescriptors, nullptr);
    EXPECT_EQ(LoadImportDlls(m.get()), 0);
  }
  {
    // A descriptor with both thunk RVAs 0 ends the list as the terminator does.
    PeBuilder b;
    ImportTable& t = b.AddImportSection();
    t.Add("a.dll").ByName("One");
    ImportDll& stop = t.Add("b.dll").ByName("Two");
    // The raw fields replace the RVAs the builder would write. b.dll stops the walk, so c.dll
    // behind it is not counted and 1 is left.
    stop.rawOriginalFirstThunk = 0;
    stop.rawFirstThunk = 0;
    t.Add("c.dll").ByName("Three");
    Model m(b);
    EXPECT_EQ(ImportDescriptorCount(m.get()), 1);
  }
}

// Malformed import data: each variant fails its layer, for good, without a
// leak (the fixture checks the allocation count) and inside the buffers.
struct BadCase {
  // Both the key that picks the damage in BadImports and the text of a failed check. It must match
  // a branch there letter for letter, or the image stays valid.
  const char* what;
  int descriptors;  // expected ImportDescriptorCount
  int dlls;         // expected LoadImportDlls
  int functions;    // expected LoadImportFunctions(0), first call
};

class BadImportsTest : public testing::TestWithParam<BadCase> {};

// Starts from a valid image with one DLL and two functions, builds it once to learn the layout,
// then spoils one thing by name. The caller's own build writes the damage out.
PeBuilder BadImports(const std::string& what) {
  PeBuilder b;
  ImportTable& t = b.AddImportSection();
  ImportDll& d = t.Add("a.dll").ByName("One").ByName("Two");
  const Bytes plain = b.Build();
  const uint32_t beyond = static_cast<uint32_t>(plain.size());  // RVA = offset in the headers
  const SectionDef& idata = b.Section(1);
  // The RVA of the file's last two bytes, which lie in the import section.
  const uint32_t nearEnd =
      static_cast<uint32_t>(plain.size() - 2 - idata.outPointerToRawData + idata.outVirtualAddress);
  if (what == "directory beyond the file") {
    b.SetDirectory(kDirImport, idata.outVirtualAddress + 0x10000, 40);
    // The larger virtual size makes the section cover the far RVA. It then maps to an offset past
    // the end of the file, so the read fails rather than the mapping.
    b.Section(1).virtualSize = 0x20000;
  } else if (what == "descriptor cut by the end") {
    b.SetDirectory(kDirImport, nearEnd, 40);
  } else if (what == "lookup table beyond the file") {
    d.rawOriginalFirstThunk = idata.outVirtualAddress + 0x10000;
    b.Section(1).virtualSize = 0x20000;
  } else if (what == "lookup table cut by the end") {
    d.rawOriginalFirstThunk = nearEnd;
  } else if (what == "lookup table unmapped") {
    d.rawOriginalFirstThunk = 0x00F00000;
  } else if (what == "hint/name unmapped") {
    // Only the second function is damaged, but the whole list is expected to fail, the good first
    // one included.
    d.functions[1].rawThunk = 0x00F00000;
  } else if (what == "hint/name at the end") {
    d.functions[1].rawThunk = nearEnd;  // 2 of the 4 bytes it needs
  } else if (what == "name beyond the file") {
    d.rawName = beyond + 0x100 - idata.outPointerToRawData + idata.outVirtualAddress;
    b.Section(1).virtualSize = 0x20000;
  }
  return b;
}

TEST_P(BadImportsTest, FailsItsLayerForGood) {
  const BadCase& c = GetParam();
  PeBuilder b = BadImports(c.what);
  Model m(b);
  EXPECT_EQ(ImportDescriptorCount(m.get()), c.descriptors) << c.what;
  EXPECT_EQ(LoadImportDlls(m.get()), c.dlls) << c.what;
  EXPECT_EQ(LoadImportFunctions(m.get(), 0), c.functions) << c.what;
  const int reads = m.file.reads;
  EXPECT_EQ(LoadImportDlls(m.get()), c.dlls);
  // A function list that failed keeps -1 and may be read again, so the read counter is checked
  // only where the DLL layer failed.
  if (c.dlls == 1 && c.functions == 0) {
    EXPECT_EQ(StoredCount(m.get(), 0), -1) << c.what;
  }
  if (c.dlls == 0) {
    EXPECT_EQ(m.file.reads, reads);
  }
  EXPECT_EQ(ImportFunctionCount(m.get(), 0), c.functions == 1 ? 2 : 0);
}

// The numbers follow the layers in order, and once one is 0 those after it are 0 as well. Cases
// are named by index because test names may not hold the blanks and slashes of the texts.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadImportsTest,
    testing::Values(BadCase{"directory beyond the file", 0, 0, 0},
                    BadCase{"descriptor cut by the end", 0, 0, 0},
                    BadCase{"lookup table beyond the file", 1, 1, 0},
                    BadCase{"lookup table cut by the end", 1, 1, 0},
                    BadCase{"lookup table unmapped", 1, 1, 0},
                    BadCase{"hint/name unmapped", 1, 1, 0},
                    BadCase{"hint/name at the end", 1, 1, 0},
                    BadCase{"name beyond the file", 1, 0, 0}),
    [](const testing::TestParamInfo<BadCase>& info) { return "case" + std::to_string(info.index); });

TEST(Imports, EveryFailedAllocationLeavesNothingBehind) {
  PeBuilder b;
  ImportTable& t = b.AddImportSection();
  t.Add("a.dll").ByName("One");
  t.Add("b.dll").ByName("Two");
  const Bytes file = b.Build();
  // Each round takes a fresh model over the same bytes and fails a later allocation, moving the
  // failure step by step through the layers. If a load needs fewer than nth allocations, nothing
  // fails in that round.
  for (int nth = 1; nth <= 8; ++nth) {
    Model m(file);
    ASSERT_EQ(ImageSectionCount(m.get()), 2);  // block 0 is in
    ZvTestFailAllocation(nth);
    for (int d = 0; d < 2; ++d) (void)ImportFunctionCount(m.get(), d);
    ZvTestFailAllocation(0);
    // Whatever failed, nothing that succeeded is wrong.
    ImportDllName dll;
    // Either answer is accepted, since the failure may have hit the DLL layer or another one. What
    // is checked is that a record handed out is complete.
    if (GetImportDll(m.get(), 1, &dll, nullptr)) {
      EXPECT_EQ(Name(dll.name), "b.dll");
    }
  }
}

}  // namespace
}  // namespace vxtest
