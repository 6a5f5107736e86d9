/*
 * Tests InMemoryModule, which lays a PE image out from a byte buffer, resolves its imports,
 * applies relocations, runs a library's entry point and answers export lookups. Each test builds a
 * sample image with build_sample_library, loads it, and then checks the mapped pages, the slots
 * and exports inside the image, and what the image's entry point reported. The entry point jumps
 * on to an imported note_call, and the resolver below supplies that function, so entry_calls and
 * resolver_calls record what the loader did. The fixture clears these globals before each test.
 */
#include "skin/in_memory_module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "skin/image_abi.h"
#include "tests/skin/loader_test_support.h"
#include "tests/support/pe_image_builder.h"

namespace korvalo {
namespace {

using test::build_sample_library;
using test::PeFormat;
using test::PeImage;
using test::PeImport;
using test::read_at;
using test::SampleLibrary;
using test::SampleOptions;

// kForeign is whichever of the two x86 formats this build does not run natively. Loading an image
// of that format lays it out but must never run its code.
constexpr PeFormat kNative = test::native_format();
constexpr PeFormat kForeign = kNative == PeFormat::pe32 ? PeFormat::pe32_plus : PeFormat::pe32;
// These are the reason values that note_call receives. Only kAttach lets a test's answer refuse
// the load.
constexpr std::uint32_t kAttach = 1;
constexpr std::uint32_t kDetach = 0;

// Every call of an entry point that reached the test, through the imported
// note_call the resolver hands out.
struct EntryCall {
  int image;   // the resolver's user value
  void* module;
  std::uint32_t reason;
  void* reserved;
  bool operator==(const EntryCall&) const = default;
};
// This is a global because the image's code calls a plain function with no context.
// LoaderTest::SetUp clears it.
std::vector<EntryCall> entry_calls;
// note_call returns this for attach. A test sets it to 0 to make the entry point refuse the load.
int attach_answer = 1;

// Image is chosen by resolve: user value 0 gives note_call<0> and any other value gives
// note_call<1>. For every reason other than attach it returns 1.
template <int Image>
int KORVALO_IMAGE_CALL note_call(void* module, std::uint32_t reason, void* reserved) {
  entry_calls.push_back({Image, module, reason, reserved});
  return reason == kAttach ? attach_answer : 1;
}

// Each query the loader makes to the resolver, kept in order, so tests can check the sequence and
// that the user value passes through unchanged.
struct ResolverCall {
  std::string library;
  std::string function;
  std::uintptr_t user_value;
  bool operator==(const ResolverCall&) const = default;
};
std::vector<ResolverCall> resolver_calls;

// Hands out note_call (one per user value, so that tests tell images apart),
// made-up addresses for "7" and "abs", and 0 for the rest.
std::uintptr_t resolve(const char* library, const char* function, std::uintptr_t user_value) {
  resolver_calls.push_back({library, function, user_value});
  const std::string name = function;
  // note_call is answered only for the library "korvalo_test". "7" and "abs" are answered for any
  // library, which is why the system library's abs gets 0xAB5 in the imports test.
  if (std::string(library) == "korvalo_test" && name == "note_call")
    return reinterpret_cast<std::uintptr_t>(user_value == 0 ? &note_call<0> : &note_call<1>);
  // An ordinal import written "#7" in the image reaches the resolver as the text "7", as the
  // expected resolver_calls show.
  if (name == "7") return 0x7007;
  if (name == "abs") return 0xAB5;
  return 0;
}

const std::vector<PeImport> kNoteImport = {{"korvalo_test", {"note_call"}}};

// A sample whose entry point reports to note_call.
SampleLibrary noting_library(PeFormat format = kNative, std::uint64_t image_base = 0x20000000) {
  return build_sample_library({.format = format, .image_base = image_base, .imports = kNoteImport});
}

// This helper always passes resolve. Tests of loading without a resolver call module.load with two
// arguments instead.
bool load(InMemoryModule& module, const std::vector<std::uint8_t>& bytes, std::uintptr_t user_value = 0) {
  return module.load(bytes.data(), bytes.size(), resolve, user_value);
}

class LoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    entry_calls.clear();
    resolver_calls.clear();
    attach_answer = 1;
  }
};

TEST_F(LoaderTest, LoadsCallsAttachAndDetachAndFreesTheImage) {
  // The sample's entry point and exports are executed here, so the test only runs where image code
  // can run.
  if (!kImageCodeRuns) GTEST_SKIP() << "no image code runs on this CPU";
  const SampleLibrary library = noting_library();
  InMemoryModule module;
  ASSERT_TRUE(load(module, library.image.bytes));
  const std::uintptr_t base = module.handle();
  // Nothing else occupies the preferred base, so the image should land at library.image_base
  // without relocation.
  EXPECT_EQ(base, library.image_base);
  EXPECT_TRUE(module.code_runs_here());
  // Exactly one attach call should be recorded, with null module and reserved arguments, as
  // received by note_call.
  EXPECT_EQ(entry_calls, (std::vector<EntryCall>{{0, nullptr, kAttach, nullptr}}));
  // A counter of 1 shows that the entry point's own increment ran, through its relocated address,
  // before it jumped on to note_call.
  EXPECT_EQ(read_at<std::uint32_t>(base + library.counter_rva), 1u);
  EXPECT_EQ(module.entry_point(), base + library.entry_rva);

  using Binary = int(KORVALO_IMAGE_CALL*)(int, int);
  EXPECT_EQ(reinterpret_cast<Binary>(module.proc_address("add"))(2, 40), 42);
  // "012" is the name of the subtracting export (ordinal 10), so it gives 50 - 8 = 42. If the text
  // were read as ordinal 12 (add), the result would be 58.
  EXPECT_EQ(reinterpret_cast<Binary>(module.proc_address("012"))(50, 8), 42);

  // Headers read-only, code executable but not writable, data writable.
  EXPECT_EQ(test::page_rights(base), "r--p");
  EXPECT_EQ(test::page_rights(base + library.entry_rva), "r-xp");
  EXPECT_EQ(test::page_rights(base + library.counter_rva), "rw-p");

  // Release runs the detach call, unmaps the image and empties the object, so every later lookup
  // gives 0.
  EXPECT_TRUE(module.release());
  EXPECT_EQ(entry_calls.back(), (EntryCall{0, nullptr, kDetach, nullptr}));
  EXPECT_EQ(entry_calls.size(), 2u);
  EXPECT_EQ(module.handle(), 0u);
  EXPECT_FALSE(test::page_mapped(base));
  EXPECT_EQ(module.proc_address("add"), 0u);
  EXPECT_EQ(module.entry_point(), 0u);
}

TEST_F(LoaderTest, EntryPointRefusingAttachIsDetachedAndTheImageFreed) {
  if (!kImageCodeRuns) GTEST_SKIP() << "no image code runs on this CPU";
  const SampleLibrary library = noting_library();
  attach_answer = 0;
  InMemoryModule module;
  // Attach answers 0, so the load must fail. The expected calls show that the loader still sends
  // detach before unmapping.
  EXPECT_FALSE(load(module, library.image.bytes));
  EXPECT_EQ(module.handle(), 0u);
  EXPECT_EQ(entry_calls, (std::vector<EntryCall>{{0, nullptr, kAttach, nullptr}, {0, nullptr, kDetach, nullptr}}));
  EXPECT_FALSE(test::page_mapped(library.image_base));
}

TEST_F(LoaderTest, RelocatesAnImageThatCannotHaveItsBase) {
  // The second copy of an image finds its ImageBase taken and moves; its
  // absolute addresses move with it, the first copy's stay as they are.
  struct Case {
    const char* what;
    SampleOptions options;
  };
  const std::vector<Case> cases = {
      {"code of this CPU, entry point run", {.format = kNative, .imports = kNoteImport}},
      {"PE32 laid out only", {.format = PeFormat::pe32, .library = false}},
      {"PE32+ laid out only", {.format = PeFormat::pe32_plus, .library = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SampleLibrary library = build_sample_library(c.options);
    // Only images marked as libraries have their entry point run, so the counter check below
    // expects 1 only for the first case.
    const bool runs = c.options.library;
    // Skips the case whose entry point would execute where image code cannot run.
    if (runs && !kImageCodeRuns) continue;
    InMemoryModule first, second;
    ASSERT_TRUE(load(first, library.image.bytes));
    ASSERT_TRUE(load(second, library.image.bytes));
    ASSERT_EQ(first.handle(), library.image_base);
    // The first copy holds the preferred base, so the second must be placed elsewhere and
    // relocated.
    ASSERT_NE(second.handle(), first.handle());
    for (const InMemoryModule* module : {&first, &second}) {
      // The data section holds, at self_rva, the absolute address of that same slot. After
      // relocation it must equal the slot's address in whichever copy it sits in.
      const std::uintptr_t self = module->handle() + library.self_rva;
      if (library.image.wide) {
        EXPECT_EQ(read_at<std::uint64_t>(self), self);
      } else {
        // A PE32 slot is 4 bytes wide, so only the low 32 bits are compared.
        EXPECT_EQ(read_at<std::uint32_t>(self), static_cast<std::uint32_t>(self));
      }
      // The entry point counted through its relocated address, in its own image.
      EXPECT_EQ(read_at<std::uint32_t>(module->handle() + library.counter_rva), runs ? 1u : 0u);
    }
    if (!library.image.wide) {
      // A PE32 image keeps 32-bit absolute addresses, so a moved image must stay where those can
      // reach every byte of it.
      EXPECT_LT(std::uint64_t{second.handle()}, std::uint64_t{1} << 32) << "a moved PE32 image stays below 4 GiB";
    }
    EXPECT_TRUE(first.release());
    EXPECT_TRUE(second.release());
  }
}

TEST_F(LoaderTest, FindsExportsByOrdinalTextOrByExactName) {
  for (const PeFormat format : {PeFormat::pe32, PeFormat::pe32_plus}) {
    SCOPED_TRACE(format == PeFormat::pe32 ? "PE32" : "PE32+");
    const SampleLibrary library = build_sample_library({.format = format, .library = false});
    InMemoryModule module;
    ASSERT_TRUE(load(module, library.image.bytes));
    const std::uintptr_t base = module.handle();
    // Ordinals 10 ("012"), 11 (none), 12 ("add") and 13 ("SkinH_AttachRes").
    const struct {
      const char* name;
      std::uint32_t rva;   // 0: not found
    } cases[] = {
        {"add", library.add_rva},         {"12", library.add_rva},
        {"10", library.sub_rva},          {"012", library.sub_rva},   // a name, not ordinal 12
        {"13", library.recorder_rva},     {"SkinH_AttachRes", library.recorder_rva},
        {"11", 0},                        {"9", 0},
        {"14", 0},                        {"-1", 0},
        {"0", 0},                         {"ADD", 0},
        {"Add", 0},                       {"add ", 0},
        {" 12", 0},                       {"12a", 0},
        {"+12", 0},                       {"99999999999", 0},
        {"skinh_attachres", 0},           {"", 0},
    };
    // The cases require an exact, case-sensitive name to win over reading the same text as an
    // ordinal. Only plain decimal digits, with no sign, spaces or trailing letters, count as an
    // ordinal. Ordinals with no function (11) or outside 10..13 give 0.
    for (const auto& c : cases) {
      EXPECT_EQ(module.proc_address(c.name), c.rva ? base + c.rva : 0) << '"' << c.name << '"';
    }
    // The five-byte view "add\0x" must not match "add", so the lookup compares the whole length
    // rather than stopping at the NUL.
    EXPECT_EQ(module.proc_address(std::string_view("add\0x", 5)), 0u);
    EXPECT_TRUE(module.release());
  }
}

TEST_F(LoaderTest, ImportsComeFromTheResolverFirstThenFromTheSystem) {
  const std::uintptr_t system_strlen = test::system_function("strlen");
  const std::uintptr_t system_abs = test::system_function("abs");
  ASSERT_NE(system_strlen, 0u);
  ASSERT_NE(system_abs, 0u);
  const std::string libc = test::kSystemLibrary;

  // PE32+ slots hold any address of this process, whatever its CPU.
  const SampleLibrary library = build_sample_library(
      {.format = PeFormat::pe32_plus,
       .library = false,
       .imports = {{"korvalo_test", {"note_call", "#7"}}, {libc, {"abs", "strlen"}}}});
  InMemoryModule module;
  // User value 1 makes resolve hand out note_call<1>, which the first slot must hold.
  ASSERT_TRUE(module.load(library.data(), library.size(), resolve, 1));
  const auto slot = [&](int i) { return read_at<std::uint64_t>(module.handle() + library.import_slots.at(i)); };
  EXPECT_EQ(slot(0), reinterpret_cast<std::uintptr_t>(&note_call<1>));
  EXPECT_EQ(slot(1), 0x7007u);
  EXPECT_EQ(slot(2), 0xAB5u) << "the resolver wins over the system";
  EXPECT_EQ(slot(3), system_strlen);
  // The resolver is asked about every import, in table order, and strlen goes to the system only
  // after the resolver returns 0 for it.
  EXPECT_EQ(resolver_calls, (std::vector<ResolverCall>{{"korvalo_test", "note_call", 1},
                                                       {"korvalo_test", "7", 1},
                                                       {libc, "abs", 1},
                                                       {libc, "strlen", 1}}));

  // Without a resolver the system answers everything.
  const SampleLibrary plain = build_sample_library(
      {.format = PeFormat::pe32_plus, .library = false, .imports = {{libc, {"abs", "strlen"}}}});
  InMemoryModule system_only;
  ASSERT_TRUE(system_only.load(plain.data(), plain.size()));
  EXPECT_EQ(read_at<std::uint64_t>(system_only.handle() + plain.import_slots[0]), system_abs);
  EXPECT_EQ(read_at<std::uint64_t>(system_only.handle() + plain.import_slots[1]), system_strlen);

  // A PE32 image takes an address that fits its 32-bit slot.
  const SampleLibrary narrow = build_sample_library(
      {.format = PeFormat::pe32, .library = false, .imports = {{"korvalo_test", {"#7", "abs"}}}});
  InMemoryModule narrow_module;
  ASSERT_TRUE(load(narrow_module, narrow.image.bytes));
  // Slot 1 is "abs", and the resolver's 0xAB5 fits a 32-bit slot. The system's abs might not.
  EXPECT_EQ(read_at<std::uint32_t>(narrow_module.handle() + narrow.import_slots[1]), 0xAB5u);
  EXPECT_TRUE(module.release() && system_only.release() && narrow_module.release());
}

TEST_F(LoaderTest, AnUnresolvedImportFailsTheLoadBeforeTheEntryPoint) {
  struct Case {
    const char* what;
    PeFormat format;
    std::vector<PeImport> imports;
    bool with_resolver;
  };
  // Each case also imports note_call, so an entry point that ran would show up in entry_calls. The
  // empty list checked below proves that the load failed before any code ran.
  const auto with_note = [](PeImport extra) { return std::vector<PeImport>{kNoteImport[0], std::move(extra)}; };
  std::vector<Case> cases = {
      {"unknown library", kNative, with_note({"korvalo-no-such-library.so.9", {"strlen"}}), true},
      {"unknown function", kNative, with_note({test::kSystemLibrary, {"korvalo_no_such_function"}}), true},
      {"ordinal the resolver leaves to the system", kNative, with_note({test::kSystemLibrary, {"#5"}}), true},
      {"the resolver's function without the resolver", kNative, kNoteImport, false},
  };
  // Only a 64-bit process can hand out a system address above 4 GiB. "#7" gets the resolver's
  // small value, so the failure comes from strlen.
  if (sizeof(void*) == 8) {
    // A system address above 4 GiB does not fit the 32-bit slot of a PE32 image.
    cases.push_back({"system address for a PE32 slot", PeFormat::pe32, {{test::kSystemLibrary, {"#7", "strlen"}}}, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SampleLibrary library =
        build_sample_library({.format = c.format, .library = c.format == kNative, .imports = c.imports});
    InMemoryModule module;
    // The last case loads without a resolver, so note_call from "korvalo_test" cannot be found.
    EXPECT_FALSE(c.with_resolver ? load(module, library.image.bytes) : module.load(library.data(), library.size()));
    EXPECT_EQ(module.handle(), 0u);
    // A failed load must leave nothing at the preferred base.
    EXPECT_FALSE(test::page_mapped(library.image_base));
    EXPECT_TRUE(entry_calls.empty());
  }
}

TEST_F(LoaderTest, EntryPointRunsOnlyForLibrariesOfThisCpu) {
  struct Case {
    const char* what;
    SampleOptions options;
    bool loads;
  };
  // Imports by ordinal get small made-up addresses that fit any slot.
  const std::vector<PeImport> ordinal = {{"korvalo_test", {"#7"}}};
  const std::uint16_t arm64 = test::kMachineArm64;
  const std::vector<Case> cases = {
      {"library for ARM64", {.format = PeFormat::pe32_plus, .machine = arm64, .imports = ordinal}, false},
      {"library of the other x86 format", {.format = kForeign, .imports = ordinal}, false},
      {"ARM64 image that is no library",
       {.format = PeFormat::pe32_plus, .machine = arm64, .library = false, .imports = ordinal}, true},
      {"other format, library without entry point", {.format = kForeign, .entry = false, .imports = ordinal}, true},
      {"this CPU's image that is no library", {.format = kNative, .library = false, .imports = kNoteImport}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SampleLibrary library = build_sample_library(c.options);
    InMemoryModule module;
    EXPECT_EQ(load(module, library.image.bytes), c.loads);
    EXPECT_TRUE(entry_calls.empty());
    if (c.loads) {
      // With entry disabled the image's entry RVA is 0, so entry_point() equals the image's
      // handle.
      EXPECT_EQ(module.entry_point(), module.handle() + (c.options.entry ? library.entry_rva : 0));
      EXPECT_TRUE(module.release());
      EXPECT_TRUE(entry_calls.empty());
    } else {
      // An empty resolver_calls list shows that the refusal came before the imports were resolved.
      EXPECT_TRUE(resolver_calls.empty()) << "refused before anything was laid out";
    }
  }
}

// Breaks one thing in a well-formed image.
struct Breakage {
  const char* what;
  std::function<void(PeImage&, const SampleLibrary&)> apply;
};

std::vector<Breakage> breakages() {
  // The builder writes the section count at nt + 6, and the image size at optional header + 56,
  // the same offsets used below.
  constexpr std::size_t nt = PeImage::kNtOffset;
  const auto section_count = [](PeImage& image, std::uint16_t count) { image.put16(nt + 6, count); };
  const auto image_size = [](PeImage& image, std::uint32_t size) { image.put32(image.optional_header() + 56, size); };
  // reloc_block is the file offset where the relocation section's first block starts.
  const auto reloc_block = [](PeImage& image, const SampleLibrary& library) { return image.file_offset(library.reloc_rva); };
  // The import directory entry holds the RVA of the first import descriptor. This maps it to its
  // file offset.
  const auto import_descriptor = [](PeImage& image) { return image.file_offset(image.get32(image.directory(1))); };
  return {
      {"63 bytes", [](PeImage& image, auto&) { image.bytes.resize(63); }},
      {"64 bytes, NT headers beyond them", [](PeImage& image, auto&) { image.bytes.resize(64); }},
      {"no MZ", [](PeImage& image, auto&) { image.put16(0, 0x5A4E); }},
      {"NT headers far beyond the end", [](PeImage& image, auto&) { image.put32(60, 0xFFFFFFF0); }},
      {"no PE signature", [](PeImage& image, auto&) { image.put32(nt, 0x00004551); }},
      {"not an executable image", [](PeImage& image, auto&) { image.put16(nt + 22, 0x2000); }},
      {"negative section count", [=](PeImage& image, auto&) { section_count(image, 0x8000); }},
      {"section table beyond the buffer", [=](PeImage& image, auto&) { section_count(image, 0x7FFF); }},
      {"size 0", [=](PeImage& image, auto&) { section_count(image, 0); image_size(image, 0); }},
      {"headers larger than the image", [=](PeImage& image, auto&) { section_count(image, 0); image_size(image, 0x100); }},
      {"section alignment 0", [](PeImage& image, auto&) { image.put32(image.optional_header() + 32, 0); }},
      {"raw data beyond the buffer",
       [](PeImage& image, auto&) { image.put32(image.section_header(1) + 20, static_cast<std::uint32_t>(image.bytes.size())); }},
      {"raw data offset wrapping around",
       [](PeImage& image, auto&) { image.put32(image.section_header(1) + 20, 0xFFFFFF00); }},
      {"raw data size wrapping around",
       [](PeImage& image, auto&) { image.put32(image.section_header(1) + 16, 0xFFFFFF00); }},
      {"relocation directory beyond the image", [](PeImage& image, auto&) { image.put32(image.directory(5), 0x00100000); }},
      {"relocation directory size wrapping around", [](PeImage& image, auto&) { image.put32(image.directory(5) + 4, 0xFFFFFFFF); }},
      {"relocation block shorter than its head",
       [=](PeImage& image, const SampleLibrary& library) { image.put32(reloc_block(image, library) + 4, 4); }},
      {"relocation block beyond its directory",
       [=](PeImage& image, const SampleLibrary& library) { image.put32(reloc_block(image, library) + 4, 0x1000); }},
      {"fix-up outside the image",
       [=](PeImage& image, const SampleLibrary& library) { image.put32(reloc_block(image, library), 0x7FFFF000); }},
      {"import descriptors running off the image",
       [=](PeImage& image, auto&) { image.put32(image.directory(1), image.get32(image.optional_header() + 56) - 8); }},
      {"library name outside the image",
       [=](PeImage& image, auto&) { image.put32(import_descriptor(image) + 12, 0x7FFFFFF0); }},
      {"import slots outside the image",
       [=](PeImage& image, auto&) { image.put32(import_descriptor(image) + 16, 0xFFFFFFF8); }},
      {"function name outside the image",
       [](PeImage& image, const SampleLibrary& library) {
         // The first slot belongs to note_call, imported by name, so its value is the RVA of that
         // name's hint/name entry. Pointing it outside the image breaks the name lookup.
         image.put32(image.file_offset(library.import_slots[0]), 0x7FFFFF00);
       }},
      {"entry point outside the image", [](PeImage& image, auto&) { image.put32(image.optional_header() + 16, 0x00100000); }},
  };
}

TEST_F(LoaderTest, MalformedImagesFailAndLeaveNothingMapped) {
  for (const Breakage& breakage : breakages()) {
    SCOPED_TRACE(breakage.what);
    const SampleLibrary library = noting_library();
    // The breakage works on a copy, so the unchanged library.image_base stays valid for the
    // unmapped check.
    PeImage broken = library.image;
    breakage.apply(broken, library);
    InMemoryModule module;
    EXPECT_FALSE(load(module, broken.bytes));
    EXPECT_EQ(module.handle(), 0u);
    EXPECT_FALSE(test::page_mapped(library.image_base));
    EXPECT_TRUE(entry_calls.empty());
  }
}

TEST_F(LoaderTest, EveryShortenedImageFails) {
  for (const PeFormat format : {PeFormat::pe32, PeFormat::pe32_plus}) {
    const SampleLibrary library =
        build_sample_library({.format = format, .library = false, .imports = {{"korvalo_test", {"#7", "abs"}}}});
    // The whole image loads first, so each failure below is caused by the shortened buffer alone.
    InMemoryModule whole;
    ASSERT_TRUE(load(whole, library.image.bytes));
    ASSERT_TRUE(whole.release());
    // Every prefix length from 0 up to one byte short of the full image must fail.
    for (std::size_t size = 0; size < library.size(); ++size) {
      InMemoryModule module;
      // A copy of exactly `size` bytes, so that the sanitizer sees any read past it.
      const std::vector<std::uint8_t> prefix(library.image.bytes.begin(), library.image.bytes.begin() + size);
      ASSERT_FALSE(module.load(prefix.data(), prefix.size(), resolve, 0)) << size << " bytes";
    }
    EXPECT_FALSE(test::page_mapped(library.image_base));
  }
}

TEST_F(LoaderTest, LoadingOverALoadedImageReleasesItFirst) {
  if (!kImageCodeRuns) GTEST_SKIP() << "no image code runs on this CPU";
  const SampleLibrary first = noting_library(kNative, 0x20000000);
  // The second image has its own preferred base, so the check below can show that the first base
  // is free again.
  const SampleLibrary second = noting_library(kNative, 0x24000000);
  InMemoryModule module;
  ASSERT_TRUE(load(module, first.image.bytes, 0));
  ASSERT_TRUE(load(module, second.image.bytes, 1));
  EXPECT_EQ(module.handle(), second.image_base);
  EXPECT_FALSE(test::page_mapped(first.image_base));
  // The first image's detach comes before the second image's attach, so the old image is released
  // before the new one is loaded.
  EXPECT_EQ(entry_calls, (std::vector<EntryCall>{
                             {0, nullptr, kAttach, nullptr}, {0, nullptr, kDetach, nullptr}, {1, nullptr, kAttach, nullptr}}));

  // A failing load still releases the old image and leaves the object empty.
  EXPECT_FALSE(module.load(second.data(), 63));
  EXPECT_EQ(module.handle(), 0u);
  EXPECT_EQ(entry_calls.back(), (EntryCall{1, nullptr, kDetach, nullptr}));
  EXPECT_FALSE(test::page_mapped(second.image_base));
}

TEST_F(LoaderTest, AnEmptyObjectAndCopiesOfALoadedOne) {
  InMemoryModule empty;
  // Releasing an empty object succeeds and changes nothing.
  EXPECT_TRUE(empty.release());
  EXPECT_EQ(empty.handle(), 0u);
  EXPECT_EQ(empty.entry_point(), 0u);
  EXPECT_EQ(empty.proc_address("add"), 0u);
  EXPECT_EQ(empty.proc_address("12"), 0u);
  EXPECT_FALSE(empty.code_runs_here());

  // A copy refers to the same image; destroying an object leaves the image loaded.
  const SampleLibrary library = build_sample_library({.library = false});
  InMemoryModule survivor;
  {
    InMemoryModule original;
    ASSERT_TRUE(load(original, library.image.bytes));
    const InMemoryModule copy = original;
    EXPECT_EQ(copy.handle(), original.handle());
    EXPECT_EQ(copy.proc_address("add"), original.proc_address("add"));
    survivor = copy;
  }
  // The original and its copy are both destroyed by now, yet the image must still be mapped for
  // survivor.
  EXPECT_TRUE(test::page_mapped(survivor.handle()));
  const std::uintptr_t base = survivor.handle();
  EXPECT_TRUE(survivor.release());
  EXPECT_FALSE(test::page_mapped(base));
}

}  // namespace
}  // namespace korvalo
