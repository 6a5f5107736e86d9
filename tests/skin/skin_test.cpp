/*
 * Tests the skin entry points load_skin_library and attach_skin against sample libraries built in
 * memory. The sample's SkinH_AttachRes export stores its six arguments and a call count in its own
 * data section, and record_of reads that back out of the loaded image. The tests check what
 * reaches the export, and that nothing is called when the library is missing, unloadable or lacks
 * the exact export.
 */
#include "skin/skin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/skin/loader_test_support.h"
#include "tests/support/pe_image_builder.h"

namespace korvalo {
namespace {

using test::build_sample_library;
using test::read_at;
using test::SampleLibrary;

// What the sample library's SkinH_AttachRes wrote into its own image.
struct Record {
  // The sample stores six 8-byte argument slots and then a 32-bit call count at offset 48,
  // matching the increment in its record code.
  std::uint64_t arguments[6];
  std::uint32_t calls;
};

// Reads the record through the loaded library's base, so the library must still be loaded.
Record record_of(const Skin& skin, const SampleLibrary& library) {
  return read_at<Record>(skin.library.handle() + library.record_rva);
}

std::vector<std::uint8_t> skin_bytes() {
  // 26370 bytes with a repeating pattern and a fixed four-byte start. The size is checked again as
  // the second argument.
  std::vector<std::uint8_t> bytes(26370);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  std::memcpy(bytes.data(), ".SHE", 4);
  return bytes;
}

// With no image bytes nothing is loaded, and attaching to an empty library must not crash or load
// anything.
TEST(SkinTest, ThisBuildCarriesNoLibrarySoNothingLoadsOrIsCalled) {
  Skin skin;
  load_skin_library(skin);
  EXPECT_EQ(skin.library.handle(), 0u);
  attach_skin(skin);
  EXPECT_EQ(skin.library.handle(), 0u);
}

TEST(SkinTest, AttachCallsTheExportOnceWithTheSkinAndTheValues) {
  if (!kImageCodeRuns) GTEST_SKIP() << "no image code runs on this CPU";
  const std::vector<std::uint8_t> data = skin_bytes();
  const char text[] = "text";
  const struct {
    const char* text;
    std::int32_t values[3];
  } cases[] = {{nullptr, {0, 0, 0}}, {text, {7, -2, 9}}};
  for (const auto& c : cases) {
    // No resolver: what the library imports comes from the system.
    const SampleLibrary library = build_sample_library({.imports = {{test::kSystemLibrary, {"strlen"}}}});
    Skin skin;
    load_skin_library(skin, library.image.bytes);
    ASSERT_NE(skin.library.handle(), 0u);
    EXPECT_EQ(read_at<std::uint32_t>(skin.library.handle() + library.counter_rva), 1u) << "entry point ran for attach";

    attach_skin(skin, data, c.text, c.values[0], c.values[1], c.values[2]);
    const Record record = record_of(skin, library);
    EXPECT_EQ(record.calls, 1u);
    const auto* passed = reinterpret_cast<const std::uint8_t*>(record.arguments[0]);
    ASSERT_NE(passed, nullptr);
    // The export must receive the skin's own copy of the data, held in skin.skin_data, not the
    // test's vector.
    EXPECT_EQ(passed, skin.skin_data.data()) << "the library gets the copy that stays for the run";
    EXPECT_EQ(std::memcmp(passed, data.data(), data.size()), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(record.arguments[1]), 26370u);
    EXPECT_EQ(reinterpret_cast<const char*>(record.arguments[2]), c.text);
    for (int i = 0; i < 3; ++i) {
      // PE32 stores 32 bits per slot and PE32+ stores a full register, so only the low 32 bits are
      // compared.
      EXPECT_EQ(static_cast<std::int32_t>(record.arguments[3 + i]), c.values[i]) << "value " << i + 1;
    }
    EXPECT_TRUE(skin.library.release());
  }
}

TEST(SkinTest, NothingIsCalledWithoutTheExportOrCodeForThisCpu) {
  struct Case {
    const char* what;
    test::SampleOptions options;
  };
  const std::vector<Case> cases = {
      {"export named otherwise", {.attach_export = "SkinH_Attach"}},
      {"export in another letter case", {.attach_export = "skinh_attachres"}},
      {"export with ordinal only", {.attach_export = ""}},
      {"library of the other x86 format",
       {.format = test::native_format() == test::PeFormat::pe32 ? test::PeFormat::pe32_plus : test::PeFormat::pe32,
        .library = false}},
  };
  const std::vector<std::uint8_t> data = skin_bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SampleLibrary library = build_sample_library(c.options);
    Skin skin;
    load_skin_library(skin, library.image.bytes);
    // A native library loads only where its entry point can run. The other cases always load.
    if (kImageCodeRuns || !c.options.library) {
      ASSERT_NE(skin.library.handle(), 0u);
    }
    attach_skin(skin, data);
    if (skin.library.handle() != 0) {
      EXPECT_EQ(record_of(skin, library).calls, 0u);
    }
    skin.library.release();
  }

  // A library image that does not load.
  const SampleLibrary library = build_sample_library();
  Skin skin;
  // Half of the image cannot load, and attach_skin must then do nothing.
  load_skin_library(skin, std::span(library.image.bytes).first(library.size() / 2));
  EXPECT_EQ(skin.library.handle(), 0u);
  attach_skin(skin, data);
}

}  // namespace
}  // namespace korvalo
