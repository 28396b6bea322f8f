// Reading a directory listing on POSIX.
#pragma once

#include <dirent.h>

#include <cerrno>

namespace zv::platform {

// The next entry of `dir` other than "." and "..", or null once the listing
// ends or fails. readdir reports a failure only through errno, so errno is 0
// after the end and holds the failure otherwise.
inline dirent* next_entry(DIR* dir) {
    while (true) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            return nullptr;
        }
        const char* name = entry->d_name;
        if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
            return entry;
        }
    }
}

}  // namespace zv::platform
