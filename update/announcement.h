#pragma once
// The announcement page of the self-update: a web page that carries marked
// values, each written as its marker, the value and a "-" that ends it.
//
//   最新版本：2.1-   the latest version text
//   下载地址：…-     the share page that holds the download link
//   文件名：…-       the file name the new version is stored under
//   SHA-256：…-      the SHA-256 of that file, 64 hexadecimal digits
//
// Only the first occurrence of a marker counts and a value ends at the first
// "-" after it, so no value holds a "-". Markers are GB18030 texts.

#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace korvalo {

inline constexpr std::string_view kLatestVersionMarker = "\xD7\xEE\xD0\xC2\xB0\xE6\xB1\xBE\xA3\xBA";  // 最新版本：
inline constexpr std::string_view kShareAddressMarker = "\xCF\xC2\xD4\xD8\xB5\xD8\xD6\xB7\xA3\xBA";   // 下载地址：
inline constexpr std::string_view kFileNameMarker = "\xCE\xC4\xBC\xFE\xC3\xFB\xA3\xBA";               // 文件名：
inline constexpr std::string_view kSha256Marker = "SHA-256\xA3\xBA";                                   // SHA-256：
inline constexpr std::string_view kValueTerminator = "-";

// The text between the first `marker` and the first `terminator` after it,
// both found case-sensitively where a character begins; "" when either is
// missing or the terminator follows the marker at once.
Text value_after_marker(std::string_view text, std::string_view marker, std::string_view terminator);

// The text without the spaces at its ends: the ASCII space and the
// ideographic space (bytes A1 A1). Tabs, line breaks and other characters stay.
Text trim_spaces(std::string_view text);

// Compares two version texts made of whole numbers joined by dots ("2.0",
// "2.10.1"), number by number, a missing number counting as 0 (so "2" equals
// "2.0.0" and "2.00"): <0, 0 or >0 as `a` is older than, equal to or newer
// than `b`; nothing when either is not such a text.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// What one check made of the announcement page.
enum class UpdateVerdict {
  current,    // the announced version is the own one, or an older one
  available,  // the announced version is newer than the own one
  unknown,    // no version to compare (page unreadable, marker or "-" missing, empty value, not a version)
};

struct AnnouncementReading {
  UpdateVerdict verdict = UpdateVerdict::unknown;
  Text latest_version;  // trimmed
};

// Reads the latest version off `page` and compares it with `own_version`,
// both trimmed: only a newer version is an update, so that an announcement
// can never lead back to an older one.
AnnouncementReading read_announcement(std::string_view page, std::string_view own_version);

// The SHA-256 the page gives for the new version's file, as 64 lower-case
// hexadecimal digits; "" when it gives none or not one of that form.
std::string announced_sha256(std::string_view page);

}  // namespace korvalo
