#!/usr/bin/env bash
# Cross-builds the Windows updater (a static, console-less quorla-updater.exe)
# with Debian's MinGW-w64.
#
# The libraries it links are built from Debian's source packages (GLFW,
# Dear ImGui, libcurl on Schannel, nghttp2) and GoogleTest from the copy that
# libgtest-dev ships, into a cache outside the clone keyed on their versions:
#   ${QUORLA_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-~/.cache}/quorla-win-deps}/<versions>/
# The text libraries (FreeType, HarfBuzz, FriBidi) have a cache folder of
# their own beside it (text-<versions>/), so that adding or updating one of
# them leaves the others built.
# A first run builds them (a few minutes); later runs reuse them.
#
#   scripts/build-windows.sh [--no-install] [--deps-only] [--build-dir DIR] [--test-ca]
# --test-ca makes the build of the tests (scripts/test-windows.sh): the
# program then trusts the CA file that QUORLA_TEST_CA_FILE names instead of
# the certificate store. Never ship that build.
# Prints the path of the .exe last (with --deps-only: the prefixes, separated
# by ";"). QUORLA_WIN_DEPS_PREFIX=<prefix>;<prefix> in the environment also
# tells where the libraries are (for a cmake run by hand).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

install=1
deps_only=0
build_dir=$source_dir/build-win
test_ca=OFF
while (($#)); do
  case $1 in
    --no-install) install=0 ;;
    --deps-only) deps_only=1 ;;
    --build-dir) build_dir=$2; shift ;;
    --test-ca) test_ca=ON ;;
    *) echo "usage: $0 [--no-install] [--deps-only] [--build-dir DIR] [--test-ca]" >&2; exit 2 ;;
  esac
  shift
done

((install)) && scripts/install-deps.sh --windows

triple=x86_64-w64-mingw32
toolchain=$source_dir/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc 2>/dev/null || echo 2)

# The upstream versions this project is written against; Debian revisions
# (security fixes) may change and are part of the cache key.
declare -A wanted=([glfw3]=3.3.8 [imgui]=1.86 [curl]=7.88.1 [nghttp2]=1.52
                   [freetype]=2.12 [harfbuzz]=6.0 [fribidi]=1.0)

# The versions of the source packages that `apt-get source` would fetch,
# asked in one go (each question costs seconds).
source_packages=(glfw3 imgui curl nghttp2 freetype harfbuzz fribidi)
dscs=$(apt-get source --print-uris "${source_packages[@]}" 2>/dev/null | grep -o "'[^']*\\.dsc'" || true)
dscs=${dscs//%2b/+}; dscs=${dscs//%2B/+}

declare -A version
for package in "${source_packages[@]}"; do
  dsc=$(grep -o "/${package}_[^/']*\\.dsc'" <<<"$dscs" | head -n1 || true)
  [ -n "$dsc" ] || { echo "no source package $package: is deb-src enabled? (scripts/install-deps.sh --windows)" >&2; exit 1; }
  dsc=${dsc#/"${package}"_}
  version[$package]=${dsc%.dsc\'}
  upstream=${version[$package]%%-*}; upstream=${upstream%%+*}
  case $upstream in
    "${wanted[$package]}"*) ;;
    *) echo "Debian offers $package ${version[$package]}, this build expects ${wanted[$package]}" >&2; exit 1 ;;
  esac
done
gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev)
json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
gcc_version=$($triple-gcc-posix -dumpfullversion)
# Bump when the way the libraries are built changes.
recipe=3

key="r$recipe-gcc$gcc_version-glfw3_${version[glfw3]}-imgui_${version[imgui]}-curl_${version[curl]}"
key+="-nghttp2_${version[nghttp2]}-zlib_$zlib_version-gtest_$gtest_version-json_$json_version"
key=${key//[^A-Za-z0-9._+-]/_}
cache_root=${QUORLA_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorla-win-deps}
cache=$cache_root/$key
prefix=$cache/prefix

# The text stage: its own key, so that it neither depends on nor invalidates
# the folder above.
text_recipe=3
text_key="text-r$text_recipe-gcc$gcc_version-freetype_${version[freetype]}"
text_key+="-harfbuzz_${version[harfbuzz]}-fribidi_${version[fribidi]}-zlib_$zlib_version"
text_key=${text_key//[^A-Za-z0-9._+-]/_}
text_cache=$cache_root/$text_key
text_prefix=$text_cache/prefix

# The prefix that the stage being built installs into (and finds its own
# earlier libraries in); set by build_stage.
into=

cmake_cross() {  # cmake_cross SOURCE BUILD [options...]
  local src=$1 bld=$2; shift 2
  cmake -S "$src" -B "$bld" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUORLA_WIN_DEPS_PREFIX="$into" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$into" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$bld.configure.log" 2>&1 ||
    { cat "$bld.configure.log" >&2; return 1; }
  cmake --build "$bld" -j "$jobs" >"$bld.build.log" 2>&1 || { tail -n 50 "$bld.build.log" >&2; return 1; }
  cmake --install "$bld" >/dev/null
}

build_glfw() {
  cmake_cross "$work/glfw3-${version[glfw3]%-*}" "$work/glfw-build" \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
}

# MinGW has both clock_gettime and GetTickCount64, a pair that this nghttp2
# release does not build with: it is told to use GetTickCount64 alone.
build_nghttp2() {
  cmake_cross "$work/nghttp2-${version[nghttp2]%-*}" "$work/nghttp2-build" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF -DHAVE_CLOCK_GETTIME=OFF
}

# HTTP and HTTPS only, TLS by Schannel against the Windows certificate store,
# gzip by zlib, HTTP/2 by nghttp2; nothing else.
# This curl compiles Schannel's ALPN (the offer of h2) for MSVC alone, though
# MinGW's headers declare all it uses: HAS_ALPN turns it on. A small patch
# lets it offer ALPN under Wine too, where the tests run.
build_curl() {
  local mingw=/usr/$triple src=$work/curl-${version[curl]%-*}
  patch -d "$src" -p1 --forward --quiet <"$source_dir/scripts/curl-schannel-alpn-under-wine.patch"
  cmake_cross "$src" "$work/curl-build" \
    -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB -DHAS_ALPN=1" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_ENABLE_EXPORT_TARGET=ON \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY="$mingw/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw/include" \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$into/include" -DNGHTTP2_LIBRARY="$into/lib/libnghttp2.a"
}

# Dear ImGui has no build of its own: the core, the GLFW platform backend and
# the OpenGL 2 renderer go into one static library, with the stb code that
# ImGui carries. imgui::imgui is the target name that vcpkg gives it too.
build_imgui() {
  local src=$work/imgui-${version[imgui]%-*} bld=$work/imgui-build
  mkdir -p "$bld"
  cat >"$bld/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(imgui CXX)
find_package(glfw3 3.3 REQUIRED CONFIG)
add_library(imgui STATIC
  $src/imgui.cpp $src/imgui_draw.cpp $src/imgui_tables.cpp $src/imgui_widgets.cpp
  $src/imgui_demo.cpp $src/backends/imgui_impl_glfw.cpp $src/backends/imgui_impl_opengl2.cpp)
target_include_directories(imgui PUBLIC \$<BUILD_INTERFACE:$src> \$<INSTALL_INTERFACE:include/imgui>)
target_link_libraries(imgui PRIVATE glfw)
install(TARGETS imgui EXPORT imguiTargets ARCHIVE DESTINATION lib)
install(FILES $src/imgui.h $src/imconfig.h $src/imgui_internal.h
              $src/imstb_rectpack.h $src/imstb_textedit.h $src/imstb_truetype.h
        DESTINATION include/imgui)
install(FILES $src/backends/imgui_impl_glfw.h $src/backends/imgui_impl_opengl2.h
        DESTINATION include/imgui/backends)
install(EXPORT imguiTargets NAMESPACE imgui:: DESTINATION share/imgui)
file(WRITE \${CMAKE_CURRENT_BINARY_DIR}/imguiConfig.cmake
  "include(CMakeFindDependencyMacro)\nfind_dependency(glfw3 3.3)\ninclude(\\\${CMAKE_CURRENT_LIST_DIR}/imguiTargets.cmake)\n")
install(FILES \${CMAKE_CURRENT_BINARY_DIR}/imguiConfig.cmake DESTINATION share/imgui)
EOF
  cmake_cross "$bld" "$bld/out"
}

build_gtest() {
  cmake_cross /usr/src/googletest "$work/gtest-build" -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

# nlohmann-json is headers only: the Linux package's headers and CMake files
# serve as they are.
build_json() {
  mkdir -p "$into/include" "$into/share/cmake"
  cp -r /usr/include/nlohmann "$into/include/"
  cp -r /usr/share/cmake/nlohmann_json "$into/share/cmake/"
}

# FreeType for the glyphs: none of its optional helpers (bzip2, PNG glyphs,
# WOFF2's Brotli, its own HarfBuzz link). Its gzip support takes MinGW's zlib,
# which curl links too: without it FreeType compiles in a copy of its own,
# whose symbols clash with that zlib in one static program.
build_freetype() {
  local mingw=/usr/$triple
  cmake_cross "$work/freetype-${version[freetype]%-*}" "$work/freetype-build" \
    -DFT_REQUIRE_ZLIB=ON -DZLIB_LIBRARY="$mingw/lib/libz.a" -DZLIB_INCLUDE_DIR="$mingw/include" \
    -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON
}

# HarfBuzz for shaping, over FreeType, with its own Unicode data: no GLib,
# ICU, Graphite, Cairo, nor the Windows shapers. (This release reads the
# include folder before it sets its default: the folder is given, or its
# CMake package names "/harfbuzz".)
build_harfbuzz() {
  cmake_cross "$work/harfbuzz-${version[harfbuzz]%-*}" "$work/harfbuzz-build" -DCMAKE_INSTALL_INCLUDEDIR=include \
    -DHB_HAVE_FREETYPE=ON -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GRAPHITE2=OFF \
    -DHB_HAVE_GOBJECT=OFF -DHB_HAVE_INTROSPECTION=OFF -DHB_BUILD_UTILS=OFF -DHB_BUILD_SUBSET=OFF \
    -DHB_HAVE_UNISCRIBE=OFF -DHB_HAVE_GDI=OFF -DHB_HAVE_DIRECTWRITE=OFF
}

# FriBidi for the bidirectional order: the library alone, by its own
# configure (its Unicode tables come generated in the source).
build_fribidi() {
  local bld=$work/fribidi-build
  mkdir -p "$bld"
  (cd "$bld" &&
   "$work/fribidi-${version[fribidi]%-*}/configure" --host="$triple" CC="$triple-gcc-posix" \
     --prefix="$into" --enable-static --disable-shared --disable-docs >"$bld.configure.log" 2>&1 ||
     { cat "$bld.configure.log" >&2; exit 1; }
   { make -j "$jobs" -C lib install && make install-pkgconfigDATA; } >"$bld.build.log" 2>&1 ||
     { tail -n 50 "$bld.build.log" >&2; exit 1; })
}

# build_stage CACHE PACKAGES STEPS: fetches the packages' sources and runs
# the steps into CACHE/prefix, unless CACHE is complete.
build_stage() {
  local stage_cache=$1 packages=$2 steps=$3 started=$SECONDS step step_started package
  [ -e "$stage_cache/complete" ] && return 0
  echo "Building Windows libraries into $stage_cache (once per version set)..."
  rm -rf "$stage_cache"
  into=$stage_cache/prefix
  work=$stage_cache/work
  mkdir -p "$work" "$into"
  (cd "$work" && for package in $packages; do
     apt-get source -q "$package=${version[$package]}" >"$package.source.log" 2>&1 ||
       { cat "$package.source.log" >&2; exit 1; }
   done)
  for step in $steps; do
    step_started=$SECONDS
    "build_$step"
    echo "  $step: $((SECONDS - step_started)) s"
  done
  rm -rf "$work"
  touch "$stage_cache/complete"
  echo "Built in $((SECONDS - started)) s"
}

build_stage "$cache" "glfw3 imgui curl nghttp2" "json glfw nghttp2 curl imgui gtest"
build_stage "$text_cache" "freetype harfbuzz fribidi" "freetype harfbuzz fribidi"
prefixes="$prefix;$text_prefix"

((deps_only)) && { echo "$prefixes"; exit 0; }

# A build folder configured against other prefixes starts afresh: CMake would
# keep the libraries it found there.
if [ -e "$build_dir/CMakeCache.txt" ] &&
   ! grep -qxF "QUORLA_WIN_DEPS_PREFIX:PATH=$prefixes" "$build_dir/CMakeCache.txt"; then
  rm -f "$build_dir/CMakeCache.txt"
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUORLA_WIN_DEPS_PREFIX="$prefixes" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" -DQUORLA_TEST_CA_FILE_ENV=$test_ca >/dev/null
cmake --build "$build_dir" -j "$jobs"

# One file to ship: nothing but the system's own DLLs may be imported.
exe=$build_dir/quorla-updater.exe
system_dlls='kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|opengl32|ws2_32|crypt32|bcrypt|dwmapi|msvcrt|winmm|secur32|comdlg32|imm32|shlwapi|version|ntdll|winspool|winhttp|usp10'
foreign=$($triple-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
  sed 's/\.\(dll\|drv\)$//' | grep -vxE "$system_dlls" || true)
if [ -n "$foreign" ]; then
  echo "$exe needs DLLs that Windows does not have: $foreign" >&2
  exit 1
fi
echo "$exe"
