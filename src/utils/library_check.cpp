/*
 * Parses dotted version strings into lists of numbers, compares them, and checks the linked
 * libtorrent against the required minimum, building the message text on failure.
 */
#include "utils/library_check.h"

#include <cctype>
#include <vector>

#include <fmt/format.h>
#include <libtorrent/version.hpp>

namespace zv::library_check {

namespace {

std::vector<long> numbers(std::string_view v) {
    std::vector<long> out;
    size_t i = 0;
    while (i < v.size()) {
        size_t start = i;
        long n = 0;
        while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])) != 0) {
            n = n * 10 + (v[i] - '0');
            ++i;
        }
        if (i == start) {
            break;  // not a number: the comparable part ends here
        }
        out.push_back(n);
        // Anything other than a dot after a number ends parsing, so "1.2.0-rc1" gives {1, 2, 0}.
        if (i < v.size() && v[i] != '.') {
            break;
        }
        ++i;
    }
    return out;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
    const auto x = numbers(a);
    const auto y = numbers(b);
    // The shorter list counts as padded with zeros, so "1.0" equals "1.0.0", and "1.0.10" beats
    // "1.0.9" because 10 > 9 in the third place.
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const long p = i < x.size() ? x[i] : 0;
        const long q = i < y.size() ? y[i] : 0;
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
    return 0;
}

std::string libtorrent_version() { return lt::version(); }

std::optional<std::string> check_libtorrent(const std::string& installed) {
    // Equal or newer passes; "1.0.8" compares below "1.0.9" and yields the message.
    if (compare_versions(installed, required_libtorrent_version) >= 0) {
        return std::nullopt;
    }
    return fmt::format("Wrong library version. Installed: {}. Required: {}", "libtorrent " + installed,
                       std::string("libtorrent >= ") + required_libtorrent_version);
}

std::string missing_library_message(std::string_view library) {
    return fmt::format("Required library is missing: {}", library);
}

}  // namespace zv::library_check
