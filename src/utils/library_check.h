// Start-up check of the BitTorrent library's version.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::library_check {

inline constexpr const char* required_libtorrent_version = "1.0.9";

// Compares dotted versions component by component as numbers ("1.0.10" >
// "1.0.9"); a missing component counts as 0 and a non-numeric part ends the
// comparison of that side there. Returns <0, 0 or >0.
int compare_versions(std::string_view a, std::string_view b);

// The version of the libtorrent library in use.
std::string libtorrent_version();

// nullopt when `installed` satisfies the requirement; otherwise the text of
// the box: "Wrong library version. Installed: libtorrent {}. Required:
// libtorrent >= 1.0.9".
std::optional<std::string> check_libtorrent(const std::string& installed);

// The text for a library that cannot be loaded at all.
std::string missing_library_message(std::string_view library);

}  // namespace zv::library_check
