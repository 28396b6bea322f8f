/*
 * Opens the library once under std::call_once, so symbol and error on any thread share one dlopen
 * attempt and its saved dlerror text.
 */
#include "utils/lazy_library.h"

#include <dlfcn.h>

namespace zv {

void LazyLibrary::open() {
    std::call_once(once_, [this] {
        handle_ = dlopen(file_, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* reason = dlerror();
            error_ = std::string("cannot load ") + file_ + (reason != nullptr ? std::string(": ") + reason : "");
        }
    });
}

void* LazyLibrary::symbol(const char* name) {
    open();
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

std::string LazyLibrary::error() {
    open();
    return error_;
}

}  // namespace zv
