// libcurl, opened when the first download needs it (see lazy_library.h).
// Without the library curl_easy_init gives no handle, which the download
// code reports as an HTTP client that could not be initialised.
#include <curl/curl.h>

#include <cstdarg>

#include "utils/lazy_library.h"

namespace {

zv::LazyLibrary curl("libcurl.so.4");

}  // namespace

ZV_LAZY_FORWARD(curl, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
ZV_LAZY_FORWARD(curl, CURL*, curl_easy_init, (void), (), nullptr)
ZV_LAZY_FORWARD(curl, CURLcode, curl_easy_perform, (CURL * handle), (handle), CURLE_FAILED_INIT)
ZV_LAZY_FORWARD(curl, void, curl_easy_cleanup, (CURL * handle), (handle), void())
ZV_LAZY_FORWARD(curl, const char*, curl_easy_strerror, (CURLcode code), (code), "libcurl is missing")

// The two variadic calls take exactly one argument after the option; it is
// read with the type libcurl itself reads for that option's range. The
// names stand in parentheses: curl.h also defines them as macros.
extern "C" CURLcode (curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    static auto* const real = curl.function<decltype(::curl_easy_setopt)>("curl_easy_setopt");
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    std::va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = real(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        code = real(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        code = real(handle, option, va_arg(args, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        code = real(handle, option, va_arg(args, curl_off_t));
    } else {
        code = real(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return code;
}

extern "C" CURLcode (curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
    static auto* const real = curl.function<decltype(::curl_easy_getinfo)>("curl_easy_getinfo");
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    std::va_list args;
    va_start(args, info);
    CURLcode code = real(handle, info, va_arg(args, void*));
    va_end(args);
    return code;
}
