// Feeds arbitrary bytes to InMemoryModule::load as a library image and looks
// up a few exports in whatever loads. Nothing may be read or written outside
// the buffer or the laid-out image, a failed load leaves the object empty,
// and release always empties it.
//
// No code of the input may run here: before loading, the image's CPU field
// (when the input is long enough to have one) is set to a CPU this host never
// runs, so the loader refuses any image that would need its entry point
// called and lays out all the others.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "skin/in_memory_module.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint16_t kForeignMachine = 0xAA64;   // ARM64

// Made-up addresses for most imports (they fit a 32-bit slot); names that
// start with '_' are left to the system loader.
std::uintptr_t resolve(const char* library, const char* function, std::uintptr_t user_value) {
  check(library != nullptr && function != nullptr && user_value == 7);
  if (function[0] == '_') return 0;
  return 0x1000 + std::strlen(library) + std::strlen(function);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that any read past it is caught.
  std::vector<std::uint8_t> image(data, data + size);
  if (size >= 64) {
    std::uint32_t nt = 0;
    std::memcpy(&nt, image.data() + 60, sizeof nt);
    if (nt <= size && size - nt >= 6) std::memcpy(image.data() + nt + 4, &kForeignMachine, sizeof kForeignMachine);
  }

  korvalo::InMemoryModule module;
  const bool loaded = module.load(image.data(), image.size(), resolve, 7);
  check(loaded == (module.handle() != 0));
  if (loaded) {
    check(!module.code_runs_here());
    for (const char* name : {"add", "12", "1", "0", "SkinH_AttachRes", ""}) module.proc_address(name);
    // 0 when the image's own sections have overwritten its headers.
    const std::uintptr_t entry = module.entry_point();
    check(entry == 0 || entry >= module.handle());
  }
  check(module.release());
  check(module.handle() == 0 && module.proc_address("1") == 0 && module.entry_point() == 0);
  return 0;
}
