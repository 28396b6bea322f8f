// The loose order of version texts: "1.0" < "1.0.0", "1.10" > "1.9",
// "1.21.0" < "1.21.0rc1".
//
// A version is cut into components: maximal runs of decimal digits (numbers),
// maximal runs of the letters a-z, and maximal runs of any other characters
// except the period, which only separates. Components compare from the left;
// a number is lower than any text, numbers compare by value and texts by
// character codes; a list that is a beginning of the other is lower.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zv {

class LooseVersion {
public:
    // Digit runs are kept as text without leading zeros, so that numbers of
    // any length compare by value.
    struct Number {
        std::string digits;
    };
    using Component = std::variant<Number, std::string>;

    explicit LooseVersion(std::string_view text);

    const std::vector<Component>& components() const { return components_; }

    // Negative, zero or positive as `a` is lower than, equal to or higher
    // than `b`.
    static int compare(const LooseVersion& a, const LooseVersion& b);

    friend bool operator<(const LooseVersion& a, const LooseVersion& b) { return compare(a, b) < 0; }
    friend bool operator==(const LooseVersion& a, const LooseVersion& b) { return compare(a, b) == 0; }

private:
    std::vector<Component> components_;
};

// compare(LooseVersion(a), LooseVersion(b)).
int compare_versions(std::string_view a, std::string_view b);

}  // namespace zv
