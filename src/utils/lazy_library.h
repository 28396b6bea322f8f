// A shared library opened on its first use instead of at program start.
// Sound (SDL2, SDL2_mixer), the Secret Service (libsecret) and downloads
// (libcurl) pull in about seventy libraries between them; loading and
// relocating those before main() would keep the launcher window from showing
// for as long again as the rest of its start. POSIX only: on Windows the
// libraries are linked as usual.
#pragma once

#include <mutex>
#include <string>

namespace zv {

class LazyLibrary {
public:
    // `file` is the library's run-time name, e.g. "libSDL2-2.0.so.0".
    explicit LazyLibrary(const char* file) : file_(file) {}
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // The address of `name` in the library, opening the library on the first
    // call; null when the library or the symbol is missing (see error()).
    void* symbol(const char* name);

    // Why the library could not be opened (trying it first if no call has
    // yet); empty when it is open.
    std::string error();

    // Resolves `name` as a function of type `Function`, taken from the
    // library's own declaration (decltype), so that the forwarders keep the
    // library's signatures exactly.
    template <typename Function>
    Function* function(const char* name) {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    void open();

    const char* file_;
    std::once_flag once_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace zv

// Defines the C function `name` of an outside library as a forwarder to the
// library's own, loaded on the first call; without the library the call
// returns `fallback`. `params` and `args` are the parenthesised parameter and
// argument lists.
#define ZV_LAZY_FORWARD(library, result, name, params, args, fallback)                  \
    extern "C" result name params {                                                     \
        static auto* const real = (library).function<decltype(::name)>(#name);                 \
        return real != nullptr ? real args : fallback;                                  \
    }
