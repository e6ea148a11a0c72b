#!/usr/bin/env bash
# Writes the DDS fixtures of the driver's DDS reader with a third-party writer
# (ImageMagick 6), and beside each readable one the pixels of its level 0 as ImageMagick
# decodes it (NAME.rgba: width x height x R, G, B, A, top row first).
#   argb_mips.dds  64 x 16 with alpha, uncompressed A8R8G8B8, all 7 mip levels
#   dxt1.dds       16 x 8 opaque, DXT1, one level
#   dxt5.dds       16 x 8 with alpha, DXT5, one level
#   rgb24.dds      16 x 8 opaque, uncompressed R8G8B8 (24 bits), all 5 mip levels
# The source pictures are plain PPM/PGM text made here.
#
# Needs: imagemagick (Debian). Run from anywhere; writes into this folder.
set -euo pipefail
cd "$(dirname "$0")"
rm -f ./*.dds ./*.rgba

# ImageMagick 6 under its own name, should another "convert" come first on the path.
convert=$(command -v convert-im6.q16 || command -v convert)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A w x h picture of varied colours.
colour_picture() {
    local w=$1 h=$2
    echo "P3 $w $h 255"
    for ((y = 0; y < h; y++)); do
        for ((x = 0; x < w; x++)); do
            echo "$(((x * 37 + y * 11) % 256)) $(((x * 5 + y * 61 + 90) % 256)) $(((x * 13 + y * 29 + 200) % 256))"
        done
    done
}
# An alpha plane (PGM) for w x h.
alpha_picture() {
    local w=$1 h=$2
    echo "P2 $w $h 255"
    for ((y = 0; y < h; y++)); do
        for ((x = 0; x < w; x++)); do
            echo $((((x * 7 + y * 3) % 17) * 255 / 16))
        done
    done
}

colour_picture 64 16 >"$work/c64.ppm"
alpha_picture 64 16 >"$work/a64.pgm"
colour_picture 16 8 >"$work/c16.ppm"
alpha_picture 16 8 >"$work/a16.pgm"

"$convert" "$work/c64.ppm" "$work/a64.pgm" -alpha off -compose CopyOpacity -composite \
    -define dds:compression=none argb_mips.dds
"$convert" "$work/c16.ppm" -define dds:compression=dxt1 -define dds:mipmaps=0 dxt1.dds
"$convert" "$work/c16.ppm" "$work/a16.pgm" -alpha off -compose CopyOpacity -composite \
    -define dds:compression=dxt5 -define dds:mipmaps=0 dxt5.dds
"$convert" "$work/c16.ppm" -define dds:compression=none rgb24.dds

for file in argb_mips.dds dxt1.dds dxt5.dds; do
    "$convert" "$file" -depth 8 "RGBA:$file.rgba"
done
