#!/usr/bin/env bash
# Makes the desktop's built-in artwork with ImageMagick and prints it as the image-stock
# triples [name binary flags] that src/boot/components/desktop/05-stock.vn holds.
# Usage: scripts/make-stock-images.sh > /tmp/stock.txt, then paste it into 05-stock.vn.
set -eu
IM=/usr/bin/convert-im6.q16
[[ -x $IM ]] || IM=/usr/bin/convert
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
cd "$dir"
o=(-strip -define png:exclude-chunks=date,time)

# logo: a dark blue bar with an orange rising arc
$IM -size 100x24 gradient:'#263a6c'-'#506c8e' -fill '#ffb44b' -stroke '#ffb44b' \
    -draw 'rectangle 6,8 14,16' -draw 'rectangle 18,4 26,20' -draw 'rectangle 30,10 94,14' "${o[@]}" logo.png
# button backgrounds, up and down
$IM -size 32x24 gradient:'#8aa0c0'-'#2c5084' "${o[@]}" btn-up.png
$IM -size 32x24 gradient:'#2c5084'-'#8aa0c0' "${o[@]}" btn-dn.png
# check boxes, off and on
$IM -size 16x16 xc:'#f0f0f0' -fill none -stroke '#404040' -draw 'rectangle 0,0 15,15' "${o[@]}" check.png
$IM -size 16x16 xc:'#f0f0f0' -fill none -stroke '#404040' -draw 'rectangle 0,0 15,15' \
    -stroke '#000000' -strokewidth 2 -draw 'line 3,8 7,12' -draw 'line 7,12 13,3' "${o[@]}" check-on.png
# radio buttons, off and on (black background, keyed out by the styles)
$IM -size 12x12 xc:black -fill '#f0f0f0' -stroke '#404040' -draw 'circle 5.5,5.5 5.5,0.5' "${o[@]}" radio.png
$IM -size 12x12 xc:black -fill '#f0f0f0' -stroke '#404040' -draw 'circle 5.5,5.5 5.5,0.5' \
    -fill '#000000' -stroke none -draw 'circle 5.5,5.5 5.5,3' "${o[@]}" radio-on.png
# icons: a generic one, a folder and a file
$IM -size 48x48 xc:'#506c8e' -fill '#ffb44b' -draw 'roundrectangle 8,8 39,39 6,6' "${o[@]}" icon.png
$IM -size 48x48 xc:none -fill '#e8c050' -stroke '#806020' -draw 'rectangle 4,10 20,16' \
    -draw 'rectangle 4,14 43,40' "${o[@]}" folder.png
$IM -size 48x48 xc:none -fill '#f8f8f8' -stroke '#505050' -draw 'polygon 10,4 30,4 38,12 38,44 10,44' \
    -draw 'line 14,16 34,16' -draw 'line 14,22 34,22' -draw 'line 14,28 34,28' "${o[@]}" file.png
# small arrow for drop-downs and scrollers
$IM -size 10x10 xc:none -fill '#000000' -draw 'polygon 1,3 9,3 5,8' "${o[@]}" arrow.png

echo "["
for name in logo btn-up btn-dn check check-on radio radio-on icon folder file arrow; do
    flags="[]"
    case $name in radio|radio-on) flags="[key]";; esac
    printf '    %s 64#{%s}\n    %s\n' "$name" "$(base64 -w0 $name.png)" "$flags"
done
echo "]"
