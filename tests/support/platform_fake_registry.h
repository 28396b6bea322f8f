// A registry for tests on systems without one: values and failures seeded
// per root, view and key, and a log of every read in the order it happened.
// Install it with zv::platform::Registry::use_backend (ScopedFakeRegistry
// does that for its lifetime).
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "utils/platform/registry.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::test {

class FakeRegistry : public platform::RegistryBackend {
public:
    using Root = platform::RegistryRoot;
    using View = platform::RegistryView;

    struct Read {
        Root root;
        View view;
        std::string key_path;
        std::string value_name;
        bool operator==(const Read&) const = default;
    };

    // A value stored under the key in the view. The default view of a 64-bit
    // process is the 64-bit view, so seeding view_64 serves both.
    void set(Root root, View view, const std::string& key_path, const std::string& value_name,
             platform::RegistryValue value) {
        values_[{root, normal_view(view), fold(key_path), fold(value_name)}] = std::move(value);
        keys_[{root, normal_view(view), fold(key_path)}] = 0;
    }
    // An existing key (possibly without the value that is read).
    void add_key(Root root, View view, const std::string& key_path) {
        keys_[{root, normal_view(view), fold(key_path)}] = 0;
    }
    // Opening the key fails with `code` (for example 5, access denied).
    void fail_key(Root root, View view, const std::string& key_path, int code) {
        keys_[{root, normal_view(view), fold(key_path)}] = code;
    }

    const std::vector<Read>& reads() const { return reads_; }

    platform::RegistryValue read(Root root, const std::string& key_path, const std::string& value_name,
                                 View view) override {
        reads_.push_back({root, view, key_path, value_name});
        const auto key = keys_.find({root, normal_view(view), fold(key_path)});
        if (key == keys_.end()) {
            throw platform::RegistryError(2, "key not found: " + key_path);
        }
        if (key->second != 0) {
            throw platform::RegistryError(key->second, "cannot open " + key_path);
        }
        const auto value = values_.find({root, normal_view(view), fold(key_path), fold(value_name)});
        if (value == values_.end()) {
            throw platform::RegistryError(2, "value not found: " + value_name);
        }
        return value->second;
    }

private:
    static View normal_view(View view) { return view == View::default_view ? View::view_64 : view; }
    static std::string fold(const std::string& s) { return platform::casefold(s); }

    std::map<std::tuple<Root, View, std::string, std::string>, platform::RegistryValue> values_;
    std::map<std::tuple<Root, View, std::string>, int> keys_;
    std::vector<Read> reads_;
};

// Routes every Registry read to the fake while it lives.
class ScopedFakeRegistry : public FakeRegistry {
public:
    ScopedFakeRegistry() { platform::Registry::use_backend(this); }
    ~ScopedFakeRegistry() override { platform::Registry::use_backend(nullptr); }
    ScopedFakeRegistry(const ScopedFakeRegistry&) = delete;
    ScopedFakeRegistry& operator=(const ScopedFakeRegistry&) = delete;
};

}  // namespace zv::test
