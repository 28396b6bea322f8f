/*
 * Fetches one address over libcurl into memory. download_url percent-encodes the address once,
 * then calls attempt up to three times on DownloadException. attempt builds a fresh easy handle
 * for each try, with connect, stall and overall time limits and a size cap. Transport failures are
 * turned into the user-readable texts by failure_text, and libcurl's own message is kept as the
 * detail. decode_json parses bodies with a nesting limit.
 */
#include "utils/download.h"

#include <cmath>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace zv {

namespace {

constexpr int attempts = 3;
constexpr long max_redirects = 30;

void global_init() {
    static std::once_flag once;
    // libcurl's global setup runs once per process, before the first handle is made; call_once
    // keeps concurrent first downloads from racing it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
    CURL* handle = curl_easy_init();
    ~CurlHandle() {
        if (handle) {
            curl_easy_cleanup(handle);
        }
    }
};

struct Sink {
    std::string body;
    bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const auto bytes = size * count;
    // Returning fewer bytes than offered makes libcurl abort the transfer; too_large lets attempt
    // tell this abort apart from other write errors.
    if (sink->body.size() + bytes > max_download_size) {
        sink->too_large = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return bytes;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The failure text for a transfer that ended with `code`.
std::string failure_text(CURLcode code, CURL* handle, std::string_view domain) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return could_not_resolve_text(domain);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return could_not_connect_text;
    case CURLE_OPERATION_TIMEDOUT: {
        // A time-out before the connection was made is a connect failure.
        curl_off_t connected_after = 0;
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected_after);
        // CONNECT_TIME_T stays 0 when no connection was made.
        return connected_after > 0 ? read_timeout_text : could_not_connect_text;
    }
    default:
        return download_failed_text;
    }
}

HttpResponse attempt(std::string_view domain, const std::string& wire_url, double timeout_seconds,
                     const std::optional<BasicAuth>& auth, double deadline_seconds) {
    CurlHandle curl;
    if (!curl.handle) {
        throw DownloadException(download_failed_text, "the HTTP client could not be initialised");
    }
    CURL* h = curl.handle;
    char errors[CURL_ERROR_SIZE] = {};
    Sink sink;
    // Example: timeout_seconds 2.5 gives timeout_ms 2500 and stall_seconds 3. A value of 0.0004
    // rounds to 0 and is raised to 1 ms, so no limit is ever passed as 0.
    const long timeout_ms = std::max(1L, std::lround(timeout_seconds * 1000.0));
    const long stall_seconds = std::max(1L, std::lround(std::ceil(timeout_seconds)));

    curl_easy_setopt(h, CURLOPT_URL, wire_url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errors);
    // Without signals, libcurl can run in several threads at once.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // A read that waits longer than the time-out for one byte ends the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    // And the whole attempt, redirects included, ends at its deadline.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(1L, std::lround(deadline_seconds * 1000.0)));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_download_size));
    // An empty string asks for every encoding libcurl supports, and the body is decoded before
    // write_body sees it.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (auth) {
        // Credentials go only to the host of the address asked for, never to
        // a host a redirect points at.
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(h, CURLOPT_USERNAME, auth->login.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, auth->password.c_str());
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        std::string detail = errors[0] ? errors : curl_easy_strerror(code);
        // A body over the limit shows up as a write error or as CURLE_FILESIZE_EXCEEDED; both are
        // reported as the size limit.
        if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            detail = fmt::format("the response is larger than {} bytes", max_download_size);
        }
        throw DownloadException(failure_text(code, h, domain), fmt::format("{} (curl error {})", detail,
                                                                            static_cast<int>(code)));
    }
    HttpResponse response;
    // Any status code, 404 or 500 included, is returned as a response; only transport failures
    // throw.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status_code);
    response.body = std::move(sink.body);
    return response;
}

}  // namespace

nlohmann::json decode_json(std::string_view text) {
    const nlohmann::json::parser_callback_t limit = [](int depth, nlohmann::json::parse_event_t,
                                                       nlohmann::json&) {
        // Throwing from the callback stops parsing at the first value deeper than max_json_depth.
        // JsonDecodeError is not a nlohmann exception, so it passes the catch below unchanged.
        if (depth > max_json_depth) {
            throw JsonDecodeError(fmt::format("JSON nested deeper than {} levels", max_json_depth));
        }
        return true;
    };
    try {
        return nlohmann::json::parse(text, limit);
    } catch (const nlohmann::json::exception& e) {
        throw JsonDecodeError(e.what());
    }
}

std::string could_not_resolve_text(std::string_view domain) {
    return fmt::format("Could not resolve {}. Check your DNS settings.", domain.empty() ? "the domain" : domain);
}

std::string encode_url_for_wire(std::string_view url) {
    // Unreserved and reserved characters of an address, and '%'.
    static constexpr std::string_view keep =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
    std::string out;
    out.reserve(url.size());
    // Example: "a b%zz%41" becomes "a%20b%25zz%41". The space, and the '%' that is not followed by
    // two hex digits, are escaped; the valid escape is kept. Each byte of a multi-byte character
    // is escaped on its own.
    for (std::size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        const bool valid_escape = c == '%' && i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]);
        if (keep.find(c) != std::string_view::npos || valid_escape) {
            out += c;
        } else {
            // The cast makes bytes from 0x80 up print as two hex digits rather than as a negative
            // number.
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

HttpResponse download_url(std::string_view domain, std::string_view url, double timeout_seconds,
                          const std::optional<BasicAuth>& auth, double deadline_seconds) {
    global_init();
    const auto wire_url = encode_url_for_wire(url);
    // i counts attempts from 1. Only DownloadException is retried, with no pause between tries;
    // any other exception leaves at once.
    for (int i = 1;; ++i) {
        try {
            return attempt(domain, wire_url, timeout_seconds, auth, deadline_seconds);
        } catch (const DownloadException& e) {
            if (i == attempts) {
                spdlog::info("download_url: giving up after {} attempts: {} ({})", attempts, e.what(), e.detail());
                throw;
            }
            spdlog::info("download_url: retrying the download after receiving an exception: {} ({})", e.what(),
                         e.detail());
        }
    }
}

}  // namespace zv
