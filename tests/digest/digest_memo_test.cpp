// The kept digest of the import digest check: one text per image for all the
// records of a file, and never a digest taken for an image it does not
// describe: a later image in the same memory, an image changed in place, or
// an image of another thread.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "records/import_digest_table.h"
#include "tests/digest/digest_image.h"

namespace {

using vxtest::DigestImage;
using vxtest::DllImports;
using vxtest::ImageWith;
using vxtest::RowFor;

const std::vector<DllImports> kFirst = {{"KERNEL32.dll", {"GetProcAddress", "LoadLibraryA"}},
                                        {"USER32.dll", {"MessageBoxA"}}};
const std::string kFirstText =
    "kernel32.dll.getprocaddress,kernel32.dll.loadlibrarya,user32.dll.messageboxa";

// The ids of the seventy records that carry the check.
std::vector<uint32_t> DigestRecordIds() {
  std::vector<uint32_t> ids;
  for (uint32_t id = 10001; id <= 10063; ++id) {
    if (id != 10012) ids.push_back(id);
  }
  for (uint32_t id = 10115; id <= 10122; ++id) ids.push_back(id);
  return ids;
}

TEST(ImportDigestMemo, SeventyRecordsBuildOneText) {
  // A table with a row for every record: the last record's row holds the
  // text's digest, so each check computes or recalls it and only the last
  // one matches.
  std::vector<ImportDigestEntry> table;
  const std::vector<uint32_t> ids = DigestRecordIds();
  for (uint32_t id : ids) table.push_back(RowFor(id, id == ids.back() ? kFirstText : "", 1));
  DigestImage image(ImageWith(kFirst));
  ASSERT_EQ(image.Text(), kFirstText);  // the model is parsed; no check has run
  ZvTestReset();
  ZazavozTestResetCounters();
  for (uint32_t id : ids) EXPECT_EQ(image.Check(id, table), id == ids.back() ? 1 : 0) << id;
  ZazavozCounters counters = {};
  ZazavozTestCounters(&counters);
  EXPECT_EQ(counters.readCalls + counters.seekCalls, 0u);
  EXPECT_EQ(ZvTestAllocationCount(), 1) << "one text buffer for the seventy checks";
}

// What happens to the image between two checks, and the text it then has
// (nullopt: the check ends before it has one).
struct LaterImageCase {
  const char* what;
  std::function<std::unique_ptr<DigestImage>(std::unique_ptr<DigestImage>, PeImage*)> change;
  std::optional<std::string> text;
};

std::unique_ptr<DigestImage> Anew(std::unique_ptr<DigestImage> old, PeImage* storage,
                                  const std::vector<DllImports>& dlls, bool managed = false) {
  old.reset();  // releases the model's arrays: the new ones may take their addresses
  return std::make_unique<DigestImage>(ImageWith(dlls, false, managed), storage);
}

const std::vector<LaterImageCase> kLaterImages = {
    {"the same file set up again in the same memory",
     [](auto old, PeImage* s) { return Anew(std::move(old), s, kFirst); }, kFirstText},
    {"another file in the same memory, one letter apart",
     [](auto old, PeImage* s) {
       return Anew(std::move(old), s,
                   {{"KERNEL32.dll", {"GetProcAddress", "LoadLibraryA"}},
                    {"USER32.dll", {"MessageBoxW"}}});
     },
     "kernel32.dll.getprocaddress,kernel32.dll.loadlibrarya,user32.dll.messageboxw"},
    {"the same imports in a managed image in the same memory",
     [](auto old, PeImage* s) { return Anew(std::move(old), s, kFirst, true); }, std::nullopt},
    {"an engine changing a function name in place",
     [](auto old, PeImage*) {
       old->image()->importDlls[0].functions[0].name[0] = 'X';
       return old;
     },
     "kernel32.dll.xetprocaddress,kernel32.dll.loadlibrarya,user32.dll.messageboxa"},
    {"an engine changing a DLL name in place",
     [](auto old, PeImage*) {
       old->image()->importDlls[1].name[3] = 'X';
       return old;
     },
     "kernel32.dll.getprocaddress,kernel32.dll.loadlibrarya,usex32.dll.messageboxa"},
    {"an engine shortening a function list in place",
     [](auto old, PeImage*) {
       old->image()->importDlls[0].functionCount = 1;
       return old;
     },
     "kernel32.dll.getprocaddress,user32.dll.messageboxa"},
    {"an engine dropping the last descriptor in place",
     [](auto old, PeImage*) {
       old->image()->importDescriptorCount = 1;
       return old;
     },
     "kernel32.dll.getprocaddress,kernel32.dll.loadlibrarya"},
};

// The verdicts after the change: the first text's row matches only when the
// text is still the first, and a row of the new text matches.
void ExpectVerdictsFor(DigestImage& image, const std::optional<std::string>& text,
                       const char* what) {
  const ImportDigestEntry first = RowFor(10001, kFirstText, 1);
  EXPECT_EQ(image.Check(10001, {&first, 1}), text == kFirstText ? 1 : 0) << what;
  EXPECT_EQ(image.Text(), text) << what;
  if (text) {
    const ImportDigestEntry now = RowFor(10002, *text, 1);
    EXPECT_EQ(image.Check(10002, {&now, 1}), 1) << what;
  }
}

TEST(ImportDigestMemo, ALaterImageInTheSameMemoryIsDigestedAfresh) {
  const ImportDigestEntry first = RowFor(10001, kFirstText, 1);
  for (const LaterImageCase& c : kLaterImages) {
    PeImage storage;
    auto image = std::make_unique<DigestImage>(ImageWith(kFirst), &storage);
    ASSERT_EQ(image->Check(10001, {&first, 1}), 1) << c.what;
    PeImage* before = image->image();
    image = c.change(std::move(image), &storage);
    ASSERT_EQ(image->image(), before) << c.what;
    ExpectVerdictsFor(*image, c.text, c.what);
    // The in-place changes leave the arrays to be released as they were built.
    image->image()->importDescriptorCount = 2;
  }
}

TEST(ImportDigestMemo, AnotherThreadNeverTakesTheDigest) {
  const ImportDigestEntry first = RowFor(10001, kFirstText, 1);
  // The digest is kept on a thread that then ends; the image changes in place
  // and another thread checks it.
  for (const LaterImageCase& c : kLaterImages) {
    PeImage storage;
    auto image = std::make_unique<DigestImage>(ImageWith(kFirst), &storage);
    int32_t kept = -1;
    std::thread([&] { kept = image->Check(10001, {&first, 1}); }).join();
    ASSERT_EQ(kept, 1) << c.what;
    image = c.change(std::move(image), &storage);
    std::thread([&] { ExpectVerdictsFor(*image, c.text, c.what); }).join();
    image->image()->importDescriptorCount = 2;
  }

  // Threads checking images of their own at once, each image's text its own.
  constexpr int kThreads = 4;
  constexpr int kImagesPerThread = 3;
  std::vector<std::thread> threads;
  std::vector<int32_t> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      std::vector<std::unique_ptr<DigestImage>> images;
      std::vector<ImportDigestEntry> rows;
      for (int i = 0; i < kImagesPerThread; ++i) {
        const std::string dll = "T" + std::to_string(t) + ".dll";
        const std::string function = "F" + std::to_string(i);
        images.push_back(std::make_unique<DigestImage>(ImageWith({{dll, {function}}})));
        rows.push_back(RowFor(10001, "t" + std::to_string(t) + ".dll.f" + std::to_string(i), 1));
      }
      for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < kImagesPerThread; ++i) {
          for (int r = 0; r < kImagesPerThread; ++r) {
            if (images[i]->Check(10001, {&rows[r], 1}) != (i == r ? 1 : 0)) ++wrong[t];
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
