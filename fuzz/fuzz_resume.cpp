// The "file sizes" entry of fast-resume data read from the metadata file:
// anything but a bencoded dictionary with a list of integer pairs fails with
// ResumeDataError; what is read survives a rewrite unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/torrent_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<zv::sync::FileSizeEntry> sizes;
    try {
        sizes = zv::sync::read_file_sizes(bytes);
    } catch (const zv::sync::ResumeDataError&) {
        return 0;
    }
    std::string rewritten = zv::sync::add_file_sizes(bytes, sizes);
    if (zv::sync::read_file_sizes(rewritten) != sizes) {
        std::abort();
    }
    return 0;
}
