#!/usr/bin/env bash
# Draws the launcher's pictures with ImageMagick: the splash behind the page and the two icons.
# Usage: make_resources.sh OUTPUT_FOLDER
set -euo pipefail
out="$1"
mkdir -p "$out"
# The splash fills the frame's client area (the frame takes its size).
convert -size 666x395 gradient:'#10243f-#1d6f8a' \
  -fill '#f28c28' -draw 'circle 520,150 520,60' \
  -fill '#3b1f5c' -draw 'rectangle 0,330 666,395' \
  -fill white -pointsize 72 -draw "text 60,200 'FENWIX'" \
  -quality 92 "JPEG:$out/fenwix_splash.jpg.tmp"
mv "$out/fenwix_splash.jpg.tmp" "$out/fenwix_splash.jpg"
# Icons: an orange sun on a dark rounded tile.
convert -size 256x256 xc:none -fill '#10243f' -draw 'roundrectangle 8,8 247,247 40,40' \
  -fill '#f28c28' -draw 'circle 128,128 128,40' "PNG32:$out/velqo_large_256X256.png"
convert "$out/velqo_large_256X256.png" -resize 16x16 "PNG32:$out/velqo_small_16X16.png"
