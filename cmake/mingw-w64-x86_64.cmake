# Cross toolchain for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, whose std::thread works). Used for the updater and for the libraries
# that scripts/build-windows.sh builds for it.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DQUORLA_WIN_DEPS_PREFIX="<prefix>;<prefix>..." ...
# (the prefixes of the Windows libraries, a CMake list).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORLA_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${QUORLA_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${QUORLA_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${QUORLA_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_AR ${QUORLA_MINGW_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB ${QUORLA_MINGW_TRIPLE}-ranlib REQUIRED)

# The prefix travels into try_compile projects, which see only the cache
# variables that are listed here.
set(QUORLA_WIN_DEPS_PREFIX "$ENV{QUORLA_WIN_DEPS_PREFIX}" CACHE PATH
    "Prefix that holds the libraries built for Windows")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORLA_WIN_DEPS_PREFIX)

# Libraries and headers come from the MinGW sysroot and the prefix only, never
# from the Linux system; programs (windres, python) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORLA_MINGW_TRIPLE})
if(QUORLA_WIN_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${QUORLA_WIN_DEPS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the prefixes' .pc files, never the Linux system's.
set(QUORLA_WIN_PKG_CONFIG_DIRS "")
foreach(dir IN LISTS QUORLA_WIN_DEPS_PREFIX)
  list(APPEND QUORLA_WIN_PKG_CONFIG_DIRS "${dir}/lib/pkgconfig")
endforeach()
string(REPLACE ";" ":" QUORLA_WIN_PKG_CONFIG_DIRS "${QUORLA_WIN_PKG_CONFIG_DIRS}")
set(ENV{PKG_CONFIG_LIBDIR} "${QUORLA_WIN_PKG_CONFIG_DIRS}")
set(ENV{PKG_CONFIG_PATH} "")
# Static libraries, not import libraries: the program is one .exe. (The
# Windows platform module resets the general suffix order, so it is asked of
# the find modules one by one.)
set(ZLIB_USE_STATIC_LIBS ON)

# One self-contained .exe: the C++ runtime and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
