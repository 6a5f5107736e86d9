#pragma once
// Where the announcement page of the self-update lives.

#include <string>

#include "text/text.h"

namespace korvalo {

// The built-in address lies under a reserved domain, so that nothing real is
// contacted; mirrors and tests point the program elsewhere with the
// environment variable KORVALO_UPDATE_URL, read here and nowhere else.
inline constexpr std::string_view kDefaultAnnouncementAddress =
    "https://updates.example.invalid/korvalo/announcement.html";

// KORVALO_UPDATE_URL when set and not empty, else the built-in address.
Text announcement_address();

// KORVALO_UPDATE_CA_FILE: a PEM file of certificates to trust instead of the
// system's for every fetch of the self-update (a mirror with a certificate of
// its own, the tests' servers); "" when not set.
std::string update_ca_file();

}  // namespace korvalo
