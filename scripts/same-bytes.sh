#!/usr/bin/env bash
# Decodes the same streams under the same options with the tool built from a
# given commit and with the tool built from the working tree, and reports every
# request whose output bytes, exit status or message differ.
#
#   bash scripts/same-bytes.sh [--quick] [--jobs N] [--keep] REV
#
# REV is built in a scratch folder (git archive, so the working tree is not
# touched); the working tree is built beside it in the same scratch folder.
# The streams are the corpus JPEGs (../shared/corpus) and streams made at run
# time with cjpeg and jpegtran from the corpus photo: 4:2:0, 4:2:2, 4:4:4,
# 4:4:0, 4:1:1, grey, RGB, progressive, restart-coded, separate-scan and odd
# sizes. The full run tries every scale, both transform families, every
# layout, smoothing, regions, stepwise reads, bottom-up and padded DIBs, memory
# requests and every processor variant index (0-6). --quick runs a subset that
# takes a minute or two, for use while iterating.
#
# Prints "same: N, differ: M" at the end and exits 1 when anything differs.
set -euo pipefail

quick=0
jobs=2
keep=0
rev=""
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1 ;;
        --jobs) jobs="$2"; shift ;;
        --keep) keep=1 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) rev="$1" ;;
    esac
    shift
done
[ -n "$rev" ] || { echo "usage: $0 [--quick] [--jobs N] [--keep] REV" >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=$(cd "$root/.." && pwd)/shared/corpus
for tool in cjpeg jpegtran cmake ninja; do
    command -v "$tool" > /dev/null || { echo "missing $tool (bash scripts/install-deps.sh)" >&2; exit 2; }
done
[ -d "$corpus" ] || { echo "no corpus at $corpus" >&2; exit 2; }

scratch=${SAME_BYTES_DIR:-/tmp/vantorel-same-bytes}
mkdir -p "$scratch"
commit=$(git -C "$root" rev-parse --verify "$rev^{commit}")

# --- the two tools -----------------------------------------------------------
build_tool() {  # source folder, build folder
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_TESTS=OFF > "$2.log" 2>&1
    ninja -C "$2" -j2 vantorel >> "$2.log" 2>&1 || { cat "$2.log" >&2; exit 2; }
}
base_src="$scratch/src-${commit:0:12}"
if [ ! -d "$base_src" ]; then
    mkdir -p "$base_src.tmp"
    git -C "$root" archive "$commit" | tar -x -C "$base_src.tmp"
    mv "$base_src.tmp" "$base_src"
fi
echo "building $rev (${commit:0:12}) and the working tree"
build_tool "$base_src" "$scratch/build-base-${commit:0:12}"
build_tool "$root" "$scratch/build-head"
export BASE_TOOL="$scratch/build-base-${commit:0:12}/vantorel"
export HEAD_TOOL="$scratch/build-head/vantorel"

# --- the streams --------------------------------------------------------------
streams="$scratch/streams"
mkdir -p "$streams"
photo="$corpus/libjpeg-turbo/testorig.ppm"
make_stream() {  # name, cjpeg options...
    local name=$1
    shift
    [ -s "$streams/$name.jpg" ] || cjpeg -quality 85 "$@" -outfile "$streams/$name.jpg" "$photo"
}
make_stream s420 -sample 2x2
make_stream s422 -sample 2x1
make_stream s444 -sample 1x1
make_stream s440 -sample 1x2
make_stream s411 -sample 4x1
make_stream grey -grayscale
make_stream rgb -rgb
make_stream prog420 -progressive -sample 2x2
make_stream prog444 -progressive -sample 1x1
make_stream proggrey -progressive -grayscale
make_stream rst420 -sample 2x2 -restart 3B
make_stream rst422 -sample 2x1 -restart 1
printf '0;\n1;\n2;\n' > "$streams/separate.scans"
make_stream separate -sample 2x2 -scans "$streams/separate.scans"
crop() {  # name, from, geometry
    [ -s "$streams/$1.jpg" ] || jpegtran -crop "$3" -outfile "$streams/$1.jpg" "$streams/$2.jpg"
}
crop odd420 s420 17x9+0+0
crop odd422 s422 157x93+0+0
crop odd444 s444 33x31+0+0
crop oddprog prog420 101x67+0+0
crop oddrst rst420 91x45+0+0
crop oddsep separate 75x41+0+0

mapfile -t generated < <(ls "$streams"/*.jpg)
# Corpus frames past 16 megapixels (a 65535 x 65535 frame, say) take minutes a
# decode; they are left out and named.
corpus_files=()
while IFS= read -r f; do
    big=$("$HEAD_TOOL" info "$f" 2> /dev/null |
        awk '/^width:/ {w = $2} /^height:/ {h = $2} END {print (w * h > 16777216) ? w "x" h : ""}' || true)
    if [ -n "$big" ]; then
        echo "left out (a $big frame): $f"
    else
        corpus_files+=("$f")
    fi
done < <(find "$corpus" \( -name '*.jpg' -o -name '*.jpeg' \) | sort)

# --- the requests -------------------------------------------------------------
# One line per request: a file, then the tool's options.
list="$scratch/requests.txt"
: > "$list"
add() { echo "$*" >> "$list"; }
layouts="gray rgb bgr quad ycbcr"
if [ "$quick" = 1 ]; then
    corpus_files=("${corpus_files[@]:0:12}")
    all_cpus="0 6"
    corpus_cpus="0 6"
    other_cpus=""
else
    all_cpus="0 1 2 3 4 5 6"
    corpus_cpus="0 6"
    other_cpus="1 2 3 4 5"
fi
files=("${generated[@]}" "${corpus_files[@]}")
# Every layout, scale and smoothing choice: under every variant index for the
# generated streams; for the corpus under the generic fill and the last
# variant, and under the others for one layout.
layout_matrix() {  # file, cpus, layouts
    for cpu in $2; do
        for scale in 1 2 4 8; do
            for layout in $3; do
                add "$1" --cpu "$cpu" --scale "$scale" --layout "$layout"
                add "$1" --cpu "$cpu" --scale "$scale" --layout "$layout" --smooth
            done
        done
    done
}
for f in "${generated[@]}"; do layout_matrix "$f" "$all_cpus" "$layouts"; done
for f in "${corpus_files[@]}"; do
    layout_matrix "$f" "$corpus_cpus" "$layouts"
    layout_matrix "$f" "$other_cpus" "bgr"
done
# The options besides layout and variant: regions, steps, bottom-up and padded
# DIBs, memory requests, the scaled transform family and the odd layouts.
option_matrix() {  # file, cpus, layouts
    for cpu in $2; do
        for scale in 1 2 4 8; do
            for smooth in "" --smooth; do
                for layout in $3; do
                    add "$1" --cpu "$cpu" --scale "$scale" --layout "$layout" $smooth --idct scaled
                    add "$1" --cpu "$cpu" --scale "$scale" --layout "$layout" $smooth --roi 3,5,45,37
                    add "$1" --cpu "$cpu" --scale "$scale" --layout "$layout" $smooth --roi 16,8,33,25 --bottom-up
                    add "$1" --cpu "$cpu" --scale "$scale" --layout "$layout" $smooth --step
                    add "$1" --cpu "$cpu" --scale "$scale" --layout "$layout" $smooth --bottom-up --pad 3
                    add "$1" --cpu "$cpu" --scale "$scale" --layout "$layout" $smooth --memory --idct scaled
                done
                add "$1" --cpu "$cpu" --scale "$scale" --layout rgb $smooth --step --roi 9,7,50,29
                add "$1" --cpu "$cpu" --scale "$scale" --layout other --channels 4 $smooth
                add "$1" --cpu "$cpu" --scale "$scale" --layout ycbcr --channels 3 $smooth
                add "$1" --cpu "$cpu" --scale "$scale" --layout gray --pad 1 --bottom-up $smooth
            done
        done
    done
}
if [ "$quick" = 1 ]; then
    for f in "${generated[@]}"; do option_matrix "$f" "6" "bgr quad"; done
else
    for f in "${generated[@]}"; do option_matrix "$f" "0 6" "bgr quad"; done
    for f in "${corpus_files[@]}"; do option_matrix "$f" "6" "bgr"; done
fi
# In a fixed shuffled order, so that a run cut short has still sampled every
# stream and option.
shuf --random-source=<(yes) -o "$list" "$list"
echo "$(wc -l < "$list") requests over ${#files[@]} streams"

# --- run both tools on each request --------------------------------------------
work="$scratch/work"
rm -rf "$work"
mkdir -p "$work"
export WORK="$work"
compare_one() {
    local line="$1" id
    id=$(printf '%s' "$line" | md5sum | cut -c1-16)
    read -r -a words <<< "$line"
    local file="${words[0]}"
    local opts=("${words[@]:1}")
    local b="$WORK/$id.base.pam" h="$WORK/$id.head.pam" rb=0 rh=0 eb eh
    eb=$(timeout 120 "$BASE_TOOL" decode "$file" "$b" "${opts[@]}" 2>&1 > /dev/null) || rb=$?
    eh=$(timeout 120 "$HEAD_TOOL" decode "$file" "$h" "${opts[@]}" 2>&1 > /dev/null) || rh=$?
    local same=1
    [ "$rb" = "$rh" ] && [ "$eb" = "$eh" ] || same=0
    if [ -e "$b" ] || [ -e "$h" ]; then cmp -s "$b" "$h" || same=0; fi
    rm -f "$b" "$h"
    if [ "$same" = 1 ]; then echo "same"; else echo "differ $line (exit $rb/$rh)"; fi
}
export -f compare_one
results="$scratch/results.txt"
tr '\n' '\0' < "$list" | xargs -0 -P "$jobs" -I{} bash -c 'compare_one "$1"' _ {} > "$results" || true

same=$(grep -c '^same$' "$results" || true)
differ=$(grep -c '^differ' "$results" || true)
grep '^differ' "$results" | head -40 || true
echo "same: $same, differ: $differ"
[ "$keep" = 1 ] || rm -rf "$work"
[ "$differ" = 0 ]
