#pragma once

// Assembles small Windows library images (PE32 and PE32+) in memory for the
// loader's tests: headers, sections, base relocations, imports, exports, and
// a sample library with a few bytes of real x86 / x86-64 machine code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "skin/image_abi.h"

namespace korvalo::test {

enum class PeFormat { pe32, pe32_plus };

// The format whose code runs on this host (PE32+ on x86-64, PE32 on x86).
constexpr PeFormat native_format() {
  return kImageCodeWide ? PeFormat::pe32_plus : PeFormat::pe32;
}

inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint16_t kMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kMachineArm64 = 0xAA64;

inline constexpr std::uint32_t kCodeSection = 0x60000020;   // code, executable, readable
inline constexpr std::uint32_t kDataSection = 0xC0000040;   // initialized data, readable, writable
inline constexpr std::uint32_t kReadOnlySection = 0x40000040;

// The bytes of one section, written at a known RVA, with the absolute
// addresses in them that need base relocations.
class SectionWriter {
public:
  SectionWriter(std::uint32_t rva, std::uint64_t image_base, bool wide)
      : rva_(rva), image_base_(image_base), wide_(wide) {}

  std::uint32_t here() const { return rva_ + static_cast<std::uint32_t>(bytes_.size()); }
  void put(std::initializer_list<std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
  void put32(std::uint32_t value);
  void put64(std::uint64_t value);
  void put_bytes(const std::vector<std::uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  // The absolute address of an RVA, 8 bytes wide in PE32+ images and 4 in
  // PE32 ones, with its base relocation.
  void put_address(std::uint32_t target_rva);
  void zeros(std::size_t count) { bytes_.resize(bytes_.size() + count, 0); }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::vector<std::uint32_t>& fixups() const { return fixups_; }

private:
  std::uint32_t rva_;
  std::uint64_t image_base_;
  bool wide_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint32_t> fixups_;
};

struct PeImport {
  std::string library;
  std::vector<std::string> functions;   // "#7" imports ordinal 7
};

// A built image and where its pieces lie, for tests that break it.
struct PeImage {
  struct Place {
    std::string name;
    std::uint32_t rva = 0;
    std::uint32_t file_offset = 0;
    std::uint32_t size = 0;
  };
  std::vector<std::uint8_t> bytes;
  std::vector<Place> sections;
  bool wide = false;

  static constexpr std::size_t kNtOffset = 0x80;   // e_lfanew
  std::size_t optional_header() const { return kNtOffset + 24; }
  std::size_t directory(int index) const { return optional_header() + (wide ? 112 : 96) + 8 * index; }
  std::size_t section_header(int index) const { return kNtOffset + (wide ? 264 : 248) + 40 * index; }
  // The file offset of a byte of a section's raw data, given its RVA.
  std::size_t file_offset(std::uint32_t rva) const;

  void put16(std::size_t offset, std::uint16_t value);
  void put32(std::size_t offset, std::uint32_t value);
  void put64(std::size_t offset, std::uint64_t value);
  std::uint32_t get32(std::size_t offset) const;
};

class PeImageBuilder {
public:
  explicit PeImageBuilder(PeFormat format, std::uint64_t image_base);

  bool wide() const { return format_ == PeFormat::pe32_plus; }
  std::uint64_t image_base() const { return image_base_; }

  std::uint16_t machine;
  std::uint16_t characteristics = 0x2002;   // executable image, library
  std::uint32_t entry_point = 0;
  std::uint32_t section_alignment = 0x1000;

  // Where the next section will lie.
  std::uint32_t next_rva() const { return next_rva_; }
  SectionWriter writer() const { return SectionWriter(next_rva_, image_base_, wide()); }
  // Adds a section (its fix-ups too) and returns its RVA.
  std::uint32_t add_section(const std::string& name, const SectionWriter& content, std::uint32_t characteristics,
                            std::uint32_t virtual_size = 0);
  // Lays out the import tables as a section of their own, so that the RVAs of
  // their slots are known to code added afterwards.
  std::uint32_t add_imports(const std::vector<PeImport>& imports);
  std::uint32_t import_slot(const std::string& library, const std::string& function) const;
  // An export by ordinal, with a name unless `name` is empty.
  void add_export(std::uint32_t ordinal, std::uint32_t rva, const std::string& name = {});

  // Appends the export and relocation sections and writes the headers.
  PeImage build();

private:
  struct Section {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t rva;
    std::uint32_t virtual_size;
    std::uint32_t characteristics;
  };
  struct Export {
    std::uint32_t ordinal;
    std::uint32_t rva;
    std::string name;
  };

  PeFormat format_;
  std::uint64_t image_base_;
  std::uint32_t next_rva_ = 0x1000;
  std::vector<Section> sections_;
  std::vector<std::uint32_t> fixups_;   // RVAs of absolute addresses
  std::vector<Export> exports_;
  std::vector<std::pair<std::string, std::uint32_t>> import_slots_;   // "library!function" -> slot RVA
  std::uint32_t import_directory_ = 0;
  std::uint32_t import_directory_size_ = 0;
};

// The sample library the loader's tests load. Its code is real machine code
// for the format's CPU (x86-64 for PE32+, x86 for PE32), called with that
// CPU's Windows calling convention:
//   entry point   counts its calls in the image through an absolute
//                 (relocated) address, then hands its arguments on to the
//                 imported function "note_call" (of whichever library) and
//                 returns what that returns; without that import it returns 1;
//   ordinal 10    named "012": a - b
//   ordinal 11    none
//   ordinal 12    named "add": a + b
//   ordinal 13    named `attach_export` (unnamed when empty): records its six
//                 arguments in the image and returns 1.
struct SampleOptions {
  PeFormat format = native_format();
  std::uint64_t image_base = 0x20000000;
  std::uint16_t machine = 0;   // 0: the format's own CPU
  bool library = true;         // the library bit of the file header
  bool entry = true;           // whether the image has an entry point
  std::vector<PeImport> imports{};
  std::string attach_export = "SkinH_AttachRes";
};

struct SampleLibrary {
  PeImage image;
  std::uint64_t image_base = 0;
  std::uint32_t entry_rva = 0;
  std::uint32_t counter_rva = 0;   // 32-bit count of entry point calls
  std::uint32_t self_rva = 0;      // holds its own absolute address (4 or 8 bytes)
  std::uint32_t record_rva = 0;    // six 8-byte argument slots of the last recorder call, then a 32-bit call count
  std::uint32_t reloc_rva = 0;     // the relocation section
  std::uint32_t add_rva = 0;       // the exported functions
  std::uint32_t sub_rva = 0;
  std::uint32_t recorder_rva = 0;
  std::vector<std::uint32_t> import_slots;   // one per imported function, in the order of the options

  const std::uint8_t* data() const { return image.bytes.data(); }
  std::size_t size() const { return image.bytes.size(); }
};

SampleLibrary build_sample_library(const SampleOptions& options = {});

}  // namespace korvalo::test
