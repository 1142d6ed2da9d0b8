#!/usr/bin/env bash
# Makes the benchmark's photograph set from Debian-packaged photographs:
#   bash scripts/bench-photos.sh [BUILD_FOLDER]        (default: build)
# into BUILD_FOLDER/bench-photos:
#   debs/      mate-backgrounds and python3-skimage as `apt-get download` fetched them
#   root/      their contents (dpkg-deb -x)
#   set/       the JPEG photographs, as shipped and made (below); vantorel_bench's default
#   extra/     the corpus photo enlarged to 2048x1536, one more case outside the summary
#   MANIFEST   one line per file: size, sampling, baseline or progressive, where it came from
# The packages hold baseline 4:2:0, 4:2:2 and 4:4:4 and progressive 4:2:0 (small
# only), 4:2:2 and 4:4:4 photographs from 640x427 to 5640x3172. Made here, each from
# a packaged picture:
#   TwoWings-progressive.jpg           jpegtran -progressive (lossless): a large progressive 4:2:0
#   Elephants_5640x3172-baseline.jpg   jpegtran -optimize (lossless): the largest photograph, baseline
#   astronaut-512.jpg                  cjpeg -quality 90 -sample 2x2 of skimage's astronaut.png (512x512)
#   camera-512-grey.jpg                cjpeg -quality 90 -grayscale of skimage's camera.png (512x512)
# A file libjpeg-turbo's djpeg does not decode cleanly (skimage ships a truncated one
# on purpose) is left out. When the packages cannot be fetched the set is skipped
# with a message and the script ends with status 0.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/${1:-build}/bench-photos
corpus=$(cd "$root/.." && pwd)/shared/corpus

for tool in apt-get dpkg-deb djpeg cjpeg jpegtran convert identify; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench-photos: $tool is missing (libjpeg-turbo-progs, imagemagick: scripts/install-deps.sh); the set is skipped"
    exit 0
  fi
done

mkdir -p "$out/debs"
packages=(mate-backgrounds python3-skimage)
fetch() {
  (cd "$out/debs" && apt-get download "${packages[@]}" >/dev/null 2>&1)
}
have_debs() {
  local p
  for p in "${packages[@]}"; do
    compgen -G "$out/debs/${p}_*.deb" >/dev/null || return 1
  done
}
if ! have_debs; then
  echo "bench-photos: fetching ${packages[*]}"
  # An old or missing package list is the usual reason a download fails.
  if ! fetch; then
    apt-get update -qq >/dev/null 2>&1 || true
    fetch || true
  fi
  if ! have_debs; then
    echo "bench-photos: cannot fetch ${packages[*]} with apt-get download; the photograph set is skipped"
    exit 0
  fi
fi

rm -rf "$out/root" "$out/set" "$out/extra"
mkdir -p "$out/root" "$out/set" "$out/extra"
for deb in "$out"/debs/*.deb; do
  dpkg-deb -x "$deb" "$out/root"
done
backgrounds=$out/root/usr/share/backgrounds/mate
skimage=$(find "$out/root" -type d -path '*/skimage/data' | head -n 1)

manifest=$out/MANIFEST
: >"$manifest"
note() {  # file, how it was made
  local size factors interlace quality sampling kind
  read -r size factors interlace quality < <(identify -format '%wx%h %[jpeg:sampling-factor] %[interlace] %Q\n' "$1" 2>/dev/null | head -n 1)
  case $factors in
    2x2,1x1,1x1) sampling=4:2:0 ;;
    2x1,1x1,1x1) sampling=4:2:2 ;;
    1x1,1x1,1x1) sampling=4:4:4 ;;
    1x1) sampling=grey ;;
    *) sampling=$factors ;;
  esac
  kind=baseline
  [ "$interlace" = None ] || kind=progressive
  printf '%-34s %-10s %-6s %-12s q%-4s %s\n' "$(basename "$1")" "$size" "$sampling" "$kind" "$quality" "$2" >>"$manifest"
}

# The packaged photographs, as shipped.
while IFS= read -r -d '' file; do
  if ! djpeg -outfile /dev/null "$file" >/dev/null 2>&1; then
    echo "bench-photos: left out $(basename "$file"): djpeg does not decode it cleanly"
    continue
  fi
  package=mate-backgrounds
  case $file in */skimage/*) package=python3-skimage ;; esac
  cp "$file" "$out/set/"
  note "$out/set/$(basename "$file")" "$package, as shipped"
done < <(find "$out/root" -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) -print0 | sort -z)

# The kinds the packages lack, or have only small.
made() {  # output name, how, command...
  local name=$1 how=$2
  shift 2
  if "$@" >"$out/set/$name" 2>/dev/null && [ -s "$out/set/$name" ]; then
    note "$out/set/$name" "$how"
  else
    rm -f "$out/set/$name"
    echo "bench-photos: could not make $name"
  fi
}
[ -f "$backgrounds/nature/TwoWings.jpg" ] &&
  made TwoWings-progressive.jpg "made: jpegtran -progressive of TwoWings.jpg (lossless)" \
    jpegtran -progressive -copy none "$backgrounds/nature/TwoWings.jpg"
[ -f "$backgrounds/abstract/Elephants_5640x3172.jpg" ] &&
  made Elephants_5640x3172-baseline.jpg "made: jpegtran -optimize of Elephants_5640x3172.jpg (lossless)" \
    jpegtran -optimize -copy none "$backgrounds/abstract/Elephants_5640x3172.jpg"
if [ -n "$skimage" ]; then
  [ -f "$skimage/astronaut.png" ] &&
    made astronaut-512.jpg "made: cjpeg -quality 90 -sample 2x2 of skimage's astronaut.png" \
      bash -c 'convert "$1" ppm:- | cjpeg -quality 90 -sample 2x2' _ "$skimage/astronaut.png"
  [ -f "$skimage/camera.png" ] &&
    made camera-512-grey.jpg "made: cjpeg -quality 90 -grayscale of skimage's camera.png" \
      bash -c 'convert "$1" -colorspace Gray pgm:- | cjpeg -quality 90 -grayscale' _ "$skimage/camera.png"
fi

# The enlarged corpus photo: smooth and cheap to entropy-decode, where the
# transforms and colour kernels dominate.
if [ -f "$corpus/libjpeg-turbo/testorig.ppm" ]; then
  convert "$corpus/libjpeg-turbo/testorig.ppm" -resize '2048x1536!' ppm:- |
    cjpeg -quality 90 -sample 2x2 >"$out/extra/testorig-2048x1536.jpg"
  note "$out/extra/testorig-2048x1536.jpg" "extra: the corpus photo enlarged, cjpeg -quality 90 -sample 2x2"
else
  echo "bench-photos: the corpus ($corpus) is absent; no enlarged-photo case"
fi

count=$(find "$out/set" -name '*.jpg' | wc -l)
echo "bench-photos: $count photographs in $out/set (how each was made: $manifest)"
