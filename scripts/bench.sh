#!/usr/bin/env bash
# Our decoder against libjpeg-turbo on the photograph set (scripts/bench-photos.sh):
#   bash scripts/bench.sh [BENCH OPTIONS]         64-bit: build/vantorel_bench
#   bash scripts/bench.sh --32 [BENCH OPTIONS]    32-bit: build-i686/vantorel_bench (native i386,
#       against Debian's i386 libjpeg-turbo), then the Windows tool of build-win32 under
#       32-bit Wine beside the native i386 tool and libjpeg-turbo, file by file
# BENCH OPTIONS go to vantorel_bench (vantorel_bench --help lists them), e.g.
# --seconds 2 or --scales 1. VANTOREL_WINE_SECONDS (default 1) is the time each
# program gets per file and pairing in the Wine comparison, VANTOREL_WINE_ROUNDS
# (default 1) how many times the three take turns on each.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bits=64
if [ "${1:-}" = --32 ]; then
  bits=32
  shift
fi

if [ "$bits" = 32 ]; then
  VANTOREL_BENCH32=1 bash scripts/install-deps.sh
else
  VANTOREL_WINDOWS=0 bash scripts/install-deps.sh
fi
photos=$root/build/bench-photos
bash scripts/bench-photos.sh build

if [ "$bits" = 64 ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target vantorel_bench
  exec build/vantorel_bench --set "$photos" "$@"
fi

echo "== native i386 build (build-i686)"
cmake --no-warn-unused-cli -S . -B build-i686 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake >/dev/null
cmake --build build-i686 -j 2 --target vantorel_bench vantorel
echo "== native i386: ours against i386 libjpeg-turbo"
build-i686/vantorel_bench --set "$photos" "$@"

echo "== the 32-bit Windows tool (build-win32)"
cmake --no-warn-unused-cli -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build-win32 -j 2 --target vantorel
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$root/build-win32/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 300 wineboot --init >/dev/null 2>&1 || true
fi
timeout 120 wineserver -w 2>/dev/null || true

seconds=${VANTOREL_WINE_SECONDS:-1}
rounds=${VANTOREL_WINE_ROUNDS:-1}
mps() { tr -d '\r' | awk '/^megapixels_per_second:/ {print $2}'; }
median() { sort -g | awk '{v[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
echo "== 32-bit Wine: vantorel.exe bench beside the native i386 tool and i386 libjpeg-turbo"
echo "   (each $seconds s per file and pairing, $rounds round(s) in turn; BGR rows from memory; MP/s)"
printf '%-34s %-7s %8s %8s %8s %9s %8s %8s\n' file case wine i386 libjpeg wine/i386 wine/lj i386/lj
table=$(mktemp)
for file in "$photos"/set/*.jpg; do
  name=$(basename "$file")
  for pairing in plain smooth; do
    smooth=()
    [ "$pairing" = smooth ] && smooth=(--smooth)
    w=() n=() l=()
    for ((round = 0; round < rounds; ++round)); do
      w+=("$(timeout 600 wine build-win32/vantorel.exe bench "$file" --layout bgr "${smooth[@]}" --seconds "$seconds" | mps)")
      n+=("$(build-i686/vantorel bench "$file" --layout bgr "${smooth[@]}" --seconds "$seconds" | mps)")
      l+=("$(build-i686/vantorel_bench --contenders theirs --scales 1 --pairings "$pairing" --rounds 5 \
              --seconds "$seconds" --no-heap "$file" | awk -v f="$name" '$1 == f {print $9}')")
    done
    wine_mps=$(printf '%s\n' "${w[@]}" | median)
    i386_mps=$(printf '%s\n' "${n[@]}" | median)
    lj_mps=$(printf '%s\n' "${l[@]}" | median)
    awk -v f="$name" -v c="$pairing" -v w="$wine_mps" -v n="$i386_mps" -v l="$lj_mps" 'BEGIN {
      printf "%-34s %-7s %8.1f %8.1f %8.1f %9.2f %8.2f %8.2f\n", f, c, w, n, l, w / n, w / l, n / l }' | tee -a "$table"
  done
done
# Median and worst per pairing: wine/i386 shows whether the two builds agree,
# wine/lj and i386/lj where the product stands.
echo "summary, median and worst over the files"
for pairing in plain smooth; do
  for column in 6 7 8; do
    label=$(echo "wine/i386 wine/lj i386/lj" | cut -d' ' -f$((column - 5)))
    values=$(awk -v c="$pairing" -v k="$column" '$2 == c {print $k}' "$table")
    printf '%-7s %-10s median %5s  worst %5s\n' "$pairing" "$label" "$(echo "$values" | median)" \
      "$(echo "$values" | sort -g | head -n 1)"
  done
done
rm -f "$table"
