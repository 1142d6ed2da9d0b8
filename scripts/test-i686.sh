#!/usr/bin/env bash
# The 32-bit code against the 64-bit code: builds the tool as a native 32-bit
# program with the product's flags (build-i686, cmake/linux-i686.cmake), then
# decodes every JPEG of the reference corpus with it and with the 64-bit tool of
# the release build under the same options and processor variant index, and
# fails on any difference in exit code, printed status or bytes. The 32-bit build keeps its own
# bit reader word and takes some packed bodies only where the processor
# reports them, and no unit test runs there; this is where those routes meet
# the 64-bit ones.
#   scripts/test-i686.sh [CORPUS_DIR]      (default ../shared/corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
corpus=${1:-$(cd "$root/.." && pwd)/shared/corpus}
if ! dpkg-query -W -f='${Status}' g++-multilib 2>/dev/null | grep -q 'install ok installed'; then
  echo "i686: installing g++-multilib"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq g++-multilib >/dev/null
fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vantorel
cmake --no-warn-unused-cli -S . -B build-i686 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake >/dev/null
cmake --build build-i686 -j "$(nproc)" --target vantorel

wide=$root/build/vantorel
narrow=$root/build-i686/vantorel
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Every layout and scale route at the processor's own index; the generic fill
# and the first variant fill on a few of them.
cases=(
  "" "--smooth" "--scale 2" "--scale 4 --smooth" "--scale 8" "--layout bgr --memory" "--step"
  "--layout quad --bottom-up" "--scale 2 --smooth --roi 5,3,61,47"
  "--cpu 0" "--cpu 0 --smooth --scale 2" "--cpu 3" "--cpu 3 --smooth --scale 4"
)
runs=0
differ=0
while IFS= read -r file; do
  for options in "${cases[@]}"; do
    # shellcheck disable=SC2086
    "$wide" decode "$file" "$scratch/w.ppm" $options >"$scratch/w.txt" 2>&1 && w=0 || w=$?
    # shellcheck disable=SC2086
    "$narrow" decode "$file" "$scratch/n.ppm" $options >"$scratch/n.txt" 2>&1 && n=0 || n=$?
    runs=$((runs + 1))
    if [ "$w" != "$n" ] || ! cmp -s "$scratch/w.txt" "$scratch/n.txt" ||
      { [ "$w" = 0 ] && ! cmp -s "$scratch/w.ppm" "$scratch/n.ppm"; }; then
      differ=$((differ + 1))
      echo "i686: differs: $file $options (64-bit status $w, 32-bit status $n)"
    fi
    rm -f "$scratch/w.ppm" "$scratch/n.ppm"
  done
done < <(find "$corpus" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
echo "i686: $runs decodes, $differ differ"
[ "$differ" = 0 ]
