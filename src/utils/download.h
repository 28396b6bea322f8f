// HTTP GET of the master server's files (the metadata document, torrents)
// with retries and the four user-readable failure texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/errors.h"

namespace zv {

// A transport failure of download_url. what() is the user-readable text;
// detail() says what the HTTP client reported, for the log.
class DownloadException : public Error {
public:
    DownloadException(const std::string& text, std::string detail)
        : Error(text), detail_(std::move(detail)) {}
    std::string kind() const override { return "DownloadException"; }
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// A body that is not a JSON document within the nesting limit.
class JsonDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deepest nesting of arrays and objects accepted by decode_json.
inline constexpr int max_json_depth = 256;

// Parses `text` as JSON; throws JsonDecodeError for invalid JSON (invalid
// UTF-8 included) and for nesting deeper than max_json_depth.
nlohmann::json decode_json(std::string_view text);

struct BasicAuth {
    std::string login;
    std::string password;
};

struct HttpResponse {
    long status_code = 0;
    std::string body;
    // decode_json(body).
    nlohmann::json json() const { return decode_json(body); }
};

// Bodies larger than this end the download as a failure.
inline constexpr std::size_t max_download_size = 256u * 1024u * 1024u;

// The user-readable texts of DownloadException.
std::string could_not_resolve_text(std::string_view domain);
inline constexpr const char* could_not_connect_text = "Could not connect to the server.";
inline constexpr const char* read_timeout_text = "The server timed out while downloading data from the server.";
inline constexpr const char* download_failed_text = "Could not download data from the server.";

// Longest time one attempt of download_url may take as a whole, however
// steadily the server sends: a server that trickles bytes must not hold a
// task forever.
inline constexpr double attempt_deadline_seconds = 60;

// One HTTP GET of `url` (http or https), following redirects, with
// `timeout_seconds` applied to connecting and to every wait for data, and
// HTTP basic authentication when `auth` is given. Each attempt also ends
// after `deadline_seconds` in all; that counts as the server timing out.
// Makes up to three attempts back to back and returns the first response
// whatever its status code. Throws the third attempt's DownloadException.
// `domain` only words the name-resolution failure ("the domain" when
// empty). Characters that may not stand in an address are percent-encoded
// on the wire only.
HttpResponse download_url(std::string_view domain, std::string_view url, double timeout_seconds,
                          const std::optional<BasicAuth>& auth = std::nullopt,
                          double deadline_seconds = attempt_deadline_seconds);

// `url` with every byte that may not appear in an address percent-encoded;
// reserved characters and valid %XX escapes stay as they are.
std::string encode_url_for_wire(std::string_view url);

}  // namespace zv
