#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Non-interactive and idempotent: packages already present are left alone.
#   scripts/install-deps.sh            the Linux build and tests
#   scripts/install-deps.sh --windows  also the Windows cross build and Wine,
#                                      with Debian's source packages enabled
set -euo pipefail

windows=0
[ "${1:-}" = "--windows" ] && windows=1

packages=(
  # build
  build-essential cmake pkg-config ninja-build
  libglfw3-dev libimgui-dev libstb-dev libgl-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the error dialog's text: shaping, bidi, line breaks, glyphs, system fonts
  libfreetype-dev libharfbuzz-dev libfribidi-dev libunibreak-dev libfontconfig-dev
  # screen readers: ATK and its AT-SPI bridge (no GTK)
  libatk1.0-dev libatk-bridge2.0-dev
  # running the window headless, driving and inspecting it
  xvfb xauth x11-utils xdotool imagemagick libx11-dev libxtst-dev
  libgl1-mesa-dri mesa-utils
  # an assistive-technology client reading the window over AT-SPI, on a
  # private session bus with at-spi2-core's registry
  at-spi2-core python3-pyatspi dbus
  # the screen reader itself, speaking to a silent sound device, on a
  # desktop with a window manager; GTK dialogs to set beside the updater
  orca speech-dispatcher speech-dispatcher-espeak-ng openbox zenity
  fonts-dejavu-core
  # fonts for the other scripts, and OCR to read the dialog back in them
  fonts-noto-cjk fonts-noto-core
  tesseract-ocr tesseract-ocr-jpn tesseract-ocr-chi-sim tesseract-ocr-chi-tra tesseract-ocr-kor
  tesseract-ocr-ara tesseract-ocr-heb tesseract-ocr-tha tesseract-ocr-hin
  # the local release server used by the tests and the demo
  python3 python3-h2 openssl curl
  # the benchmarks (scripts/bench.sh): a web server, process timing, peak memory,
  # the stages of a real run read from its system calls
  nginx-light hyperfine time strace
  # fuzzing and sanitizer builds (scripts/fuzz.sh, scripts/sanitize.sh); the
  # fault tests mount a small tmpfs and fuzz in a network namespace
  clang libclang-rt-14-dev iproute2 util-linux
)
if ((windows)); then
  packages+=(
    # the Windows cross build; the libraries are built from Debian sources
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev dpkg-dev
    # the Windows tests
    wine wine64
  )
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
need_update=0

# `apt-get source` needs deb-src entries beside the deb ones.
enable_deb_src() {
  local file changed=0
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    if grep -Eq '^Types:' "$file" && grep -E '^Types:' "$file" | grep -vq 'deb-src'; then
      $SUDO sed -i -E '/^Types:/{/deb-src/!s/^Types:[[:space:]]*(.*)$/Types: \1 deb-src/}' "$file"
      changed=1
    fi
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$file" ] || continue
    local line
    while IFS= read -r line; do
      grep -Fxq "deb-src${line#deb}" "$file" && continue
      echo "deb-src${line#deb}" | $SUDO tee -a "$file" >/dev/null
      changed=1
    done < <(grep -E '^deb[[:space:]]' "$file" || true)
  done
  ((changed)) && need_update=1
  # Source indexes missing although the entries are there: fetch them.
  apt-cache showsrc glfw3 >/dev/null 2>&1 || need_update=1
}
((windows)) && enable_deb_src

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]} || need_update)); then
  $SUDO apt-get update -q
fi
if ((${#missing[@]})); then
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
