/*
 * Orders loose version strings. LooseVersion splits a text into numeric and textual components,
 * and compare walks two component lists side by side. Numbers compare by value, a number sorts
 * before any text, and texts compare bytewise. When one list is a prefix of the other, the shorter
 * sorts first.
 */
#include "utils/version_order.h"

#include <algorithm>

namespace zv {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// Capital letters count as other, so "RC" and "rc" form runs of different kinds.
bool is_other(char c) { return !is_digit(c) && !is_lower(c) && c != '.'; }

int compare_numbers(const LooseVersion::Number& a, const LooseVersion::Number& b) {
    if (a.digits.size() != b.digits.size()) {
        // With leading zeros stripped, more digits means a larger value: "9" sorts before "10".
        return a.digits.size() < b.digits.size() ? -1 : 1;
    }
    return a.digits.compare(b.digits);
}

int compare_texts(const std::string& a, const std::string& b) {
    // By character codes, as unsigned bytes.
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}
}  // namespace

LooseVersion::LooseVersion(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Dots only separate and are dropped, so "1..2" equals "1.2".
        if (c == '.') {
            ++i;
            continue;
        }
        // A component is a maximal run of one kind: "1.10rc2" splits into 1, 10, "rc", 2, and
        // "2-b" into 2, "-", "b".
        bool (*same_kind)(char) = is_digit(c) ? is_digit : is_lower(c) ? is_lower : is_other;
        std::size_t j = i;
        while (j < text.size() && same_kind(text[j])) {
            ++j;
        }
        const auto run = text.substr(i, j - i);
        if (same_kind == is_digit) {
            // Leading zeros are dropped and an all-zero run becomes "0", so "1.007" and "1.7"
            // compare equal.
            const auto nonzero = run.find_first_not_of('0');
            components_.emplace_back(
                Number{nonzero == std::string_view::npos ? "0" : std::string(run.substr(nonzero))});
        } else {
            components_.emplace_back(std::string(run));
        }
        i = j;
    }
}

int LooseVersion::compare(const LooseVersion& a, const LooseVersion& b) {
    const auto& ca = a.components_;
    const auto& cb = b.components_;
    const auto n = std::min(ca.size(), cb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto* na = std::get_if<Number>(&ca[i]);
        const auto* nb = std::get_if<Number>(&cb[i]);
        int result = 0;
        if (na && nb) {
            result = compare_numbers(*na, *nb);
        } else if (na) {
            result = -1;
        } else if (nb) {
            result = 1;
        } else {
            result = compare_texts(std::get<std::string>(ca[i]), std::get<std::string>(cb[i]));
        }
        if (result != 0) {
            return result < 0 ? -1 : 1;
        }
    }
    if (ca.size() == cb.size()) {
        return 0;
    }
    // When both are equal up to the shorter length, the shorter sorts first: "1.0" comes before
    // "1.0.1" and before "1.0rc1".
    return ca.size() < cb.size() ? -1 : 1;
}

int compare_versions(std::string_view a, std::string_view b) {
    return LooseVersion::compare(LooseVersion(a), LooseVersion(b));
}

}  // namespace zv
