#pragma once
// Where the announcement page of the self-update lives.

#include "text/text.h"

namespace korvalo {

// The built-in address lies under a reserved domain, so that nothing real is
// contacted; mirrors and tests point the program elsewhere with the
// environment variable KORVALO_UPDATE_URL, read here and nowhere else.
inline constexpr std::string_view kDefaultAnnouncementAddress =
    "https://updates.example.invalid/korvalo/announcement.html";

// KORVALO_UPDATE_URL when set and not empty, else the built-in address.
Text announcement_address();

}  // namespace korvalo
