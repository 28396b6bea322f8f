# The Windows build's outside libraries: static, cross-built by
# scripts/windows-deps into ZV_WINDOWS_DEPS (searched first by
# cmake/mingw-w64.cmake); zlib and libgcrypt from Debian's mingw packages.
# The header-only libraries (Boost, nlohmann-json, CLI11, spdlog, fmt) are
# linked into ZV_WINDOWS_DEPS/include from the host's packages.
# ZV_WINDOWS_DEPS lists the core libraries' directory and, for the package,
# Qt's (scripts/package-windows).
if(NOT ZV_WINDOWS_DEPS)
  set(ZV_WINDOWS_DEPS NOTFOUND)
endif()
foreach(dir IN LISTS ZV_WINDOWS_DEPS)
  if(NOT EXISTS ${dir}/.complete)
    message(FATAL_ERROR "ZV_WINDOWS_DEPS='${ZV_WINDOWS_DEPS}' is not a finished build of the "
      "Windows libraries: run scripts/windows-deps and pass the directory it prints "
      "(the environment variable ZV_WINDOWS_DEPS for the presets).")
  endif()
endforeach()
list(GET ZV_WINDOWS_DEPS 0 ZV_WINDOWS_CORE_DEPS)
include_directories(SYSTEM ${ZV_WINDOWS_CORE_DEPS}/include)

# zlib, as the libraries were built against it: static.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(LibtorrentRasterbar REQUIRED CONFIG)
find_package(CURL REQUIRED CONFIG)
find_package(libzip REQUIRED CONFIG)
find_package(libssh REQUIRED CONFIG)

# The names the rest of the build links, as on the POSIX side. The
# header-only libraries need nothing but the include directory above.
foreach(name nlohmann_json::nlohmann_json CLI11::CLI11)
  add_library(${name} INTERFACE IMPORTED)
endforeach()
add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip)
target_compile_definitions(PkgConfig::LIBZIP INTERFACE ZIP_STATIC)
add_library(PkgConfig::LIBSSH INTERFACE IMPORTED)
target_link_libraries(PkgConfig::LIBSSH INTERFACE ssh)

if(NOT ZV_CORE_ONLY)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Qml Quick QuickControls2 Network Concurrent)
endif()
