#!/usr/bin/env bash
# Windows suites: cross-builds the 32-bit product (build-win32) and the same
# sources for 64-bit Wine (build-win64), checks the 32-bit exports and what each
# folder packages (version resource, install layout, zip, the example host built
# from the package alone), then runs under Wine, headless, each call time-boxed:
# the integration host (also once per USECPU value 0-6), the demo host, the
# example host and the vantorel tool.
# The 32-bit suites run under 32-bit Wine (i386 multiarch, wine32), which is
# installed when missing; their failure fails the run. Only where wine32 cannot
# be installed (or VANTOREL_WINE32=0 forbids trying) does the run go on without
# them, and it says so.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
corpus=$(cd "$root/.." && pwd)/shared/corpus

for tool in i686-w64-mingw32-g++ x86_64-w64-mingw32-g++; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows: $tool is missing; install g++-mingw-w64-i686 and g++-mingw-w64-x86-64 (scripts/install-deps.sh)"
    exit 1
  fi
done

build() {  # folder toolchain
  cmake --no-warn-unused-cli -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="cmake/$2" >/dev/null
  cmake --build "$1" -j "$jobs"
}

echo "== windows: 32-bit build (the product)"
build build-win32 mingw-i686.cmake
echo "== windows: 32-bit exports"
bash tests/windows/check_exports.sh build-win32/vantorel.dll
echo "== windows: 32-bit package"
bash tests/windows/check_package.sh build-win32 i686-w64-mingw32 win32

echo "== windows: 64-bit build (for 64-bit Wine)"
build build-win64 mingw-x86_64.cmake
echo "== windows: 64-bit package"
bash tests/windows/check_package.sh build-win64 x86_64-w64-mingw32 win64

if ! command -v wine >/dev/null; then
  echo "windows: Wine is not installed; the integration suites did not run"
  exit 1
fi

# Headless Wine in a private prefix per build folder: no display, no debug output.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_in() {  # prefix seconds command...
  local prefix=$1 seconds=$2
  shift 2
  WINEPREFIX="$prefix" timeout "$seconds" wine "$@"
}
prepare_prefix() {  # prefix
  if [ ! -f "$1/system.reg" ]; then
    WINEPREFIX="$1" timeout 300 wineboot --init >/dev/null 2>&1 || true
  fi
  WINEPREFIX="$1" timeout 120 wineserver -w 2>/dev/null || true
}

# The metafile references, as BMP files the host can load, at the rectangle's size.
scratch_for() {  # build folder
  mkdir -p "$1/scratch"
  if [ -d "$corpus/pillow" ]; then
    convert "$corpus/pillow/drawing_wmf_ref.png" -resize '160x160!' "BMP3:$1/scratch/drawing_wmf_ref.bmp"
    convert "$corpus/pillow/drawing_emf_ref.png" -resize '160x160!' "BMP3:$1/scratch/drawing_emf_ref.bmp"
  fi
}

# Runs the integration host; it passes only when it ends normally with its
# closing line and no failed check (a host that dies inside Windows' exception
# dispatch may leave with status 0 and no closing line).
host_suite() {  # build folder, quiet|loud
  local folder=$1 log="$1/vantorel_host.log" rc=0
  (cd "$folder" && wine_in "$root/$folder/wineprefix" 600 ./vantorel_host.exe "Z:$corpus" "Z:$root/$folder/scratch") \
    >"$log" 2>&1 || rc=$?
  if [ "$2" = loud ]; then cat "$log"; else grep -E '^FAIL' "$log" || true; tail -n 1 "$log"; fi
  if [ "$rc" != 0 ] || ! tail -n 1 "$log" | tr -d '\r' | grep -E '^[0-9]+ passed, 0 failed$' >/dev/null; then
    echo "windows: the integration host failed (status $rc); its output is in $log"
    return 1
  fi
}

integration() {  # build folder, label
  local folder=$1 label=$2
  prepare_prefix "$root/$folder/wineprefix"
  scratch_for "$folder"
  echo "== windows: integration suite, $label"
  host_suite "$folder" loud
  echo "== windows: demo host, $label"
  rm -f "$folder/vtrender-demo.bmp"
  (cd "$folder" && wine_in "$root/$folder/wineprefix" 120 ./vtrender.exe vtrender-demo.bmp \
    "Z:$corpus/libjpeg-turbo/testorig.jpg" "Z:$corpus/pillow/bmp/g/rgb24.bmp" \
    "Z:$corpus/pillow/drawing.wmf" "Z:$corpus/pillow/drawing.emf")
  [ -s "$folder/vtrender-demo.bmp" ] && echo "wrote $folder/vtrender-demo.bmp"
}

# The whole suite again with each processor variant index forced through the
# registry value the library reads, the way a user would force one.
variants() {  # build folder, label
  local folder=$1 label=$2 prefix="$root/$1/wineprefix"
  local key='HKLM\Software\Morvane Corporation\Tessaline\Quorra'
  for cpu in 0 1 2 3 4 5 6; do
    echo "== windows: integration suite, $label, USECPU $cpu"
    wine_in "$prefix" 120 reg add "$key" /v USECPU /t REG_DWORD /d "$cpu" /f >/dev/null
    host_suite "$folder" quiet
  done
  wine_in "$prefix" 120 reg delete "$key" /v USECPU /f >/dev/null 2>&1 || true
}

# The example host, built from the package alone, draws each of its four
# pictures into its own cell of the BMP file it writes.
example() {  # build folder, label
  local folder=$1 label=$2 out="$1/example/host-out.bmp"
  echo "== windows: example host from the package, $label"
  rm -f "$out"
  (cd "$folder/example" && wine_in "$root/$folder/wineprefix" 120 ./host.exe host-out.bmp \
    "Z:$corpus/libjpeg-turbo/testorig.jpg" "Z:$corpus/pillow/bmp/g/rgb24.bmp" "Z:$corpus/pillow/drawing.wmf")
  # Share of non-white pixels in each cell: JPEG, BMP, metafile, paragraph.
  local cell least share
  for cell in "300x220+10+10 0.9" "300x220+330+10 0.9" "300x220+10+240 0.5" "300x220+330+240 0.01"; do
    least=${cell#* }
    share=$(convert "$out" -crop "${cell% *}" +repage -fill black +opaque white -format '%[fx:1-mean]' info:)
    if ! awk -v s="$share" -v l="$least" 'BEGIN {exit !(s >= l)}'; then
      echo "windows: the example host left cell ${cell% *} nearly blank ($share inked, at least $least expected)"
      return 1
    fi
  done
  echo "the example host drew its four cells into $out"
}

# The command-line tool on the product's own code: its decode matches the
# native tool's byte for byte (when that was built), and bench runs.
tool() {  # build folder, label
  local folder=$1 label=$2 prefix="$root/$1/wineprefix" file="$corpus/libjpeg-turbo/testorig.jpg"
  echo "== windows: the vantorel tool, $label"
  wine_in "$prefix" 120 "$folder/vantorel.exe" info "$file" | tr -d '\r' | grep -x 'width: 227' >/dev/null
  rm -f "$folder/tool-decode.ppm"
  wine_in "$prefix" 120 "$folder/vantorel.exe" decode "$file" "$folder/tool-decode.ppm"
  if [ -x build/vantorel ]; then
    build/vantorel decode "$file" "$folder/tool-native.ppm"
    cmp "$folder/tool-decode.ppm" "$folder/tool-native.ppm"
    echo "vantorel.exe decode matches the native tool byte for byte"
  else
    [ -s "$folder/tool-decode.ppm" ]
    echo "vantorel.exe decode wrote a picture (no native tool was built to compare with)"
  fi
  wine_in "$prefix" 120 "$folder/vantorel.exe" bench "$file" --seconds 0.5 | tr -d '\r' | grep megapixels_per_second
}

if [ ! -d "$corpus" ]; then
  echo "windows: the corpus ($corpus) is absent; the integration suites need it and did not run"
  exit 0
fi

integration build-win64 "64-bit DLL under 64-bit Wine"
variants build-win64 "64-bit DLL under 64-bit Wine"
example build-win64 "64-bit Wine"
tool build-win64 "64-bit Wine"

# 32-bit Wine: use it when it runs a 32-bit program; otherwise install it.
wine32_works() {
  prepare_prefix "$root/build-win32/wineprefix"
  local rc=0
  (cd build-win32 && wine_in "$root/build-win32/wineprefix" 120 ./vantorel_host.exe >/dev/null 2>&1) || rc=$?
  [ "$rc" = 2 ]  # the host's usage message: it ran
}
try_install_wine32() {
  [ "${VANTOREL_WINE32:-1}" != 0 ] || return 1
  local sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null && sudo -n true 2>/dev/null || return 1
    sudo_cmd="sudo -n"
  fi
  local added=0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo_cmd dpkg --add-architecture i386
    added=1
  fi
  echo "windows: installing 32-bit Wine (i386 multiarch, wine32)"
  if $sudo_cmd apt-get update -qq >/dev/null 2>&1 &&
     DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq wine32:i386 >/dev/null 2>&1; then
    return 0
  fi
  # Leave the machine as it was: no half-enabled architecture behind.
  if [ "$added" = 1 ]; then
    $sudo_cmd dpkg --remove-architecture i386 2>/dev/null || true
    $sudo_cmd apt-get update -qq >/dev/null 2>&1 || true
  fi
  return 1
}

if ! wine32_works; then
  if try_install_wine32; then
    rm -rf build-win32/wineprefix
    if ! wine32_works; then
      echo "windows: wine32 is installed but does not run the 32-bit integration host"
      exit 1
    fi
  else
    echo "windows: 32-bit Wine (i386 multiarch, wine32) is not installed and could not be installed here;"
    echo "windows: THE 32-BIT SUITES DID NOT RUN: the 32-bit DLL's exports and package were checked above,"
    echo "windows: the integration suite, the example host and the tool ran against the 64-bit build only"
    exit 0
  fi
fi
integration build-win32 "32-bit DLL under 32-bit Wine"
variants build-win32 "32-bit DLL under 32-bit Wine"
example build-win32 "32-bit Wine"
tool build-win32 "32-bit Wine"
echo "== windows: every suite passed, 32- and 64-bit"
