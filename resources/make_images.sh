#!/usr/bin/env bash
# Draws the program's artwork with ImageMagick: the two about-box logos and the window icon.
# Run it by hand after changing the artwork and commit the images; the build only embeds them.
set -euo pipefail
cd "$(dirname "$0")"
font=DejaVu-Sans-Bold

# An open trace as separate line primitives: ImageMagick 6 closes a stroked polyline or path.
segments() {
  local prev=$1 p out=
  shift
  for p in "$@"; do out+="line $prev $p "; prev=$p; done
  echo "$out"
}

# Lumora: a rising waveform over a rounded teal badge, the name underneath, on a transparent ground.
# PNG32 keeps the alpha channel and forces 8 bits per channel.
convert -size 103x67 xc:none \
  -fill '#0f6e7a' -draw 'roundrectangle 2,2 100,64 12,12' \
  -fill '#13909e' -draw 'roundrectangle 2,2 100,40 12,12' \
  -fill none -stroke '#f4d35e' -strokewidth 3 \
  -draw "$(segments 10,30 22,30 30,14 40,36 50,8 60,30 70,22 80,26 92,26)" \
  -stroke none -fill white -font "$font" -pointsize 15 -gravity south -annotate +0+5 'LUMORA' \
  -strip PNG32:lumora.png

# Pelmar: a stack of three bars as a mark, the name beside it, on white.
convert -size 145x39 xc:white \
  -fill '#c0392b' -draw 'rectangle 6,7 14,31' \
  -fill '#e67e22' -draw 'rectangle 18,13 26,31' \
  -fill '#f1c40f' -draw 'rectangle 30,19 38,31' \
  -fill '#2c3e50' -font "$font" -pointsize 22 -gravity west -annotate +46+1 'pelmar' \
  -strip -colors 32 GIF:pelmar-logo.gif

# Window icon: a small plot, two traces on a dark panel, reduced to a 16-colour palette so the
# icon holds a 4-bit image.
convert -size 32x32 xc:'#1d3557' \
  -fill '#f1faee' -draw 'rectangle 3,3 28,28' \
  -stroke '#1d3557' -strokewidth 1 -draw 'line 5,26 27,26' -draw 'line 5,5 5,26' \
  -fill none -stroke '#e63946' -strokewidth 2 -draw "$(segments 6,22 11,14 16,18 21,8 26,12)" \
  -stroke '#2a9d8f' -draw "$(segments 6,24 12,21 18,23 26,17)" \
  -alpha off -dither None -colors 16 -type Palette -depth 4 -strip BMP3:icon.bmp
convert icon.bmp -alpha off -type Palette -colors 16 -depth 4 ICO:Orvik.ico
rm -f icon.bmp

file lumora.png pelmar-logo.gif Orvik.ico
