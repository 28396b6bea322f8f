/*
 * Wraps one libtorrent session behind SyncSession, which names each torrent by the index
 * add_torrent returned, its position in Impl's handle list. Impl owns the session, the handles, a
 * seed-only flag per torrent, the alert log and the resume-data bookkeeping. Alerts are collected
 * only when drain runs, from take_resume_data, save_resume_data or pop_alerts. drain routes
 * resume-data answers into per-index maps and logs every alert. Resume data is requested with
 * request_resume_data, then fetched without waiting by take_resume_data or with a timeout by
 * save_resume_data. make_settings builds both the session's settings and the listing from
 * describe_settings, so the two agree.
 */
#include "sync/torrent_syncer_session.h"

#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/version.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <sstream>
#include <system_error>

namespace zv::sync {

namespace {

// The numbers of a dotted version text; missing parts are 0.
std::vector<int> version_numbers(const std::string& text) {
    // Splits on dots and parses each part with stoi, which reads a leading number. A part it
    // cannot parse, such as an empty one, becomes 0.
    std::vector<int> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, '.')) {
        try {
            parts.push_back(std::stoi(part));
        } catch (const std::exception&) {
            parts.push_back(0);
        }
    }
    // generate_fingerprint needs exactly four numbers, so the list is padded or cut: "2.0" gives
    // [2,0,0,0], and "1.2.3.4.5" gives [1,2,3,4].
    parts.resize(4, 0);
    return parts;
}

// Alert texts may carry bytes of file names that are not UTF-8; the log and
// the pipe carry UTF-8 only, so such bytes are dropped.
std::string drop_invalid_utf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length: below 0x80 is 1, 110xxxxx is 2, 1110xxxx is 3,
        // 11110xxx is 4. A stray continuation byte or 0xF8 and above gives 0, so it is dropped.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            // Only the bad lead byte is skipped, so the following bytes are read again. In
            // "a\xC3b", 'b' is not a continuation byte, so only \xC3 is lost and "ab" is kept.
            ++i;
        }
    }
    return out;
}

// Any libtorrent state not listed here is reported as unknown.
TorrentState to_state(lt::torrent_status::state_t s) {
    switch (s) {
        case lt::torrent_status::checking_files: return TorrentState::checking_files;
        case lt::torrent_status::downloading_metadata: return TorrentState::downloading_metadata;
        case lt::torrent_status::downloading: return TorrentState::downloading;
        case lt::torrent_status::finished: return TorrentState::finished;
        case lt::torrent_status::seeding: return TorrentState::seeding;
        case lt::torrent_status::checking_resume_data: return TorrentState::checking_resume_data;
        default: return TorrentState::unknown;
    }
}

// apply_ip_filter makes set_ip_whitelist's filter apply to this torrent. With duplicate_is_error,
// adding a torrent already in the session fails, and add_torrent throws. Seed-only torrents get
// upload_mode, so they never download. They are also left out of the session's auto-managed queue.
lt::torrent_flags_t create_add_torrent_flags(bool just_seed) {
    lt::torrent_flags_t flags =
        lt::torrent_flags::apply_ip_filter | lt::torrent_flags::update_subscribe | lt::torrent_flags::duplicate_is_error;
    if (just_seed) {
        flags |= lt::torrent_flags::upload_mode;
    } else {
        flags |= lt::torrent_flags::auto_managed;
    }
    return flags;
}

// The session and describe_settings both build their settings here, so the listing shows what a
// session made with the same options would use.
lt::settings_pack make_settings(const SessionOptions& options) {
    using sp = lt::settings_pack;
    lt::settings_pack pack;
    pack.set_str(sp::user_agent, fmt::format("Veraror Udedorud (libtorrent/{})", lt::version()));
    pack.set_int(sp::mixed_mode_algorithm, sp::prefer_tcp);
    pack.set_int(sp::download_rate_limit, options.download_rate_limit);
    pack.set_int(sp::upload_rate_limit, options.upload_rate_limit);
    const auto v = version_numbers(lt::version());
    // The peer fingerprint takes "LT" and the first four version numbers of the running
    // libtorrent.
    pack.set_str(sp::peer_fingerprint, lt::generate_fingerprint("LT", v[0], v[1], v[2], v[3]));
    // Only alerts of these categories are posted, so pop_alerts never returns records of other
    // categories.
    pack.set_int(sp::alert_mask, lt::alert_category::error | lt::alert_category::status |
                                     lt::alert_category::storage);
    // Pieces are verified on every core (a full recheck reads whole mods).
    pack.set_int(sp::hashing_threads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    // The community's torrents are found through its tracker and web seeds.
    pack.set_bool(sp::enable_dht, false);
    // Ending the session waits this long for the trackers' answers to
    // "stopped": "terminate" must end the task quickly.
    pack.set_int(sp::stop_tracker_timeout, 1);
    if (options.loopback_only) {
        // Port 0 lets the system pick a free port, which listen_port() then reports.
        pack.set_str(sp::listen_interfaces, "127.0.0.1:0");
        pack.set_bool(sp::enable_lsd, false);
        pack.set_bool(sp::enable_upnp, false);
        pack.set_bool(sp::enable_natpmp, false);
        // Over loopback uTP is many times slower than TCP.
        pack.set_bool(sp::enable_outgoing_utp, false);
        pack.set_bool(sp::enable_incoming_utp, false);
        // Every peer of a loopback swarm has the same address.
        pack.set_bool(sp::allow_multiple_connections_per_ip, true);
    } else {
        // Ports 6881 to 6891: the first that can be bound.
        pack.set_str(sp::listen_interfaces, "0.0.0.0:6881,[::]:6881");
        pack.set_int(sp::max_retry_port_bind, 10);
        // Players behind home routers and on one LAN can seed to each other.
        pack.set_bool(sp::enable_lsd, true);
        pack.set_bool(sp::enable_upnp, true);
        pack.set_bool(sp::enable_natpmp, true);
    }
    return pack;
}

}  // namespace

// The unknown case falls through to the shared return, so any value, even one outside the enum,
// gets a name.
std::string_view state_name(TorrentState state) {
    switch (state) {
        case TorrentState::checking_files: return "checking_files";
        case TorrentState::downloading_metadata: return "downloading_metadata";
        case TorrentState::downloading: return "downloading";
        case TorrentState::finished: return "finished";
        case TorrentState::seeding: return "seeding";
        case TorrentState::checking_resume_data: return "checking_resume_data";
        case TorrentState::unknown: break;
    }
    return "unknown";
}

// Holds the session and the per-index state that SyncSession's methods share. handles and
// seed_only grow together in add_torrent and are indexed alike.
class SyncSession::Impl {
public:
    explicit Impl(const SessionOptions& options) {
        // The POSIX disk back-end unless asked for mmap: with libtorrent's
        // memory-mapped one every page of a mod read or written stays in
        // the process's resident memory (and on Windows in its working set)
        // while the file is mapped, so the sync child grew with the mods it
        // downloaded or seeded, beside a running game. Measured with
        // bench/download_bench over loopback on 2 GiB: peak memory while
        // downloading 33 MiB (mmap 632 MiB), download 0.44x aria2c's time
        // (mmap 0.61x), full recheck 0.65x sha1sum's (mmap 0.46x).
        lt::session_params params(make_settings(options));
        // Any value other than exactly "mmap" selects the POSIX back-end. With "mmap",
        // libtorrent's default disk constructor is kept.
        if (options.disk_io != "mmap") {
            params.disk_io_constructor = lt::posix_disk_io_constructor;
        }
        session = std::make_unique<lt::session>(std::move(params));
    }

    // at() throws std::out_of_range for an index add_torrent never returned, such as -1.
    const lt::torrent_handle& handle(int index) const { return handles.at(static_cast<std::size_t>(index)); }

    // Linear search over the handles. It gives -1 when no held handle matches, and the resume-data
    // handlers then ignore the alert.
    int index_of(const lt::torrent_handle& h) const {
        for (std::size_t i = 0; i < handles.size(); ++i) {
            if (handles[i] == h) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Pops everything libtorrent has queued, handles each alert by type and
    // keeps its record for the next pop_alerts().
    void drain() {
        // Alert pointers stay valid only until the next pop_alerts on the session. That is why
        // each message is copied into a record within this loop.
        std::vector<lt::alert*> alerts;
        session->pop_alerts(&alerts);
        for (lt::alert* a : alerts) {
            dispatch(a);
            // Every alert is recorded, including those dispatch has just handled.
            records.push_back({drop_invalid_utf8(a->message()), static_cast<std::uint32_t>(a->category())});
        }
    }

    void dispatch(lt::alert* a) {
        switch (a->type()) {
            case lt::save_resume_data_alert::alert_type:
                on_resume_data(*lt::alert_cast<lt::save_resume_data_alert>(a));
                break;
            case lt::save_resume_data_failed_alert::alert_type:
                on_resume_data_failed(*lt::alert_cast<lt::save_resume_data_failed_alert>(a));
                break;
            case lt::fastresume_rejected_alert::alert_type:
                on_fastresume_rejected(*lt::alert_cast<lt::fastresume_rejected_alert>(a));
                break;
            case lt::listen_failed_alert::alert_type:
                on_listen_failed(*lt::alert_cast<lt::listen_failed_alert>(a));
                break;
            default:
                break;
        }
    }

    // The answer is bencoded into the same byte form that add_torrent later reads back with
    // read_resume_data.
    void on_resume_data(const lt::save_resume_data_alert& a) {
        const int index = index_of(a.handle);
        if (index >= 0) {
            const std::vector<char> buf = lt::write_resume_data_buf(a.params);
            answered(index, std::string(buf.begin(), buf.end()));
        }
    }

    // A failure still counts as an answer, stored as nullopt. A waiting save_resume_data then
    // stops at once instead of running to its timeout.
    void on_resume_data_failed(const lt::save_resume_data_failed_alert& a) {
        const int index = index_of(a.handle);
        if (index >= 0) {
            answered(index, std::nullopt);
        }
        spdlog::warn("Sync: libtorrent could not save resume data: {}", a.error.message());
    }

    void on_fastresume_rejected(const lt::fastresume_rejected_alert& a) {
        spdlog::info("Sync: resume data rejected, the files are checked: {}", a.error.message());
    }

    void on_listen_failed(const lt::listen_failed_alert& a) {
        spdlog::warn("Sync: could not listen on {}: {}", a.address.to_string(), a.error.message());
    }

    std::unique_ptr<lt::session> session;
    std::vector<lt::torrent_handle> handles;
    // resume() consults this flag so that a seed-only torrent is not made auto-managed again.
    std::vector<bool> seed_only;  // by torrent index
    std::vector<AlertRecord> records;
    // Answers arrive in the order of the requests; only the answer to the
    // last request is kept.
    void answered(int index, std::optional<std::string> data) {
        int& left = outstanding[index];
        if (left > 0) {
            --left;
        }
        if (left == 0) {
            resume_data[index] = std::move(data);
        }
    }

    // Resume data requests not answered yet, by torrent index.
    std::map<int, int> outstanding;
    // Answers to save_resume_data requests, by torrent index; nullopt for a
    // failed request.
    std::map<int, std::optional<std::string>> resume_data;
};

SyncSession::SyncSession(const SessionOptions& options) : impl_(std::make_unique<Impl>(options)) {}

SyncSession::~SyncSession() = default;

// Everything is blocked first, and each listed address is then allowed as a one-address range with
// flag 0. An empty list blocks every peer. A bad address throws before set_ip_filter, so the
// session keeps the filter it had.
void SyncSession::set_ip_whitelist(const std::vector<std::string>& addresses) {
    lt::ip_filter filter;
    filter.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"), lt::ip_filter::blocked);
    // IPv6 peers would otherwise pass a whitelist of IPv4 addresses.
    filter.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                    lt::ip_filter::blocked);
    for (const auto& text : addresses) {
        lt::error_code ec;
        // make_address_v4 rejects IPv6 text, so only IPv4 addresses can be allowed.
        const lt::address_v4 address = lt::make_address_v4(text, ec);
        if (ec) {
            throw BadAddressError(text);
        }
        filter.add_rule(address, address, 0);
    }
    impl_->session->set_ip_filter(filter);
}

// The torrent bytes must parse, or std::system_error is thrown. Resume data is used only if it
// parses and its v1 info hash matches the torrent's. Resume data with no v1 hash is accepted.
// Otherwise atp stays empty and libtorrent checks the files.
int SyncSession::add_torrent(const TorrentParams& params) {
    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(lt::span<const char>(params.torrent.data(),
                                                                        static_cast<std::ptrdiff_t>(params.torrent.size())),
                                                   ec, lt::from_span);
    if (ec) {
        throw std::system_error(ec, "torrent");
    }

    lt::add_torrent_params atp;
    if (!params.resume_data.empty()) {
        lt::error_code rec;
        lt::add_torrent_params resumed = lt::read_resume_data(
            lt::span<const char>(params.resume_data.data(), static_cast<std::ptrdiff_t>(params.resume_data.size())),
            rec);
        if (rec) {
            spdlog::warn("Sync: unusable resume data, the files are checked: {}", rec.message());
        } else if (resumed.info_hashes.has_v1() && resumed.info_hashes.v1 != info->info_hashes().v1) {
            spdlog::warn("Sync: resume data of another torrent, the files are checked");
        } else {
            atp = std::move(resumed);
        }
    }
    // These fields are set after resume data has been moved in, so the torrent, the save path, the
    // storage mode and the flags always come from here.
    atp.ti = std::move(info);
    // The path's UTF-8 form is copied byte by byte, so a non-ASCII path keeps its UTF-8 encoding
    // whatever the platform's native path type.
    const std::u8string save_path = params.save_path.u8string();
    atp.save_path.assign(save_path.begin(), save_path.end());
    // Files are allocated in full rather than sparsely.
    atp.storage_mode = lt::storage_mode_allocate;
    atp.flags = create_add_torrent_flags(params.just_seed);

    lt::torrent_handle h = impl_->session->add_torrent(std::move(atp), ec);
    if (ec) {
        throw std::system_error(ec, "add_torrent");
    }
    // Nothing here erases from handles, so an index stays valid for the session's lifetime.
    impl_->handles.push_back(h);
    impl_->seed_only.push_back(params.just_seed);
    return static_cast<int>(impl_->handles.size() - 1);
}

// A default TorrentStatus, with valid unset, is returned when the handle is invalid or status()
// throws.
TorrentStatus SyncSession::status(int index) const {
    TorrentStatus out;
    const lt::torrent_handle& h = impl_->handle(index);
    if (!h.is_valid()) {
        return out;
    }
    lt::torrent_status st;
    try {
        st = h.status();
    } catch (const lt::system_error&) {
        return out;  // removed meanwhile
    }
    out.valid = true;
    out.has_metadata = st.has_metadata;
    out.state = to_state(st.state);
    // Each flag bit is converted on its own into a bool.
    out.paused = static_cast<bool>(st.flags & lt::torrent_flags::paused);
    out.auto_managed = static_cast<bool>(st.flags & lt::torrent_flags::auto_managed);
    out.upload_mode = static_cast<bool>(st.flags & lt::torrent_flags::upload_mode);
    out.is_seeding = st.is_seeding;
    if (st.errc) {
        out.error = st.errc.message();
    }
    out.total_wanted = st.total_wanted;
    out.total_wanted_done = st.total_wanted_done;
    out.progress = st.progress;
    out.download_payload_rate = st.download_payload_rate;
    out.upload_payload_rate = st.upload_payload_rate;
    out.total_payload_upload = st.total_payload_upload;
    out.num_peers = st.num_peers;
    out.need_save_resume = st.need_save_resume;
    return out;
}

// auto_managed is cleared first because the session's queue may resume a paused torrent that is
// still auto-managed.
void SyncSession::pause(int index) {
    const lt::torrent_handle& h = impl_->handle(index);
    h.unset_flags(lt::torrent_flags::auto_managed);
    h.pause();
}

// Only torrents not added as seed-only get auto_managed back, matching the flags they were added
// with.
void SyncSession::resume(int index) {
    const lt::torrent_handle& h = impl_->handle(index);
    if (!impl_->seed_only.at(static_cast<std::size_t>(index))) {
        h.set_flags(lt::torrent_flags::auto_managed);
    }
    h.resume();
}

// The list is empty until the torrent has metadata. Pad files are skipped, and paths are given as
// the torrent's file storage holds them.
std::vector<std::string> SyncSession::file_paths(int index) const {
    std::vector<std::string> paths;
    auto ti = impl_->handle(index).torrent_file();
    if (!ti) {
        return paths;
    }
    const lt::file_storage& files = ti->files();
    for (lt::file_index_t i : files.file_range()) {
        if (!files.pad_file_at(i)) {
            paths.push_back(files.file_path(i));
        }
    }
    return paths;
}

// Erasing the old answer means a later take or save cannot return data from before this request.
// The count rises so that only this newest request's answer is kept.
void SyncSession::request_resume_data(int index) {
    impl_->resume_data.erase(index);
    ++impl_->outstanding[index];
    // libtorrent counts a piece as had only once all its blocks are written
    // to the files, so the data it gives never claims a piece that is not
    // there; flushing also closes the files, so that sizes and times read
    // next are final.
    impl_->handle(index).save_resume_data(lt::torrent_handle::flush_disk_cache);
}

// Does not wait. The outer nullopt means no answer yet; an inner nullopt means libtorrent failed
// to save. Draining first picks up answers already queued, and an answer is handed out only once.
std::optional<std::optional<std::string>> SyncSession::take_resume_data(int index) {
    impl_->drain();
    auto it = impl_->resume_data.find(index);
    if (it == impl_->resume_data.end()) {
        return std::nullopt;
    }
    std::optional<std::string> answer = std::move(it->second);
    impl_->resume_data.erase(it);
    return answer;
}

// Blocks until the answer to this request arrives or the timeout passes. A timeout of 2.5 gives a
// deadline 2.5 s from now. Both a timeout and a failed save return nullopt; only the log tells
// them apart.
std::optional<std::string> SyncSession::save_resume_data(int index, double timeout_seconds) {
    request_resume_data(index);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout_seconds));
    // wait_for_alert also wakes for unrelated alerts, so the map is checked again after each
    // drain.
    while (impl_->resume_data.find(index) == impl_->resume_data.end()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            spdlog::warn("Sync: no resume data from libtorrent within {} s", timeout_seconds);
            return std::nullopt;
        }
        impl_->session->wait_for_alert(std::chrono::duration_cast<lt::time_duration>(left));
        impl_->drain();
    }
    auto answer = std::move(impl_->resume_data[index]);
    impl_->resume_data.erase(index);
    return answer;
}

// Returns every alert record since the last call, including records from drains inside
// take_resume_data and save_resume_data. The list is left empty afterwards.
std::vector<AlertRecord> SyncSession::pop_alerts() {
    impl_->drain();
    return std::exchange(impl_->records, {});
}

// Returns once an alert is queued or the time has passed. Nothing is popped, so the next drain
// still sees the alert.
void SyncSession::wait_for_alert(double seconds) {
    impl_->session->wait_for_alert(std::chrono::duration_cast<lt::time_duration>(std::chrono::duration<double>(seconds)));
}

// A limit passed as nullopt is left out of the pack, and apply_settings then leaves that setting
// as it was.
void SyncSession::set_rate_limits(std::optional<int> download, std::optional<int> upload) {
    lt::settings_pack pack;
    if (download) {
        pack.set_int(lt::settings_pack::download_rate_limit, *download);
    }
    if (upload) {
        pack.set_int(lt::settings_pack::upload_rate_limit, *upload);
    }
    impl_->session->apply_settings(std::move(pack));
}

// Reads the limit back from the live session, so it reflects set_rate_limits.
int SyncSession::download_rate_limit() const {
    return impl_->session->get_settings().get_int(lt::settings_pack::download_rate_limit);
}

int SyncSession::upload_rate_limit() const {
    return impl_->session->get_settings().get_int(lt::settings_pack::upload_rate_limit);
}

std::string SyncSession::user_agent() const {
    return impl_->session->get_settings().get_str(lt::settings_pack::user_agent);
}

std::string SyncSession::peer_fingerprint() const {
    return impl_->session->get_settings().get_str(lt::settings_pack::peer_fingerprint);
}

std::string SyncSession::listen_interfaces() const {
    return impl_->session->get_settings().get_str(lt::settings_pack::listen_interfaces);
}

int SyncSession::listen_port() const {
    return impl_->session->listen_port();
}

std::string SyncSession::libtorrent_version() {
    return lt::version();
}

// Builds the settings without starting a session and lists only those the pack sets explicitly, by
// libtorrent's setting names. Values become text: enable_dht gives "false", and
// stop_tracker_timeout gives "1".
std::map<std::string, std::string> SyncSession::describe_settings(const SessionOptions& options) {
    using sp = lt::settings_pack;
    const lt::settings_pack pack = make_settings(options);
    std::map<std::string, std::string> out;
    // Each setting type is numbered from its own base, so the string, int and bool ranges are
    // walked one after another.
    for (int i = sp::string_type_base; i < sp::string_type_base + sp::num_string_settings; ++i) {
        if (pack.has_val(i)) {
            out[lt::name_for_setting(i)] = pack.get_str(i);
        }
    }
    for (int i = sp::int_type_base; i < sp::int_type_base + sp::num_int_settings; ++i) {
        if (pack.has_val(i)) {
            out[lt::name_for_setting(i)] = std::to_string(pack.get_int(i));
        }
    }
    for (int i = sp::bool_type_base; i < sp::bool_type_base + sp::num_bool_settings; ++i) {
        if (pack.has_val(i)) {
            out[lt::name_for_setting(i)] = pack.get_bool(i) ? "true" : "false";
        }
    }
    return out;
}

}  // namespace zv::sync
