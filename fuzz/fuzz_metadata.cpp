// Metadata documents from the master server: decoding, the protocol and
// refresh rules, the record builders, and the records' message form and log
// text. Every malformed input must end in one of the expected failure kinds.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/metadata_tasks.h"
#include "utils/download.h"
#include "utils/timestamp.h"
#include "utils/version_order.h"

namespace {

using nlohmann::json;
using namespace zv::sync;

const std::string prefix = "http://master.test/torrents/";

void check_round_trip(const Mod& mod) {
    const json message = mod;
    if (message.get<Mod>() != mod) {
        std::abort();
    }
    (void)mod.to_string();
}

void check_round_trip(const Server& server) {
    const json message = server;
    if (message.get<Server>() != server) {
        std::abort();
    }
    // The log form never shows the password.
    Server marked = server;
    marked.password = "\x01password\x02";
    if (marked.to_string().find(*marked.password) != std::string::npos) {
        std::abort();
    }
    for (const auto& mod : server.mods) {
        check_round_trip(mod);
    }
}

template <typename F>
void expecting_failures(F f) {
    try {
        f();
    } catch (const json::exception&) {
    } catch (const std::invalid_argument&) {  // TimestampError, malformed shapes
    } catch (const MetadataError&) {         // reject texts, unsafe folder names
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    json document;
    try {
        document = zv::decode_json(text);
    } catch (const zv::JsonDecodeError&) {
        return 0;
    }

    expecting_failures([&] { (void)protocol_supported(document); });
    (void)refresh_seconds(document);
    if (document.is_object()) {
        if (const auto it = document.find("protocol"); it != document.end() && it->is_string()) {
            (void)zv::compare_versions(PROTOCOL, it->get<std::string>());
        }
    }

    expecting_failures([&] {
        if (const auto launcher = parse_launcher_data(document, prefix, std::filesystem::path("/base"))) {
            if (!launcher->is_launcher || !is_safe_foldername(launcher->foldername)) {
                std::abort();
            }
            check_round_trip(*launcher);
        }
    });
    expecting_failures([&] {
        if (!document.is_object()) {
            return;
        }
        for (const auto& mod : parse_mods_data(document.value("mods", json(nullptr)), prefix, std::nullopt)) {
            if (!is_safe_foldername(mod.foldername)) {
                std::abort();
            }
            check_round_trip(mod);
        }
    });
    expecting_failures([&] {
        if (!document.is_object()) {
            return;
        }
        for (const auto& server : parse_servers_data(document, prefix, std::filesystem::path("/mods"))) {
            check_round_trip(server);
        }
        (void)links_text(parse_teamspeak_data(document));
        (void)parse_battleye_data(document);
    });

    // The same bytes as a record message from a task.
    expecting_failures([&] { check_round_trip(document.get<Mod>()); });
    expecting_failures([&] { check_round_trip(document.get<Server>()); });
    expecting_failures([&] { (void)zv::timestamp::parse_timestamp(text); });
    return 0;
}
