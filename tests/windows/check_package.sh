#!/usr/bin/env bash
# Checks what a host developer takes home from a Windows build folder: the
# version resource of vantorel.dll, the layout `cmake --install` gives, the zip
# `cpack` makes, and the example host built from the installed package alone
# (its header and import library, nothing of the source tree).
#   check_package.sh BUILD_FOLDER TOOL_PREFIX ZIP_SUFFIX
#   e.g. check_package.sh build-win32 i686-w64-mingw32 win32
# Leaves the package in BUILD_FOLDER/package and the example in
# BUILD_FOLDER/example/host.exe, beside a copy of the packaged vantorel.dll.
set -euo pipefail
folder=$1
triple=$2
suffix=$3
version=$(sed -n 's/^project(vantorel VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)

passed=0
failed=0
report() {  # ok|fail message
  if [ "$1" = ok ]; then passed=$((passed + 1)); echo "PASS $2"; else failed=$((failed + 1)); echo "FAIL $2"; fi
}
check() {  # message command...
  local message=$1
  shift
  if "$@"; then report ok "$message"; else report fail "$message"; fi
}

# The version resource: a VERSIONINFO entry (resource type 16) whose strings
# carry the project version and the product's name.
resource_directory=$("$triple-objdump" -p "$folder/vantorel.dll" | sed -n '/The .rsrc Resource Directory section/,$p')
check "vantorel.dll has a version resource" grep -q 'Entry: ID: 0x000010' <<<"$resource_directory"
strings16=$(strings -el "$folder/vantorel.dll")
value_of() { awk -v key="$1" 'found {print; exit} $0 == key {found = 1}' <<<"$strings16"; }
check "FileVersion is $version" test "$(value_of FileVersion)" = "$version"
check "ProductVersion is $version" test "$(value_of ProductVersion)" = "$version"
check "ProductName is Vantorel" test "$(value_of ProductName)" = "Vantorel"
check "FileDescription is given" test -n "$(value_of FileDescription)"

# The installed layout, exactly.
rm -rf "$folder/package"
cmake --install "$folder" --prefix "$folder/package" >/dev/null
expected="bin/vantorel.dll
include/vantorel/vantorel.h
lib/vantorel.def
lib/vantorel.lib
share/doc/vantorel/README.md
share/doc/vantorel/examples/host.c"
found=$(cd "$folder/package" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
check "cmake --install lays out the package" test "$found" = "$expected"
[ "$found" = "$expected" ] || diff <(echo "$expected") <(echo "$found") || true
check "the installed README names the eleven exports" \
  test "$(grep -o -w -E 'VtRender|VtRenderWMF|VtRenderJPG|VtLoadJPG|VtFreeJPG|VtPaintJPG|VtRenderBMP|VtLoadBMP|VtFreeBMP|VtPaintBMP|VtTextParagraph' \
    "$folder/package/share/doc/vantorel/README.md" | sort -u | wc -l)" = 11

# The zip.
zip="$folder/vantorel-$version-$suffix.zip"
rm -f "$zip"
(cd "$folder" && cpack -G ZIP >/dev/null)
check "cpack makes $(basename "$zip")" test -s "$zip"
if [ -s "$zip" ]; then
  listing=$(cd "$folder" && cmake -E tar tf "$(basename "$zip")" | grep -v '/$' | LC_ALL=C sort)
  check "the zip holds the package under vantorel-$version-$suffix/" \
    test "$listing" = "$(sed "s|^|vantorel-$version-$suffix/|" <<<"$expected")"
fi

# The example host from the package alone, warnings as errors.
rm -rf "$folder/example"
mkdir -p "$folder/example"
check "the example host builds with $triple-gcc from the package alone" \
  "$triple-gcc" -std=c99 -Wall -Wextra -Werror -O2 "$folder/package/share/doc/vantorel/examples/host.c" \
  -I "$folder/package/include" "$folder/package/lib/vantorel.lib" -lgdi32 -o "$folder/example/host.exe"
cp "$folder/package/bin/vantorel.dll" "$folder/example/"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
