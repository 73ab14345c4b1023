// The CLR header, the metadata root summary and the managed flag.
#include <gtest/gtest.h>

#include "tests/pemodel/model_fixture.h"

namespace vxtest {
namespace {

// Builds images with a CLR directory, varies the header, the metadata root and its version string,
// and compares the model's answers. The accessors form a chain: directory 14 leads to the CLR
// header, the header to the root, and the managed flag needs a root that was read and carries the
// right signature. Each case gets a fresh Model, because a piece is tried once and its result
// kept. The builder's out fields are read only after a build has placed the parts.
TEST(Clr, AManagedImage) {
  PeBuilder b;
  ClrDef& clr = b.AddClr(0);
  clr.root.flags = 0x0102;
  clr.root.streams = 5;
  Model m(b);
  EXPECT_EQ(ClrHeaderOffset(m.get()), static_cast<int32_t>(clr.outHeaderFileOffset));
  ClrHeader header;
  ASSERT_EQ(GetClrHeader(m.get(), &header), 1);
  EXPECT_EQ(header.bytes[0], 72);
  EXPECT_EQ(MetadataRootOffset(m.get()), static_cast<int32_t>(clr.outRootFileOffset));
  MetadataRootSummary root;
  ASSERT_EQ(GetMetadataRoot(m.get(), &root), 1);
  EXPECT_EQ(root.signature, kMetadataSignature);
  EXPECT_EQ(root.majorVersion, 1);
  EXPECT_EQ(root.versionLength, 12u);
  EXPECT_STREQ(root.version, "v4.0.30319");
  EXPECT_EQ(root.flags, 0x0102);
  EXPECT_EQ(root.streamCount, 5);
  EXPECT_EQ(IsManagedImage(m.get()), 1);
}

TEST(Clr, NullOutputsFailBeforeAnyFlagIsTouched) {
  PeBuilder b;
  b.AddClr(0);
  Model m(b);
  EXPECT_EQ(GetClrHeader(m.get(), nullptr), 0);
  EXPECT_EQ(GetMetadataRoot(m.get(), nullptr), 0);
  // The null check comes before the attempted bit is set. A bit set here without its success bit
  // would count as a cached failure and make the managed check below answer 0.
  EXPECT_EQ(m->attempted4, 0u);
  EXPECT_EQ(IsManagedImage(m.get()), 1);
}

TEST(Clr, NativeImagesAreNotManaged) {
  {
    PeBuilder b;  // no directory 14
    Model m(b);
    EXPECT_EQ(ClrHeaderOffset(m.get()), -1);
    EXPECT_EQ(IsManagedImage(m.get()), 0);
  }
  {
    // Directory 14 leaves 71 bytes before the end of the file.
    PeBuilder b;
    // This first build only supplies the file size and the section's placement, which the
    // directory needs.
    const Bytes plain = b.Build();
    const SectionDef& text = b.Section(0);
    // Turns file offset size - 71 into an RVA, the reverse of OffsetIn. The header needs 72 bytes,
    // one more than remain.
    b.SetDirectory(kDirClr, static_cast<uint32_t>(plain.size() - 71 - text.outPointerToRawData +
                                                  text.outVirtualAddress),
                   72);
    Model m(b);
    EXPECT_EQ(ClrHeaderOffset(m.get()), -1);
    EXPECT_EQ(IsManagedImage(m.get()), 0);
  }
  {
    PeBuilder b;
    b.AddClr(0).metadataRva = 0x00F00000;  // the root maps nowhere
    Model m(b);
    EXPECT_NE(ClrHeaderOffset(m.get()), -1);
    EXPECT_EQ(MetadataRootOffset(m.get()), -1);
    EXPECT_EQ(IsManagedImage(m.get()), 0);
  }
  {
    PeBuilder b;
    // Reading the root does not judge its signature: the call succeeds and hands the value back,
    // and only the managed check compares it.
    b.AddClr(0).root.signature = 0x424A5343;
    Model m(b);
    MetadataRootSummary root;
    EXPECT_EQ(GetMetadataRoot(m.get(), &root), 1);
    EXPECT_EQ(root.signature, 0x424A5343u);
    EXPECT_EQ(IsManagedImage(m.get()), 0);
  }
}

TEST(Clr, ALongVersionIsReadInPartAndTheFlagsComeFromBehindItsFullLength) {
  // The summary keeps 19 characters, so 20 is the shortest length here that already loses one. At
  // 3000 the flags are found only if the reader steps over the stored length, not over the part it
  // copied.
  for (size_t length : {20u, 1023u, 1024u, 1100u, 3000u}) {
    PeBuilder b;
    ClrDef& clr = b.AddClr(0);
    clr.root.version.clear();
    for (size_t i = 0; i < length; ++i) clr.root.version.push_back('a' + i % 26);
    clr.root.flags = 0xBEEF;
    clr.root.streams = 3;
    Model m(b);
    MetadataRootSummary root;
    ASSERT_EQ(GetMetadataRoot(m.get(), &root), 1) << length;
    EXPECT_STREQ(root.version, "abcdefghijklmnopqrs");  // 19 bytes
    EXPECT_EQ(root.versionLength, length);
    EXPECT_EQ(root.flags, 0xBEEF) << length;
    EXPECT_EQ(root.streamCount, 3);
  }
}

// A stored version length of 0 asks the cache for no bytes, which it refuses:
// the root fails, and a "BSJB" root without a version string is not managed.
// A length of 1 reads its one byte and goes on.
TEST(Clr, AnEmptyVersionFailsTheRoot) {
  for (const char* version : {"", "v"}) {
    PeBuilder b;
    ClrDef& clr = b.AddClr(0);
    clr.root.version = ToBytes(version);
    clr.root.streams = 2;
    Model m(b);
    const bool empty = *version == 0;
    MetadataRootSummary root;
    EXPECT_EQ(GetMetadataRoot(m.get(), &root), empty ? 0 : 1) << version;
    EXPECT_EQ(IsManagedImage(m.get()), empty ? 0 : 1) << version;
    if (!empty) {
      EXPECT_STREQ(root.version, "v");
      EXPECT_EQ(root.streamCount, 2);
    }
    // The root's offset comes from the CLR header, so it still answers when the root itself fails.
    EXPECT_NE(MetadataRootOffset(m.get()), -1) << version;
  }
}

TEST(Clr, StoredLengthsThatLeaveTheFileFailForGood) {
  PeBuilder probe;
  probe.AddClr(0).root.trailing = Bytes(2000, 0);
  const Bytes plain = probe.Build();
  struct {
    const char* what;
    uint32_t length;
  } cases[] = {
      {"to the end of the file", 0},  // the length is the bytes left behind it
      {"near 2^31", 0x7FFFFFF0},
      {"at 2^31", 0x80000000},
      {"a wrap back into the file", 0xFFFFFFF0},
      {"all bits", 0xFFFFFFFF},
  };
  for (auto& c : cases) {
    PeBuilder b;
    ClrDef& clr = b.AddClr(0);
    clr.root.trailing = Bytes(2000, 0);
    const Bytes file = b.Build();
    // The version string follows 16 bytes of fixed fields: signature, two version numbers, a
    // reserved word and the length.
    const uint32_t versionAt = clr.outRootFileOffset + 16;
    // For the 0 case the string ends exactly at the end of the file, leaving nothing for the flags
    // and stream count. With 0xFFFFFFF0, a 32-bit sum of versionAt and the length wraps to
    // versionAt - 16, the start of the root, which lies inside the file.
    clr.root.versionLength = c.length ? c.length : static_cast<uint32_t>(file.size()) - versionAt;
    Model m(b);
    // Overriding the stored length must not move anything, or versionAt from the earlier build
    // would no longer hold.
    ASSERT_EQ(m.file.size(), static_cast<int32_t>(plain.size()));
    MetadataRootSummary summary;
    EXPECT_EQ(GetMetadataRoot(m.get(), &summary), 0) << c.what;
    // Taken after the failure, so the managed check has to answer from the cached result without
    // another read.
    const int reads = m.file.reads;
    EXPECT_EQ(IsManagedImage(m.get()), 0) << c.what;
    EXPECT_EQ(m.file.reads, reads);
    EXPECT_NE(MetadataRootOffset(m.get()), -1);
  }
}

}  // namespace
}  // namespace vxtest
