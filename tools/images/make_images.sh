#!/bin/sh
# Regenerates the pictures of resources/<community>/images (see make_images.cpp).
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$top/resources/Zorvane/images}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++20 -fPIC "$top/tools/images/make_images.cpp" -o "$tmp/make_images" \
    $(pkg-config --cflags --libs Qt6Gui)
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen "$tmp/make_images" "$tmp/images"
cp "$tmp/images/back.png" "$tmp/images/achtung40x38.png" "$out/"
# The animation is a ZIP of stored (uncompressed) frames, played in name order.
/usr/bin/python3 - "$tmp/images/loader" "$out/loader.zip" <<'PY'
import os, sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(dst, "w", zipfile.ZIP_STORED) as z:
    for name in sorted(os.listdir(src)):
        info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
        with open(os.path.join(src, name), "rb") as f:
            z.writestr(info, f.read(), zipfile.ZIP_STORED)
PY
