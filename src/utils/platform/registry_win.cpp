/*
 * Reads registry values through the Win32 API. WindowsRegistry::read opens the key in the
 * requested view, grows a buffer until RegQueryValueExW fits the value, and converts the raw bytes
 * by their type into a RegistryValue. Every failing status becomes a RegistryError carrying the
 * Windows error number, so ERROR_FILE_NOT_FOUND matches RegistryError::not_found.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "utils/platform/os_error.h"
#include "utils/platform/registry.h"
#include "utils/platform/unicode_helpers.h"

namespace zv::platform {

namespace {

HKEY root_handle(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::classes_root:
            return HKEY_CLASSES_ROOT;
        case RegistryRoot::current_user:
            return HKEY_CURRENT_USER;
        case RegistryRoot::local_machine:
            return HKEY_LOCAL_MACHINE;
        case RegistryRoot::users:
            return HKEY_USERS;
        case RegistryRoot::current_config:
            return HKEY_CURRENT_CONFIG;
    }
    // Reached only for a value outside the enum.
    return HKEY_CURRENT_USER;
}

REGSAM view_flag(RegistryView view) {
    switch (view) {
        case RegistryView::view_64:
            return KEY_WOW64_64KEY;
        case RegistryView::view_32:
            return KEY_WOW64_32KEY;
        case RegistryView::default_view:
            break;
    }
    // No flag: the key opens in the process's default view.
    return 0;
}

[[noreturn]] void fail(LSTATUS code, const std::string& what) {
    throw RegistryError(static_cast<int>(code),
                        "[WinError " + std::to_string(code) + "] " + os_error_text(static_cast<int>(code)) + ": " + what);
}

// Closes the key when read returns or throws. It is built only after a successful open, so it
// never closes an unopened handle.
class KeyCloser {
public:
    explicit KeyCloser(HKEY key) : key_(key) {}
    ~KeyCloser() { RegCloseKey(key_); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    HKEY key_;
};

// Wide text of `size` bytes, without the terminators the registry may store.
std::wstring wide_data(const std::vector<BYTE>& data, DWORD size) {
    // A trailing odd byte is dropped: 11 bytes give 5 characters. size must not exceed
    // data.size(); read passes only the size of a successful query, which fits the buffer.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
}

RegistryValue convert(DWORD type, const std::vector<BYTE>& data, DWORD size) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::wstring text = wide_data(data, size);
            // Strips the terminators the value may be stored with; NULs inside the text stay.
            while (!text.empty() && text.back() == L'\0') {
                text.pop_back();
            }
            return from_wide(text);
        }
        case REG_MULTI_SZ: {
            const std::wstring text = wide_data(data, size);
            std::vector<std::string> items;
            std::size_t start = 0;
            while (start < text.size()) {
                std::size_t end = text.find(L'\0', start);
                if (end == std::wstring::npos) {
                    end = text.size();
                }
                // An empty item marks the end, so the data a NUL b NUL NUL gives [a, b]. Items
                // after an empty one in the middle of the data are not read.
                if (end == start) {
                    break;
                }
                items.push_back(from_wide(text.substr(start, end - start)));
                start = end + 1;
            }
            return items;
        }
        case REG_DWORD: {
            DWORD v = 0;
            // Copies at most 4 bytes; shorter data leaves the rest of v zero.
            std::memcpy(&v, data.data(), std::min<std::size_t>(sizeof v, size));
            return static_cast<std::uint64_t>(v);
        }
        case REG_QWORD: {
            std::uint64_t v = 0;
            std::memcpy(&v, data.data(), std::min<std::size_t>(sizeof v, size));
            return v;
        }
        default:
            return std::vector<std::uint8_t>(data.begin(), data.begin() + size);
    }
}

class WindowsRegistry final : public RegistryBackend {
public:
    RegistryValue read(RegistryRoot root, const std::string& key_path, const std::string& value_name,
                       RegistryView view) override {
        const std::string what = key_path + "\\" + value_name;
        HKEY key = nullptr;
        const LSTATUS opened =
            RegOpenKeyExW(root_handle(root), to_wide(key_path).c_str(), 0, KEY_READ | view_flag(view), &key);
        if (opened != ERROR_SUCCESS) {
            fail(opened, what);
        }
        const KeyCloser closer(key);
        const std::wstring name = to_wide(value_name);
        std::vector<BYTE> data(256);
        for (;;) {
            DWORD type = 0;
            auto size = static_cast<DWORD>(data.size());
            const LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
            if (rc == ERROR_MORE_DATA) {
                // On ERROR_MORE_DATA, size holds the byte count needed. Taking at least double the
                // old size keeps the loop short if the value grows between calls: a reported 300
                // bytes gives 512.
                data.resize(std::max<std::size_t>(size, data.size() * 2));
                continue;
            }
            if (rc != ERROR_SUCCESS) {
                fail(rc, what);
            }
            return convert(type, data, size);
        }
    }
};

}  // namespace

RegistryBackend& system_registry() {
    static WindowsRegistry registry;
    return registry;
}

}  // namespace zv::platform
