/*
 * Builds PE32 and PE32+ images in memory for the loader tests. SectionWriter collects a section's
 * bytes and the RVAs of the absolute addresses it writes. PeImageBuilder assigns each section its
 * RVA, gathers those fix-ups, and in build() appends the export and relocation sections before
 * writing the headers and the file layout. build_sample_library uses it to produce a small library
 * with imports, an entry point, three exports and a data section, and it reports the RVAs the
 * tests need.
 */
#include "tests/support/pe_image_builder.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace korvalo::test {

namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kHeadersSize = 0x400;

// Rounds up to a multiple: align_up(0x201, 0x200) = 0x400. The sum wraps for values near 2^32.
std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Grows the buffer with zeros as needed, then writes the low `width` bytes of value, least
// significant first.
void put_le(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value, int width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width, 0);
  for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Writes the text followed by a NUL, growing the buffer first.
void put_text(std::vector<std::uint8_t>& bytes, std::size_t offset, const std::string& text) {
  if (bytes.size() < offset + text.size() + 1) bytes.resize(offset + text.size() + 1, 0);
  std::memcpy(bytes.data() + offset, text.data(), text.size());
  bytes[offset + text.size()] = 0;
}

}  // namespace

void SectionWriter::put32(std::uint32_t value) {
  put_le(bytes_, bytes_.size(), value, 4);
}

void SectionWriter::put64(std::uint64_t value) {
  put_le(bytes_, bytes_.size(), value, 8);
}

// Records this position as a fix-up for the relocation section, then writes the target's address
// at the preferred base, 8 bytes wide for PE32+ and 4 for PE32.
void SectionWriter::put_address(std::uint32_t target_rva) {
  fixups_.push_back(here());
  if (wide_) {
    put64(image_base_ + target_rva);
  } else {
    put32(static_cast<std::uint32_t>(image_base_ + target_rva));
  }
}

// Maps only RVAs that fall within a section's raw data, since Place.size is the aligned file size.
// Any other RVA throws.
std::size_t PeImage::file_offset(std::uint32_t rva) const {
  for (const Place& place : sections) {
    if (rva >= place.rva && rva < place.rva + place.size) return place.file_offset + (rva - place.rva);
  }
  throw std::out_of_range("no section holds that RVA");
}

void PeImage::put16(std::size_t offset, std::uint16_t value) {
  put_le(bytes, offset, value, 2);
}

void PeImage::put32(std::size_t offset, std::uint32_t value) {
  put_le(bytes, offset, value, 4);
}

void PeImage::put64(std::size_t offset, std::uint64_t value) {
  put_le(bytes, offset, value, 8);
}

// Reads little-endian. bytes.at throws when the four bytes run past the end.
std::uint32_t PeImage::get32(std::size_t offset) const {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(offset + i);
  return value;
}

PeImageBuilder::PeImageBuilder(PeFormat format, std::uint64_t image_base)
    : machine(format == PeFormat::pe32_plus ? kMachineAmd64 : kMachineI386), format_(format), image_base_(image_base) {}

// Places the section at next_rva_ with a size of at least its content, and takes over its fix-ups.
// The next section starts at the following alignment step; an empty section still uses one step.
// With an alignment of 0x1000, rva 0x1000 and size 0x234 give next_rva_ = 0x2000.
std::uint32_t PeImageBuilder::add_section(const std::string& name, const SectionWriter& content,
                                          std::uint32_t section_characteristics, std::uint32_t virtual_size) {
  const std::uint32_t rva = next_rva_;
  const std::uint32_t size = std::max<std::uint32_t>(virtual_size, static_cast<std::uint32_t>(content.bytes().size()));
  sections_.push_back({name, content.bytes(), rva, size, section_characteristics});
  fixups_.insert(fixups_.end(), content.fixups().begin(), content.fixups().end());
  next_rva_ = align_up(rva + std::max<std::uint32_t>(size, 1), section_alignment);
  return rva;
}

std::uint32_t PeImageBuilder::add_imports(const std::vector<PeImport>& imports) {
  const std::uint32_t rva = next_rva_;
  const std::uint32_t slot = wide() ? 8 : 4;
  std::vector<std::uint8_t> bytes;

  // Descriptors, then per library its lookup table and its address table,
  // then the hint/name entries, then the library names.
  std::uint32_t offset = static_cast<std::uint32_t>((imports.size() + 1) * 20);
  std::vector<std::uint32_t> lookup(imports.size()), address(imports.size());
  for (std::size_t i = 0; i < imports.size(); ++i) {
    // Each table has one slot per function plus a zero terminator. Two functions in PE32+ give 24
    // bytes.
    const auto table = static_cast<std::uint32_t>((imports[i].functions.size() + 1) * slot);
    lookup[i] = offset;
    address[i] = offset + table;
    offset += 2 * table;
  }
  for (std::size_t i = 0; i < imports.size(); ++i) {
    const PeImport& import = imports[i];
    for (std::size_t j = 0; j < import.functions.size(); ++j) {
      const std::string& function = import.functions[j];
      std::uint64_t thunk = 0;
      // "#n" imports by ordinal, with the top bit of the slot set. std::stoul throws if the text
      // after '#' is not a number.
      if (!function.empty() && function[0] == '#') {
        thunk = std::stoul(function.substr(1)) | (wide() ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 31));
      } else {
        thunk = rva + offset;
        put_le(bytes, offset, 0, 2);   // hint
        put_text(bytes, offset + 2, function);
        // Each hint/name entry is 2 + length + 1 bytes, padded to an even offset. At 100, "abs"
        // ends at 106 and "strlen" ends at 110.
        offset = (offset + 2 + static_cast<std::uint32_t>(function.size()) + 1 + 1) & ~1u;
      }
      put_le(bytes, lookup[i] + j * slot, thunk, slot);
      put_le(bytes, address[i] + j * slot, thunk, slot);
      import_slots_.emplace_back(import.library + "!" + function, rva + address[i] + static_cast<std::uint32_t>(j * slot));
    }
    put_le(bytes, lookup[i] + import.functions.size() * slot, 0, slot);
    put_le(bytes, address[i] + import.functions.size() * slot, 0, slot);
  }
  // Library names go after all hint/name entries, so each descriptor's Name points past the end of
  // offset.
  for (std::size_t i = 0; i < imports.size(); ++i) {
    put_le(bytes, i * 20 + 0, rva + lookup[i], 4);    // OriginalFirstThunk
    put_le(bytes, i * 20 + 12, rva + offset, 4);      // Name
    put_le(bytes, i * 20 + 16, rva + address[i], 4);  // FirstThunk
    put_text(bytes, offset, imports[i].library);
    offset += static_cast<std::uint32_t>(imports[i].library.size()) + 1;
  }
  // The closing descriptor is all zeros.
  bytes.resize(std::max<std::size_t>({bytes.size(), offset, (imports.size() + 1) * 20}), 0);

  SectionWriter content(rva, image_base_, wide());
  content.put_bytes(bytes);
  import_directory_ = rva;
  // The directory size covers only the descriptors, including the closing one, not the tables or
  // names.
  import_directory_size_ = static_cast<std::uint32_t>((imports.size() + 1) * 20);
  return add_section(".idata", content, kDataSection);
}

// Looks slots up by "library!function". The first match wins, and a missing key throws.
std::uint32_t PeImageBuilder::import_slot(const std::string& library, const std::string& function) const {
  for (const auto& [key, slot] : import_slots_) {
    if (key == library + "!" + function) return slot;
  }
  throw std::out_of_range("no such import");
}

void PeImageBuilder::add_export(std::uint32_t ordinal, std::uint32_t rva, const std::string& name) {
  exports_.push_back({ordinal, rva, name});
}

// The export and relocation sections are added last, so the relocation section can gather the
// fix-ups of every earlier section. build_sample_library relies on it being the final section.
PeImage PeImageBuilder::build() {
  std::uint32_t export_directory = 0, export_size = 0;
  if (!exports_.empty()) {
    const SectionWriter start = writer();
    const std::uint32_t rva = start.here();
    std::uint32_t base = exports_.front().ordinal, last = base;
    for (const Export& e : exports_) {
      base = std::min(base, e.ordinal);
      last = std::max(last, e.ordinal);
    }
    std::vector<const Export*> named;
    for (const Export& e : exports_) {
      if (!e.name.empty()) named.push_back(&e);
    }
    // Names are sorted by byte value, as the PE export name table requires, and the ordinal table
    // follows the same order.
    std::sort(named.begin(), named.end(), [](const Export* a, const Export* b) { return a->name < b->name; });
    // The function table spans every ordinal from base to last, so gaps get a 0 entry. The
    // sample's ordinal 11 is one such gap.
    const std::uint32_t count = last - base + 1;
    const auto name_count = static_cast<std::uint32_t>(named.size());
    // The export directory takes 40 bytes, followed by the function table, the name table, the
    // ordinal table and the strings.
    const std::uint32_t functions = 40, names = functions + 4 * count, ordinals = names + 4 * name_count;
    std::uint32_t strings = ordinals + 2 * name_count;

    std::vector<std::uint8_t> bytes;
    put_le(bytes, 12, rva + strings, 4);   // the library's own name
    put_text(bytes, strings, "sample.dll");
    // Skips the 10 characters of "sample.dll" and their NUL.
    strings += 11;
    put_le(bytes, 16, base, 4);
    put_le(bytes, 20, count, 4);
    put_le(bytes, 24, name_count, 4);
    put_le(bytes, 28, rva + functions, 4);
    put_le(bytes, 32, rva + names, 4);
    put_le(bytes, 36, rva + ordinals, 4);
    for (std::uint32_t i = 0; i < count; ++i) put_le(bytes, functions + 4 * i, 0, 4);
    for (const Export& e : exports_) put_le(bytes, functions + 4 * (e.ordinal - base), e.rva, 4);
    for (std::uint32_t i = 0; i < name_count; ++i) {
      put_le(bytes, names + 4 * i, rva + strings, 4);
      // The ordinal table stores each name's index into the function table, that is, its ordinal
      // minus base.
      put_le(bytes, ordinals + 2 * i, named[i]->ordinal - base, 2);
      put_text(bytes, strings, named[i]->name);
      strings += static_cast<std::uint32_t>(named[i]->name.size()) + 1;
    }
    SectionWriter content = start;
    content.put_bytes(bytes);
    export_directory = add_section(".edata", content, kReadOnlySection);
    export_size = static_cast<std::uint32_t>(bytes.size());
  }

  std::uint32_t relocation_directory = 0, relocation_size = 0;
  if (!fixups_.empty()) {
    std::map<std::uint32_t, std::vector<std::uint16_t>> pages;
    const unsigned type = wide() ? 10 : 3;   // 64-bit or 32-bit absolute address
    for (const std::uint32_t rva : fixups_) {
      // Fix-ups are grouped by 4 KiB page. Each entry keeps the type in its top 4 bits and the
      // offset within the page in its low 12.
      pages[rva & ~0xFFFu].push_back(static_cast<std::uint16_t>((type << 12) | (rva & 0xFFF)));
    }
    SectionWriter content = writer();
    for (auto& [page, entries] : pages) {
      if (entries.size() % 2 != 0) entries.push_back(0);   // blocks end on a 4-byte boundary
      content.put32(page);
      // The block size counts its 8-byte head and the entries. Three entries are padded to four,
      // giving 16 bytes.
      content.put32(static_cast<std::uint32_t>(8 + 2 * entries.size()));
      for (std::uint16_t entry : entries) content.put({static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(entry >> 8)});
    }
    relocation_size = static_cast<std::uint32_t>(content.bytes().size());
    relocation_directory = add_section(".reloc", content, kReadOnlySection);
  }

  PeImage image;
  image.wide = wide();
  std::vector<std::uint8_t>& bytes = image.bytes;
  // The headers take a fixed, zeroed 0x400 bytes, and the sections follow from there.
  bytes.assign(kHeadersSize, 0);
  put_le(bytes, 0, 0x5A4D, 2);
  put_le(bytes, 60, PeImage::kNtOffset, 4);
  const std::size_t nt = PeImage::kNtOffset;
  put_le(bytes, nt, 0x00004550, 4);
  put_le(bytes, nt + 4, machine, 2);
  put_le(bytes, nt + 6, sections_.size(), 2);
  put_le(bytes, nt + 20, wide() ? 240 : 224, 2);
  put_le(bytes, nt + 22, characteristics, 2);
  const std::size_t optional = image.optional_header();
  put_le(bytes, optional, wide() ? 0x20B : 0x10B, 2);
  put_le(bytes, optional + 16, entry_point, 4);
  if (wide()) {
    put_le(bytes, optional + 24, image_base_, 8);
  } else {
    put_le(bytes, optional + 28, image_base_, 4);
  }
  put_le(bytes, optional + 32, section_alignment, 4);
  put_le(bytes, optional + 36, kFileAlignment, 4);
  put_le(bytes, optional + 40, 6, 2);   // operating system version 6.0
  put_le(bytes, optional + 48, 6, 2);   // subsystem version 6.0
  // The image size is the RVA just past the last section added.
  put_le(bytes, optional + 56, next_rva_, 4);
  put_le(bytes, optional + 60, kHeadersSize, 4);
  put_le(bytes, optional + 68, 2, 2);   // windows GUI subsystem
  // This is the count of data directories, at an offset that differs because the PE32+ optional
  // header has wider fields.
  put_le(bytes, optional + (wide() ? 108 : 92), 16, 4);
  const auto directory = [&](int index, std::uint32_t rva, std::uint32_t size) {
    put_le(bytes, image.directory(index), rva, 4);
    put_le(bytes, image.directory(index) + 4, size, 4);
  };
  directory(0, export_directory, export_size);
  directory(1, import_directory_, import_directory_size_);
  directory(5, relocation_directory, relocation_size);

  // Sections follow one another in the file, each padded to 0x200. A section with no bytes gets
  // file offset 0.
  std::uint32_t file_offset = kHeadersSize;
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Section& section = sections_[i];
    const std::size_t header = image.section_header(static_cast<int>(i));
    const auto raw_size = align_up(static_cast<std::uint32_t>(section.bytes.size()), kFileAlignment);
    std::memcpy(bytes.data() + header, section.name.data(), std::min<std::size_t>(section.name.size(), 8));
    put_le(bytes, header + 8, section.virtual_size, 4);
    put_le(bytes, header + 12, section.rva, 4);
    put_le(bytes, header + 16, raw_size, 4);
    put_le(bytes, header + 20, raw_size ? file_offset : 0, 4);
    put_le(bytes, header + 36, section.characteristics, 4);
    bytes.resize(file_offset + raw_size, 0);
    std::copy(section.bytes.begin(), section.bytes.end(), bytes.begin() + file_offset);
    // Place records the raw size, so file_offset resolves only RVAs inside a section's file bytes.
    image.sections.push_back({section.name, section.rva, file_offset, raw_size});
    file_offset += raw_size;
  }
  return image;
}

SampleLibrary build_sample_library(const SampleOptions& options) {
  PeImageBuilder builder(options.format, options.image_base);
  const bool wide = builder.wide();
  if (options.machine != 0) builder.machine = options.machine;
  // Clearing this flag turns the image into one that is not a library, whose entry point the
  // loader does not run.
  if (!options.library) builder.characteristics &= ~0x2000;
  SampleLibrary sample;
  std::uint32_t note_slot = 0;   // the slot of the function the entry point hands on to
  // The imports are added before the code and data, so the code can refer to the note_call slot's
  // RVA.
  if (!options.imports.empty()) {
    builder.add_imports(options.imports);
    for (const PeImport& import : options.imports) {
      for (const std::string& function : import.functions) {
        sample.import_slots.push_back(builder.import_slot(import.library, function));
        // The entry point forwards to the first note_call slot. With no such import it returns 1
        // itself.
        if (function == "note_call" && note_slot == 0) note_slot = sample.import_slots.back();
      }
    }
  }
  sample.image_base = options.image_base;
  // The data section follows the code section, one alignment step on.
  const std::uint32_t code_rva = builder.next_rva();
  // The data section's RVA is assumed before the code is written. The check at the add_section
  // call for .data throws if the code outgrows one alignment step.
  const std::uint32_t data_rva = code_rva + builder.section_alignment;
  sample.counter_rva = data_rva;
  // The data section holds the counter at +0, the self-address slot at +8 and the 56-byte record
  // at +16.
  sample.self_rva = data_rva + 8;
  sample.record_rva = data_rva + 16;

  SectionWriter code = builder.writer();
  std::uint32_t add = 0, sub = 0, record = 0;
  if (wide) {
    sample.entry_rva = code.here();
    code.put({0x48, 0xB8});                   // mov rax, counter
    code.put_address(sample.counter_rva);
    code.put({0xFF, 0x00});                   // inc dword [rax]
    if (note_slot != 0) {
      code.put({0xFF, 0x25});                 // jmp [rip + slot]
      // The displacement is relative to the end of its own 4 bytes: slot minus the address just
      // after them.
      code.put32(note_slot - (code.here() + 4));
    } else {
      code.put({0xB8, 1, 0, 0, 0, 0xC3});     // mov eax, 1; ret
    }
    add = code.here();
    code.put({0x8D, 0x04, 0x11, 0xC3});       // lea eax, [rcx + rdx]; ret
    sub = code.here();
    code.put({0x89, 0xC8, 0x29, 0xD0, 0xC3}); // mov eax, ecx; sub eax, edx; ret
    record = code.here();
    code.put({0x48, 0xB8});                   // mov rax, record
    code.put_address(sample.record_rva);
    code.put({0x48, 0x89, 0x08,               // mov [rax], rcx
              0x48, 0x89, 0x50, 0x08,         // mov [rax + 8], rdx
              0x4C, 0x89, 0x40, 0x10,         // mov [rax + 16], r8
              0x4C, 0x89, 0x48, 0x18,         // mov [rax + 24], r9
              0x48, 0x8B, 0x4C, 0x24, 0x28,   // mov rcx, [rsp + 40]
              0x48, 0x89, 0x48, 0x20,         // mov [rax + 32], rcx
              0x48, 0x8B, 0x4C, 0x24, 0x30,   // mov rcx, [rsp + 48]
              0x48, 0x89, 0x48, 0x28,         // mov [rax + 40], rcx
              0xFF, 0x40, 0x30,               // inc dword [rax + 48]
              0xB8, 1, 0, 0, 0, 0xC3});       // mov eax, 1; ret
  } else {
    sample.entry_rva = code.here();
    code.put({0xFF, 0x05});                   // inc dword [counter]
    code.put_address(sample.counter_rva);
    if (note_slot != 0) {
      code.put({0xFF, 0x25});                 // jmp [slot]
      // PE32 has no RIP-relative form, so the slot's absolute address is written and relocated
      // with the rest.
      code.put_address(note_slot);
    } else {
      code.put({0xB8, 1, 0, 0, 0, 0xC2, 12, 0});   // mov eax, 1; ret 12
    }
    add = code.here();
    code.put({0x8B, 0x44, 0x24, 0x04, 0x03, 0x44, 0x24, 0x08, 0xC2, 8, 0});   // a + b; ret 8
    sub = code.here();
    code.put({0x8B, 0x44, 0x24, 0x04, 0x2B, 0x44, 0x24, 0x08, 0xC2, 8, 0});   // a - b; ret 8
    record = code.here();
    code.put({0xB8});                         // mov eax, record
    code.put_address(sample.record_rva);
    for (std::uint8_t i = 0; i < 6; ++i) {
      code.put({0x8B, 0x4C, 0x24, static_cast<std::uint8_t>(4 + 4 * i),   // mov ecx, [esp + 4 + 4i]
                0x89, 0x48, static_cast<std::uint8_t>(8 * i)});          // mov [eax + 8i], ecx
    }
    code.put({0xFF, 0x40, 0x30,               // inc dword [eax + 48]
              0xB8, 1, 0, 0, 0, 0xC2, 24, 0});   // mov eax, 1; ret 24
  }
  builder.add_section(".text", code, kCodeSection);

  SectionWriter data = builder.writer();
  data.zeros(8);
  data.put_address(sample.self_rva);
  // Pads the data section to 72 bytes whatever the slot width. PE32: 8 + 4 = 12, then 60 zeros.
  data.zeros(16 + 56 - data.bytes().size());
  if (builder.add_section(".data", data, kDataSection) != data_rva) throw std::logic_error("sample layout");

  builder.add_export(10, sub, "012");
  builder.add_export(12, add, "add");
  // An empty attach_export leaves ordinal 13 with no name, so it can be reached only by ordinal.
  builder.add_export(13, record, options.attach_export);
  // With entry off, the builder's own entry_point value stays in place.
  if (options.entry) builder.entry_point = sample.entry_rva;
  sample.add_rva = add;
  sample.sub_rva = sub;
  sample.recorder_rva = record;
  sample.image = builder.build();
  // The code always writes fix-ups, so a relocation section always exists and is the last section.
  sample.reloc_rva = sample.image.sections.back().rva;
  return sample;
}

}  // namespace korvalo::test
