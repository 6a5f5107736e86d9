/*
 * Reads the self-update settings from the environment: an unset or empty address falls back to the
 * built-in one, and an unset certificate file gives "".
 */
#include "update/update_address.h"

#include <cstdlib>

namespace korvalo {

Text announcement_address() {
  const char* configured = std::getenv("KORVALO_UPDATE_URL");
  if (configured != nullptr && *configured != '\0') return Text(configured);
  return Text(kDefaultAnnouncementAddress);
}

std::string update_ca_file() {
  const char* configured = std::getenv("KORVALO_UPDATE_CA_FILE");
  return configured != nullptr ? std::string(configured) : std::string();
}

}  // namespace korvalo
