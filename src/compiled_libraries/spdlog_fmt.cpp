// spdlog and fmt, compiled into the program once from their installed
// headers. Loaded as shared libraries they cost every start of the launcher
// about a millisecond of mapping and symbol binding before the window can
// show; header-only, they would be compiled again in every file that logs.
// The rest of the program sees them through SPDLOG_COMPILED_LIB: their
// headers declare, this file defines (see the zv_spdlog target).
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {
template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;
template FMT_API locale_ref::locale_ref(const std::locale& loc);
template FMT_API auto locale_ref::get<std::locale>() const -> std::locale;
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API void buffer<char>::append(const char*, const char*);
template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>,
                                 locale_ref);
template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
template FMT_API void buffer<wchar_t>::append(const wchar_t*, const wchar_t*);
}  // namespace detail
FMT_END_NAMESPACE

#include <mutex>

#include <spdlog/async.h>
#include <spdlog/async_logger-inl.h>
#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/file_helper-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/details/thread_pool-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/basic_file_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/spdlog-inl.h>

template SPDLOG_API spdlog::logger::logger(std::string name, sinks_init_list::iterator begin,
                                           sinks_init_list::iterator end);

// Every sink in the two forms the shared library has: with a lock and
// without one.
#define ZV_SINK(sink)                                          \
    template class SPDLOG_API spdlog::sinks::sink<std::mutex>; \
    template class SPDLOG_API spdlog::sinks::sink<spdlog::details::null_mutex>
#define ZV_CONSOLE_SINK(sink)                                                      \
    template class SPDLOG_API spdlog::sinks::sink<spdlog::details::console_mutex>; \
    template class SPDLOG_API spdlog::sinks::sink<spdlog::details::console_nullmutex>

ZV_SINK(base_sink);
ZV_SINK(basic_file_sink);
ZV_CONSOLE_SINK(stdout_sink_base);
ZV_CONSOLE_SINK(stdout_sink);
ZV_CONSOLE_SINK(stderr_sink);

// The colour console sinks spdlog makes its default logger with.
#ifdef _WIN32
#include <spdlog/sinks/wincolor_sink-inl.h>
ZV_CONSOLE_SINK(wincolor_sink);
ZV_CONSOLE_SINK(wincolor_stdout_sink);
ZV_CONSOLE_SINK(wincolor_stderr_sink);
#else
#include <spdlog/sinks/ansicolor_sink-inl.h>
ZV_CONSOLE_SINK(ansicolor_sink);
ZV_CONSOLE_SINK(ansicolor_stdout_sink);
ZV_CONSOLE_SINK(ansicolor_stderr_sink);
#endif
