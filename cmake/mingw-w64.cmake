# Cross build for 64-bit Windows with mingw-w64. The "-posix" drivers use the
# posix thread model, without which std::thread and std::mutex are missing.
# Test executables run under Wine through CMAKE_CROSSCOMPILING_EMULATOR; the
# tests' fixture creates the private Wine prefix they run in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZV_MINGW_PREFIX}-windres)

# ZV_WINDOWS_DEPS: the libraries scripts/windows-deps cross-built, searched
# before the toolchain's own directory. pkg-config sees only these two
# places, never the host's libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${ZV_MINGW_PREFIX})
if(ZV_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${ZV_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} "${ZV_WINDOWS_DEPS}/lib/pkgconfig:/usr/${ZV_MINGW_PREFIX}/lib/pkgconfig")
else()
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/${ZV_MINGW_PREFIX}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZV_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No interprocedural register allocation. With it, GCC lets a caller rely on
# which registers its own copy of an inline or template function leaves
# alone; the linker then keeps one copy of each such function from whichever
# object comes first, and a copy compiled elsewhere with other options (the
# libraries are built as Release, the launcher as RelWithDebInfo) may clobber
# a register the caller still needs: libtorrent's random() read through a
# clobbered r9 in the task child and crashed on the first download. The
# libraries and the launcher are both built with this toolchain file.
set(CMAKE_C_FLAGS_INIT "-fno-ipa-ra")
set(CMAKE_CXX_FLAGS_INIT "-fno-ipa-ra")

# Executables carry the C and C++ runtimes and winpthread inside, so that
# Wine needs no DLLs from the cross toolchain.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(ZV_WINE wine)
if(ZV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZV_WINE})
endif()
