#pragma once

#include <cstdint>

// How code inside a loaded library image is called. A library runs only on
// the CPU it was built for: 32-bit x86 code (PE32) in a 32-bit x86 build,
// x86-64 code (PE32+) in an x86-64 build, each with the Windows calling
// convention of that CPU. Other hosts lay images out but never call them.
#if defined(__x86_64__)
#define KORVALO_IMAGE_CALL __attribute__((ms_abi))
#elif defined(__i386__)
#define KORVALO_IMAGE_CALL __attribute__((stdcall))
#else
#define KORVALO_IMAGE_CALL
#endif

namespace korvalo {

#if defined(__x86_64__)
inline constexpr bool kImageCodeRuns = true;
inline constexpr bool kImageCodeWide = true;           // PE32+
inline constexpr std::uint16_t kImageCodeMachine = 0x8664;
#elif defined(__i386__)
inline constexpr bool kImageCodeRuns = true;
inline constexpr bool kImageCodeWide = false;          // PE32
inline constexpr std::uint16_t kImageCodeMachine = 0x014C;
#else
inline constexpr bool kImageCodeRuns = false;
inline constexpr bool kImageCodeWide = false;
inline constexpr std::uint16_t kImageCodeMachine = 0;
#endif

// Whether code of an image of this format and machine may run on this host.
constexpr bool image_code_runs_here(bool wide, std::uint16_t machine) {
  return kImageCodeRuns && wide == kImageCodeWide && machine == kImageCodeMachine;
}

// A library's entry point: module handle, reason (1 attach, 0 detach), reserved.
using LibraryEntry = int(KORVALO_IMAGE_CALL*)(void* module, std::uint32_t reason, void* reserved);

}  // namespace korvalo
