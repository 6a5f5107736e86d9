#pragma once
// The search engine's web host, without scheme and path.

#include "text/text.h"

namespace korvalo {

inline constexpr const char* kEngineHostVariable = "KORVALO_ENGINE_HOST";
inline constexpr const char* kDefaultEngineHost = "www.baidu.com";

// KORVALO_ENGINE_HOST (host or host:port) when set and not empty, otherwise
// "www.baidu.com".
Text engine_host();

}  // namespace korvalo
