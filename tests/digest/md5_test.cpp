// The module's MD5 against the RFC 1321 test suite and against OpenSSL on
// random buffers of every length from 0 to 4 KiB, one-shot and streamed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "records/md5.h"
#include "tests/digest/reference_md5.h"

namespace {

using vxtest::Digest;
using vxtest::HexOf;
using vxtest::ReferenceMd5;

// The length is narrowed to 32 bits for Md5, so a buffer passed here must be shorter than 4 GiB.
Digest OneShot(const uint8_t* data, size_t length) {
  Digest out{};
  Md5(data, static_cast<uint32_t>(length), out.data());
  return out;
}

// Streams the buffer in pieces whose lengths are drawn from pieceLength.
template <typename Draw>
Digest Streamed(const std::vector<uint8_t>& data, Draw pieceLength) {
  // With an empty buffer the loop below never runs, so Md5Final follows Md5Init directly and must
  // still give the empty digest.
  Md5Context context;
  Md5Init(&context);
  size_t done = 0;
  while (done < data.size()) {
    // The draw must not be 0, or done would stop advancing and the loop would never end. The last
    // piece is cut to what remains: 200 bytes with draws of 130 and 100 go in as 130 and 70.
    size_t piece = std::min(data.size() - done, static_cast<size_t>(pieceLength()));
    Md5Update(&context, data.data() + done, static_cast<uint32_t>(piece));
    done += piece;
  }
  Digest out{};
  Md5Final(&context, out.data());
  return out;
}

TEST(Md5, Rfc1321TestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : suite) {
    std::string text = c.text;
    EXPECT_EQ(HexOf(OneShot(reinterpret_cast<const uint8_t*>(text.data()), text.size())), c.digest)
        << '"' << text << '"';
  }
}

TEST(Md5, MatchesOpenSslOnEveryLengthUpTo4KiB) {
  // The fixed seed keeps the data the same on each run. The same generator then draws the piece
  // lengths, so the splits differ from one length to the next.
  std::mt19937 random(20261222);
  std::vector<uint8_t> data(4096 + 1);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  for (size_t length = 0; length <= 4096; ++length) {
    // A fresh copy holds exactly length bytes, so a read past the end leaves the vector instead of
    // quietly hitting more of the random data.
    std::vector<uint8_t> buffer(data.begin(), data.begin() + length);
    const Digest expected = ReferenceMd5(buffer.data(), buffer.size());
    ASSERT_EQ(OneShot(buffer.data(), length), expected) << "one-shot, length " << length;
    // Pieces of 1 to 130 bytes cross the block boundary at every offset.
    std::uniform_int_distribution<int> piece(1, 130);
    ASSERT_EQ(Streamed(buffer, [&] { return piece(random); }), expected)
        << "streamed, length " << length;
  }
}

TEST(Md5, UnalignedInputAndEveryBytePosition) {
  // Whole blocks are transformed straight from the caller's buffer: an odd
  // start address must not matter, and a change of any one byte must show.
  std::vector<uint8_t> data(1000 + 3);
  // Since 7 is odd, the values repeat only after 256 bytes (1, 8, 15 and so on), so each of the
  // four starts below digests different content.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  // Four consecutive starts cover each alignment modulo 4, wherever the vector's storage begins.
  // The last one reads bytes 3 to 1002, which is why the buffer has 3 spare bytes.
  for (size_t start = 0; start < 4; ++start) {
    EXPECT_EQ(OneShot(data.data() + start, 1000), ReferenceMd5(data.data() + start, 1000));
  }
  // 200 bytes are three whole 64-byte blocks plus a tail of 8, so the flips below reach both block
  // data and the padded tail.
  const Digest base = OneShot(data.data(), 200);
  for (size_t i = 0; i < 200; ++i) {
    data[i] ^= 0x80;
    EXPECT_NE(OneShot(data.data(), 200), base) << "byte " << i;
    // The second xor restores the byte, so each digest differs from base by a single input bit.
    data[i] ^= 0x80;
  }
}

TEST(Md5, LargeBufferInOneCallAndStreamed) {
  // The extra 17 bytes leave a partial block after the last whole one.
  std::vector<uint8_t> data(3 * 1024 * 1024 + 17);
  std::mt19937 random(7);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  const Digest expected = ReferenceMd5(data.data(), data.size());
  EXPECT_EQ(OneShot(data.data(), data.size()), expected);
  // 65541 is 5 more than a multiple of 64, so the offset within a block moves on by 5 with each
  // piece. 47 full pieces are followed by a last one of 65318 bytes.
  EXPECT_EQ(Streamed(data, [] { return 65536 + 5; }), expected);
}

TEST(Md5Hasher, BindDigestUnbind) {
  FileWrapObject object = {};
  Md5Hasher hasher = {nullptr};
  EXPECT_EQ(hasher.Bind(nullptr), 0);
  EXPECT_EQ(hasher.object, nullptr);
  ASSERT_EQ(hasher.Bind(&object), 1);
  EXPECT_EQ(hasher.object, &object);

  const std::string text = "kernel32.dll.getprocaddress,kernel32.dll.loadlibrarya";
  Digest digest{};
  ASSERT_EQ(hasher.DigestOfBuffer(text.data(), static_cast<uint32_t>(text.size()), digest.data()),
            1);
  EXPECT_EQ(digest, ReferenceMd5(text));
  // Zero bytes are digested like any length.
  ASSERT_EQ(hasher.DigestOfBuffer(text.data(), 0, digest.data()), 1);
  EXPECT_EQ(HexOf(digest), "d41d8cd98f00b204e9800998ecf8427e");

  Digest untouched{};
  // The pattern is neither zero nor a digest used here, so a refused call that cleared the output
  // would show as well.
  untouched.fill(0xAB);
  Digest out = untouched;
  // A null input is refused even at length 0, while the same length with a valid pointer succeeded
  // above.
  EXPECT_EQ(hasher.DigestOfBuffer(nullptr, 0, out.data()), 0);
  EXPECT_EQ(hasher.DigestOfBuffer(text.data(), 4, nullptr), 0);
  EXPECT_EQ(out, untouched);

  EXPECT_EQ(hasher.Unbind(), 1);
  EXPECT_EQ(hasher.object, nullptr);
}

}  // namespace
