#include "query/engine_host.h"

#include <cstdlib>

namespace korvalo {

Text engine_host() {
  const char* value = std::getenv(kEngineHostVariable);
  if (value == nullptr || *value == '\0') return kDefaultEngineHost;
  return value;
}

}  // namespace korvalo
