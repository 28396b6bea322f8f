// A simple enumeration built at run time: names numbered 0, 1, 2... in the
// order given, plus optional named values.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zv::view {

class Enum {
public:
    Enum(std::initializer_list<std::string> names,
         std::initializer_list<std::pair<std::string, int>> named = {}) {
        int n = 0;
        for (const auto& name : names) {
            values_[name] = n++;
        }
        for (const auto& [name, value] : named) {
            values_[name] = value;
        }
    }

    // The value of `name`; an unknown name throws std::out_of_range.
    int operator[](const std::string& name) const {
        auto it = values_.find(name);
        if (it == values_.end()) {
            throw std::out_of_range("Enum has no member " + name);
        }
        return it->second;
    }

    bool has(const std::string& name) const { return values_.count(name) != 0; }

    // The first name (in name order) carrying `value`.
    std::optional<std::string> name_of(int value) const {
        for (const auto& [name, v] : values_) {
            if (v == value) {
                return name;
            }
        }
        return std::nullopt;
    }

private:
    std::map<std::string, int> values_;
};

}  // namespace zv::view
