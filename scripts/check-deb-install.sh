#!/usr/bin/env bash
# Installs each Debian package alone in a fresh Debian 12 root and runs it there:
#   orvik-tools   into a minimal root as a server gets it (apt install --no-install-recommends):
#                 at most 40 new packages and 100 MB (and, for the record, what a plain apt
#                 install with the recommendations of the libraries takes, and which packages
#                 these add); its programs link no GUI library; orvik-synth writes a recording,
#                 orvik-convert converts it to CSV and to Parquet, and to CSV with a derived column
#                 and the statistics, through the reader in /usr/lib/orvik/, and without it fails
#                 naming that place
#   orvik-viewer  (with orvik-tools, which it depends on) into another: the viewer opens the
#                 recording offscreen and is still running after 5 s; on Xvfb (where xvfb-run,
#                 xwininfo and ImageMagick are here) it shows its main window and no error box, and
#                 the screenshot is left in DIR as orvik-viewer-debian12.png
# As root; the roots are made by debootstrap from the Debian mirror apt uses, under
# build-deb-roots/ of the repository, and removed at the end. Exits 77 with the reason where it
# cannot run (not root, no debootstrap, no mirror).
#   scripts/check-deb-install.sh [DIR]     DIR holds the .debs (default build-deb/, from build-deb.sh)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
debs=${1:-build-deb}
case $debs in /*) ;; *) debs=$PWD/$debs ;; esac
max_packages=40
max_mb=100

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "debootstrap and chroot need root"
arch=$(dpkg --print-architecture)
tools=$(ls "$debs"/orvik-tools_*_"$arch".deb 2>/dev/null | tail -n 1)
viewer=$(ls "$debs"/orvik-viewer_*_"$arch".deb 2>/dev/null | tail -n 1)
[ -n "$tools" ] && [ -n "$viewer" ] || { echo "FAIL: no packages in $debs (run scripts/build-deb.sh)" >&2; exit 1; }
if ! command -v debootstrap >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null 2>&1 \
    || skip "debootstrap is not installed and cannot be"
fi
mirror=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb \(http[^ ]*\/debian\) bookworm .*/\1/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

work=$PWD/build-deb-roots
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null; done
  # Nothing is mounted below any more; --one-file-system guards against a mount left over.
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
cleanup
mkdir -p "$work"

echo "debootstrap: a minimal Debian 12 from $mirror"
if ! debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 5 "$work/debootstrap.log"
  skip "debootstrap could not make a Debian 12 root from $mirror (see above)"
fi

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# A copy of the base root, ready for apt: $1 names it.
new_root() {
  local root=$work/$1
  cp -a "$work/base" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  chroot "$root" apt-get update -qq >/dev/null 2>&1 || fail "$1: apt-get update in the root"
}

# apt-get install, with the options in apt_options, in root $1 of the files $2...; sets count (new
# packages), size and unit.
apt_options=()
install_in() {
  local root=$work/$1
  shift
  local files=() f
  for f in "$@"; do
    cp "$f" "$root/tmp/" && files+=("/tmp/${f##*/}")
  done
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y "${apt_options[@]}" "${files[@]}" >"$root.install.log" 2>&1 \
    || { tail -n 20 "$root.install.log" >&2; fail "$1: apt-get install ${files[*]}"; return 1; }
  count=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' "$root.install.log")
  read -r size unit < <(sed -n 's/^After this operation, \([0-9.,]*\) \([kMG]B\) of additional disk space.*/\1 \2/p' \
    "$root.install.log")
}

# --- orvik-tools alone -------------------------------------------------------------------------
new_root tools
new_root tools-recommends
count=999 size=999 unit=GB
install_in tools-recommends "$tools"
echo "orvik-tools, apt install: $count new packages, $size $unit (not checked)"
apt_options=(--no-install-recommends)
count=999 size=999 unit=GB
install_in tools "$tools"
echo "orvik-tools, apt install --no-install-recommends: $count new packages, $size $unit"
# What the recommendations of the libraries add, largest first (installed size in kB).
installed() {
  chroot "$work/$1" dpkg-query -W -f='${Package} ${Installed-Size}\n' | LC_ALL=C sort
}
extra=$(LC_ALL=C join -v 1 <(installed tools-recommends) <(installed tools) | sort -k2,2nr)
echo "  the recommendations add: $(echo "$extra" | awk '{ printf "%s%s %d kB", (NR > 1 ? ", " : ""), $1, $2 }')"
mb=$(echo "$size $unit" | awk '{ v = $1; gsub(",", "", v); if ($2 == "kB") v /= 1000; if ($2 == "GB") v *= 1000; printf "%d", v + 0.999 }')
[ "${count:-999}" -le $max_packages ] || fail "orvik-tools brings $count packages (at most $max_packages)"
[ "$mb" -le $max_mb ] || fail "orvik-tools takes $size $unit (at most $max_mb MB)"
root=$work/tools
for p in /usr/bin/orvik-convert /usr/bin/orvik-synth /usr/lib/orvik/orvik-read; do
  chroot "$root" ldd "$p" >"$work/ldd.txt" 2>&1 || fail "ldd $p: $(cat "$work/ldd.txt")"
  grep -Ei 'not found|Qt5Widgets|Qt5Gui|qcustomplot|PrintSupport|Qt5Svg' "$work/ldd.txt" && fail "$p links a GUI library or misses one"
done
for lib in libqt5gui5 libqt5widgets5 libqcustomplot2.1 libqt5svg5; do
  chroot "$root" dpkg-query -W -f='${Status}' "$lib" 2>/dev/null | grep -q 'install ok' && fail "orvik-tools brought $lib"
done
chroot "$root" orvik-synth --quiet --total 1000 --no-cjc /tmp/tiny.h5 || fail "orvik-synth in the root"
chroot "$root" orvik-convert --quiet /tmp/tiny.h5 >"$work/convert.log" 2>&1 || fail "orvik-convert: $(cat "$work/convert.log")"
header=$(head -n 1 "$root/tmp/tiny.csv" 2>/dev/null | tr -d '\r')
[ "$header" = "Time,1!ch1,1!ch2,1!ch3,1!ch4,2!ch1,2!ch2,2!ch3,2!ch4" ] || fail "tiny.csv's header is '$header'"
[ "$(wc -l <"$root/tmp/tiny.csv" 2>/dev/null)" = 1001 ] || fail "tiny.csv has not 1001 lines"
chroot "$root" orvik-convert --quiet --time-ns --data /tmp/tiny.parquet /tmp/tiny.h5 >"$work/convert.log" 2>&1 \
  && [ "$(head -c 4 "$root/tmp/tiny.parquet")" = PAR1 ] || fail "orvik-convert to Parquet: $(cat "$work/convert.log")"
# A derived column (muParser, from the root's libmuparser) and the statistics, in one pass.
chroot "$root" sh -c "cd /tmp && orvik-convert --quiet --data derived.csv --derive 'd=\"1!ch1\"*2' --stats s.csv tiny.h5" \
  >"$work/convert.log" 2>&1 || fail "orvik-convert --derive --stats: $(cat "$work/convert.log")"
header=$(head -n 1 "$root/tmp/derived.csv" 2>/dev/null | tr -d '\r')
[ "$header" = "Time,1!ch1,1!ch2,1!ch3,1!ch4,2!ch1,2!ch2,2!ch3,2!ch4,d" ] || fail "derived.csv's header is '$header'"
# d is twice 1!ch1 on every row, to the six significant digits both are written with.
wrong=$(tr -d '\r' <"$root/tmp/derived.csv" | awk -F, 'NR > 1 {
  e = 2 * $2 - $10; if (e < 0) e = -e; m = $10 < 0 ? -$10 : $10
  if ($10 == "" || e > 2e-5 * m + 1e-30) bad++; n++ } END { print (n == 1000 ? bad + 0 : "rows " n) }')
[ "$wrong" = 0 ] || fail "derived.csv: d is not 2 * 1!ch1 ($wrong)"
header=$(head -n 1 "$root/tmp/s.csv" 2>/dev/null | tr -d '\r')
[ "$header" = "channel,kind,count,min,min_time,max,max_time,mean,rms,std,p2p,first,first_time,last,last_time,rising,falling" ] \
  || fail "s.csv's header is '$header'"
[ "$(tr -d '\r' <"$root/tmp/s.csv" | grep -c '^[12]!ch[1-4],[a-z]*,1000,')" = 8 ] \
  || fail "s.csv has not a row of 1000 values for each of the 8 channels: $(cat "$root/tmp/s.csv")"
echo "orvik-convert in the root: CSV, Parquet, --derive 'd=\"1!ch1\"*2' and --stats s.csv"
mv "$root/usr/lib/orvik/orvik-read" "$root/tmp/orvik-read"
chroot "$root" orvik-convert --quiet --data /tmp/again.csv /tmp/tiny.h5 >"$work/missing.log" 2>&1
status=$?
mv "$root/tmp/orvik-read" "$root/usr/lib/orvik/orvik-read"
[ $status -eq 1 ] && grep -q '/usr/bin/../lib/orvik/orvik-read' "$work/missing.log" \
  || fail "without its reader orvik-convert exited $status: $(cat "$work/missing.log")"
chroot "$root" bash -c 'source /usr/share/bash-completion/completions/orvik-convert &&
  COMP_WORDS=(orvik-convert --time); COMP_CWORD=1; _orvik_convert; [ "${COMPREPLY[*]}" = --time-ns ]' \
  || fail "the installed completion of orvik-convert"

# --- orvik-viewer, with the orvik-tools it depends on ---------------------------------------------
new_root viewer
apt_options=()
install_in viewer "$viewer" "$tools"
echo "orvik-viewer with orvik-tools: $count new packages, $size $unit"
root=$work/viewer
cp "$work/tools/tmp/tiny.h5" "$root/tmp/tiny.h5"
QT_QPA_PLATFORM=offscreen timeout 5 chroot "$root" orvik-viewer /tmp/tiny.h5 >"$work/viewer.log" 2>&1
status=$?
[ $status -eq 124 ] || fail "orvik-viewer ended with $status before 5 s: $(cat "$work/viewer.log")"
# Still running says nothing of the recording: a viewer that cannot import it keeps running too,
# behind its error box. On an X server of this machine the windows show which: the main window
# alone, or an error box over it. The root's programs reach the server by its abstract socket (a
# chroot keeps the network namespace) with a copy of its cookie. The screenshot is left beside the
# packages to be looked at.
shot=$debs/orvik-viewer-debian12.png
if command -v xvfb-run >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1 && command -v import >/dev/null 2>&1; then
  # shellcheck disable=SC2016  # expanded by the inner shell
  xvfb-run -a -s '-screen 0 1366x768x24' bash -c '
    root=$1 shot=$2
    cp "$XAUTHORITY" "$root/tmp/viewer.xauth"
    QT_QPA_PLATFORM=xcb XAUTHORITY=/tmp/viewer.xauth chroot "$root" orvik-viewer /tmp/tiny.h5 >/dev/null 2>&1 &
    viewer=$!
    sleep 5
    xwininfo -root -children
    import -window root "$shot"
    kill "$viewer"
    wait "$viewer" 2>/dev/null
    true' bash "$root" "$shot" >"$work/windows.txt" 2>&1
  # The viewer's own windows are those of its class, one line each.
  windows=$(grep '("orvik-viewer" "orvik-viewer")' "$work/windows.txt" | sed 's/^ *0x[0-9a-f]* //; s/: (.*//')
  if [ "$windows" = '"Orvik Data Viewer"' ]; then
    echo "orvik-viewer on the recording, under Xvfb: its main window alone (screenshot: $shot)"
  else
    fail "orvik-viewer on the recording shows these windows, not its main window alone: $(cat "$work/windows.txt")"
  fi
else
  echo "orvik-viewer under Xvfb: not checked (needs xvfb-run, xwininfo and ImageMagick's import here)"
fi
[ -f "$root/usr/share/applications/orvik-viewer.desktop" ] || fail "no desktop entry in the viewer's root"

[ $failures -eq 0 ] || exit 1
echo "both packages install alone and run in a fresh Debian 12"
