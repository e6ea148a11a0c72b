#!/usr/bin/env bash
# Writes the image-file fixtures of the engine's BMP, PNG and Sun-raster readers with
# third-party writers (ImageMagick 6 and netpbm), and beside each file the pixels that
# ImageMagick reports for it (NAME.rgba: width x height x R, G, B, A, top row first).
# The source pictures are plain PPM/PGM/PAM text made here; every image file is written
# by a tool. A few refused variants that no tool writes (RLE4, top-down, 16-bit BI_RGB)
# are a tool-written file with one header field changed, as noted below.
#
# Needs: imagemagick netpbm (Debian). Run from anywhere; writes into this folder.
set -euo pipefail
cd "$(dirname "$0")"
rm -f ./*.bmp ./*.png ./*.ras ./*.rgba

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 13 x 7 picture (odd width: every format pads its rows) of n colours.
palette_picture() {
    local n=$1
    echo "P3 13 7 255"
    for ((y = 0; y < 7; y++)); do
        for ((x = 0; x < 13; x++)); do
            local i=$(((x / 2 + y * 3) % n))
            echo "$(((i * 53 + 17) % 256)) $(((i * 97 + 40) % 256)) $(((i * 31 + 200) % 256))"
        done
    done
}
# A 21 x 15 picture of 315 different colours, at maxval 255 or 65535. (No tool writes
# a byte-encoded 24-bit Sun raster: it never comes out shorter, so they store type 1.)
rich_picture() {
    local maxval=$1
    echo "P3 21 15 $maxval"
    for ((y = 0; y < 15; y++)); do
        for ((x = 0; x < 21; x++)); do
            local r=$((x * 12 + 3)) g=$((y * 17 + 5)) b=$(((x * 7 + y * 11) % 250))
            if [ "$maxval" = 65535 ]; then
                echo "$((r * 257 + x * 31)) $((g * 257 + y * 13)) $((b * 257 + (x * 29) % 200))"
            else
                echo "$r $g $b"
            fi
        done
    done
}
# A 13 x 7 grey ramp at the given maxval.
grey_picture() {
    local maxval=$1
    echo "P2 13 7 $maxval"
    for ((y = 0; y < 7; y++)); do
        for ((x = 0; x < 13; x++)); do
            echo $(((x + y * 13) * maxval / 90))
        done
    done
}
# An alpha plane (PGM) for w x h.
alpha_picture() {
    local w=$1 h=$2 maxval=$3
    echo "P2 $w $h $maxval"
    for ((y = 0; y < h; y++)); do
        for ((x = 0; x < w; x++)); do
            echo $((((x * 5 + y * 3) % 17) * maxval / 16))
        done
    done
}

palette_picture 2 >"$work/c2.ppm"
palette_picture 12 >"$work/c12.ppm"
palette_picture 40 >"$work/c40.ppm"
rich_picture 255 >"$work/rich.ppm"
rich_picture 65535 >"$work/rich16.ppm"
for maxval in 1 3 15 255 65535; do grey_picture $maxval >"$work/g$maxval.pgm"; done
alpha_picture 13 7 255 >"$work/a13.pgm"
alpha_picture 21 15 255 >"$work/a21.pgm"
alpha_picture 21 15 65535 >"$work/a21x16.pgm"
alpha_picture 13 7 65535 >"$work/a13x16.pgm"

# Patches a little-endian 32-bit field of a file (offset, value).
patch32() {
    local file=$1 offset=$2 value=$3
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((value & 255)) $(((value >> 8) & 255)) \
        $(((value >> 16) & 255)) $(((value >> 24) & 255)))" |
        dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# --- BMP -------------------------------------------------------------------------
ppmtobmp -bpp 1 "$work/c2.ppm" >bmp1.bmp 2>/dev/null
ppmtobmp -bpp 4 "$work/c12.ppm" >bmp4.bmp 2>/dev/null
ppmtobmp -bpp 8 "$work/c40.ppm" >bmp8.bmp 2>/dev/null
ppmtobmp -bpp 24 "$work/rich.ppm" >bmp24.bmp 2>/dev/null
convert "$work/c40.ppm" -type palette -compress None BMP3:bmp8_im.bmp
convert "$work/rich.ppm" BMP3:bmp24_im.bmp
convert "$work/rich.ppm" "$work/a21.pgm" -alpha off -compose CopyOpacity -composite \
    -define bmp3:alpha=true BMP3:bmp32.bmp
convert "$work/c40.ppm" -type palette -compress RLE BMP3:bmp8_rle.bmp
convert "$work/c12.ppm" -type palette -compress RLE BMP3:bmp8_rle12.bmp
ppmtobmp -os2 -bpp 8 "$work/c40.ppm" >bmp8_os2.bmp 2>/dev/null
convert "$work/rich.ppm" BMP2:bmp24_os2.bmp
# Refused: bitfields (compression 3), as ImageMagick writes 16-bit files.
convert "$work/rich.ppm" -define bmp:subtype=RGB565 BMP3:bmp16_565.bmp
# 16 bits per pixel without bitfields (5-5-5): ImageMagick's RGB555 file with its
# compression field set to 0 (BI_RGB), the usual form of that layout.
convert "$work/rich.ppm" -define bmp:subtype=RGB555 BMP3:bmp16.bmp
patch32 bmp16.bmp 30 0
# Refused: 108- and 124-byte info headers (ImageMagick's BMP4 and default BMP).
convert "$work/rich.ppm" -define bmp:format=bmp4 BMP:bmp24_v4.bmp
convert "$work/rich.ppm" BMP:bmp24_v5.bmp
# Refused: RLE4 (compression 2) and top-down rows (negative height), which neither tool
# writes: netpbm's 4-bit file with its compression field set to 2, and with its height
# negated.
cp bmp4.bmp bmp4_rle4.bmp
patch32 bmp4_rle4.bmp 30 2
cp bmp4.bmp bmp4_topdown.bmp
patch32 bmp4_topdown.bmp 22 $(((1 << 32) - 7))

# --- PNG -------------------------------------------------------------------------
for maxval in 1 3 15 255 65535; do
    case $maxval in 1) bits=1 ;; 3) bits=2 ;; 15) bits=4 ;; 255) bits=8 ;; 65535) bits=16 ;; esac
    pnmtopng "$work/g$maxval.pgm" >png_g$bits.png 2>/dev/null
done
pnmtopng -transparent=rgb:24/24/24 "$work/g255.pgm" >png_g8_trns.png 2>/dev/null
pamstack -tupletype=GRAYSCALE_ALPHA "$work/g255.pgm" "$work/a13.pgm" 2>/dev/null |
    pamtopng >png_ga8.png 2>/dev/null
pamstack -tupletype=GRAYSCALE_ALPHA "$work/g65535.pgm" "$work/a13x16.pgm" 2>/dev/null |
    pamtopng >png_ga16.png 2>/dev/null
convert "$work/c2.ppm" -type palette PNG8:png_p1.png
pnmtopng "$work/c2.ppm" >png_p1.png 2>/dev/null
palette_picture 4 >"$work/c4.ppm"
pnmtopng "$work/c4.ppm" >png_p2.png 2>/dev/null
pnmtopng "$work/c12.ppm" >png_p4.png 2>/dev/null
pnmtopng "$work/c40.ppm" >png_p8.png 2>/dev/null
pnmtopng -transparent=rgb:46/9d/fd "$work/c12.ppm" >png_p4_trns.png 2>/dev/null
pnmtopng -alpha="$work/a13.pgm" "$work/c12.ppm" >png_p8_alpha.png 2>/dev/null
convert "$work/c40.ppm" "$work/a13.pgm" -alpha off -compose CopyOpacity -composite \
    PNG8:png_p8_im_trns.png
pnmtopng "$work/rich.ppm" >png_rgb8.png 2>/dev/null
pnmtopng -transparent=rgb:0f/16/1d "$work/rich.ppm" >png_rgb8_trns.png 2>/dev/null
pnmtopng "$work/rich16.ppm" >png_rgb16.png 2>/dev/null
pnmtopng -alpha="$work/a21.pgm" "$work/rich.ppm" >png_rgba8.png 2>/dev/null
pamstack -tupletype=RGB_ALPHA "$work/rich16.ppm" "$work/a21x16.pgm" 2>/dev/null |
    pamtopng >png_rgba16.png 2>/dev/null
pnmtopng -interlace "$work/rich.ppm" >png_rgb8_interlaced.png 2>/dev/null
pnmtopng -interlace "$work/c40.ppm" >png_p8_interlaced.png 2>/dev/null
pnmtopng -interlace "$work/g1.pgm" >png_g1_interlaced.png 2>/dev/null

# --- Sun raster --------------------------------------------------------------------
ppmtopgm "$work/c40.ppm" | pgmtopbm -threshold 2>/dev/null | pnmtorast -standard >sun1.ras
ppmtopgm "$work/c40.ppm" | pgmtopbm -threshold 2>/dev/null | pnmtorast -rle >sun1_rle.ras
pnmtorast -standard "$work/c40.ppm" >sun8.ras 2>/dev/null
pnmtorast -rle "$work/c40.ppm" >sun8_rle.ras 2>/dev/null
pnmtorast -standard "$work/g255.pgm" >sun8_grey.ras 2>/dev/null
pnmtorast -standard "$work/rich.ppm" >sun24.ras 2>/dev/null
convert "$work/c40.ppm" -type palette SUN:sun8_im.ras
convert "$work/rich.ppm" -type truecolor SUN:sun24_im.ras
convert "$work/rich.ppm" "$work/a21.pgm" -alpha off -compose CopyOpacity -composite \
    SUN:sun32_im.ras

# What the tools read from every file (the refused variants included: they read some):
# ImageMagick for BMP and PNG, netpbm for Sun rasters (ImageMagick 6.9 does not read
# 1-bit byte-encoded files and misreads the last row of 8-bit ones).
for file in ./*.bmp ./*.png; do
    convert "$file" -depth 8 "RGBA:$file.rgba" 2>/dev/null || rm -f "$file.rgba"
done
for file in ./*.ras; do
    rasttopnm "$file" 2>/dev/null | convert - -depth 8 "RGBA:$file.rgba" 2>/dev/null ||
        rm -f "$file.rgba"
done
