/*
 * Implements the directory-link calls on Win32 by reading and writing the raw reparse data buffer
 * through FSCTL_GET_REPARSE_POINT and FSCTL_SET_REPARSE_POINT. That buffer is an 8-byte header,
 * four 16-bit name fields, a flags word for symbolic links only, then the path buffer. Handles are
 * opened with FILE_FLAG_OPEN_REPARSE_POINT, so the link is touched and not its target, and Handle
 * closes each one when its scope ends. Win32 failures become std::system_error in the system
 * category.
 */
#include "external/junctions.h"

#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace zv::external {

namespace {

constexpr DWORD reparse_tag_mount_point = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT
constexpr DWORD reparse_tag_symlink = 0xA000000C;      // IO_REPARSE_TAG_SYMLINK
// The size of the buffer readlink reads into, and the limit create_symlink checks before it
// writes: 16384 bytes.
constexpr DWORD maximum_reparse_data_buffer_size = 16 * 1024;
// ReparseTag, ReparseDataLength, Reserved.
constexpr std::size_t reparse_header_size = 8;
// SubstituteNameOffset, SubstituteNameLength, PrintNameOffset, PrintNameLength.
constexpr std::size_t name_fields_size = 8;
// The symbolic-link layout has a 32-bit Flags field before its PathBuffer.
constexpr std::size_t symlink_flags_size = 4;

[[noreturn]] void throw_last_error(const std::string& what, const std::filesystem::path& path) {
    DWORD code = GetLastError();
    throw std::system_error(static_cast<int>(code), std::system_category(), what + ": " + path.string());
}

// memcpy reads the 16-bit field without assuming the offset is aligned; the caller keeps at + 2
// within the buffer.
WORD read_word(const std::vector<unsigned char>& buf, std::size_t at) {
    WORD v = 0;
    std::memcpy(&v, buf.data() + at, sizeof v);
    return v;
}

void write_word(std::vector<unsigned char>& buf, std::size_t at, WORD v) {
    std::memcpy(buf.data() + at, &v, sizeof v);
}

// Owns one HANDLE and closes it once on destruction; copying is deleted so there is no second
// owner. INVALID_HANDLE_VALUE, which CreateFileW returns on failure, is never closed.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) {
            CloseHandle(h_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

}  // namespace

bool islink(const std::filesystem::path& path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        throw_last_error("GetFileAttributesW", path);
    }
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::filesystem::path readlink(const std::filesystem::path& path) {
    std::vector<unsigned char> buf(maximum_reparse_data_buffer_size);
    DWORD returned = 0;
    {
        // FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened, and FILE_FLAG_OPEN_REPARSE_POINT
        // opens the link itself. The handle closes at the end of this block, before the data is
        // parsed.
        Handle h(CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!h.valid()) {
            throw_last_error("CreateFileW", path);
        }
        if (!DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                             static_cast<DWORD>(buf.size()), &returned, nullptr)) {
            throw_last_error("DeviceIoControl", path);
        }
    }
    DWORD tag = 0;
    std::memcpy(&tag, buf.data(), sizeof tag);
    // Name offsets count from the path buffer, which starts at byte 16 for a junction and at byte
    // 20 for a symbolic link, after its flags.
    std::size_t path_buffer = reparse_header_size + name_fields_size;
    if (tag == reparse_tag_symlink) {
        path_buffer += symlink_flags_size;
    } else if (tag != reparse_tag_mount_point) {
        throw NotALinkError("not a link: " + path.string());
    }
    const WORD print_offset = read_word(buf, reparse_header_size + 4);
    const WORD print_length = read_word(buf, reparse_header_size + 6);
    // The name must lie within the bytes returned. For a junction with 100 bytes returned, offset
    // 30 and length 40 end at 16 + 30 + 40 = 86, which passes.
    if (path_buffer + print_offset + print_length > returned) {
        throw std::system_error(ERROR_INVALID_DATA, std::system_category(), "reparse data: " + path.string());
    }
    std::wstring name(print_length / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), buf.data() + path_buffer + print_offset, print_length);
    return std::filesystem::path(name);
}

void create_symlink(const std::filesystem::path& link, const std::filesystem::path& target) {
    // The junction is written directly as a mount-point reparse point, so no
    // command interpreter ever parses the two paths.
    std::error_code ec;
    std::wstring full_target = std::filesystem::absolute(target, ec).lexically_normal().wstring();
    if (ec) {
        throw std::system_error(ec, "absolute: " + target.string());
    }
    while (full_target.size() > 3 && (full_target.back() == L'\\' || full_target.back() == L'/')) {
        full_target.pop_back();
    }
    const std::wstring substitute = L"\\??\\" + full_target;
    const std::size_t substitute_bytes = substitute.size() * sizeof(wchar_t);
    const std::size_t print_bytes = full_target.size() * sizeof(wchar_t);
    // Both names are stored with a terminating NUL.
    const std::size_t path_bytes = substitute_bytes + sizeof(wchar_t) + print_bytes + sizeof(wchar_t);
    const std::size_t data_length = name_fields_size + path_bytes;
    if (reparse_header_size + data_length > maximum_reparse_data_buffer_size) {
        throw std::system_error(ERROR_FILENAME_EXCED_RANGE, std::system_category(),
                                "junction target too long: " + target.string());
    }

    std::vector<unsigned char> buf(reparse_header_size + data_length, 0);
    std::memcpy(buf.data(), &reparse_tag_mount_point, sizeof(DWORD));
    // ReparseDataLength counts the bytes after the 8-byte header, and the Reserved word stays zero
    // from the vector's fill. The size check above keeps every value within a WORD.
    write_word(buf, 4, static_cast<WORD>(data_length));
    write_word(buf, reparse_header_size + 0, 0);
    write_word(buf, reparse_header_size + 2, static_cast<WORD>(substitute_bytes));
    // The print name starts past the substitute name and its NUL.
    write_word(buf, reparse_header_size + 4, static_cast<WORD>(substitute_bytes + sizeof(wchar_t)));
    write_word(buf, reparse_header_size + 6, static_cast<WORD>(print_bytes));
    unsigned char* names = buf.data() + reparse_header_size + name_fields_size;
    std::memcpy(names, substitute.data(), substitute_bytes);
    std::memcpy(names + substitute_bytes + sizeof(wchar_t), full_target.data(), print_bytes);

    // A junction is set on an empty directory. CreateDirectoryW fails when anything already exists
    // at link, so nothing there is replaced.
    if (!CreateDirectoryW(link.c_str(), nullptr)) {
        throw_last_error("CreateDirectoryW", link);
    }
    // The error is kept before the handle closes, so later calls cannot overwrite GetLastError,
    // and the handle is closed before the directory is removed.
    DWORD error = ERROR_SUCCESS;
    {
        Handle h(CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        DWORD returned = 0;
        if (!h.valid()) {
            error = GetLastError();
        } else if (!DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, buf.data(),
                                    static_cast<DWORD>(buf.size()), nullptr, 0, &returned, nullptr)) {
            error = GetLastError();
        }
    }
    if (error != ERROR_SUCCESS) {
        // The empty directory made above is removed, so a failure leaves nothing at link.
        RemoveDirectoryW(link.c_str());
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                "FSCTL_SET_REPARSE_POINT: " + link.string());
    }
}

void remove_empty_dir_or_link(const std::filesystem::path& path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        throw_last_error("GetFileAttributesW", path);
    }
    if (!(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        throw std::system_error(std::make_error_code(std::errc::not_a_directory), path.string());
    }
    // A junction or directory link is removed as a directory; a file link as
    // a file. Neither touches the target.
    BOOL ok = (attrs & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!ok) {
        DWORD code = GetLastError();
        // ERROR_DIR_NOT_EMPTY is turned into the generic errc, so callers test the same condition
        // as on POSIX.
        if (code == ERROR_DIR_NOT_EMPTY) {
            throw std::system_error(std::make_error_code(std::errc::directory_not_empty), path.string());
        }
        throw std::system_error(static_cast<int>(code), std::system_category(), "remove: " + path.string());
    }
}

}  // namespace zv::external
