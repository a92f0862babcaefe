#!/bin/sh
# installed_tree.sh CMAKE BUILD_DIR VERSION gui|core: installs BUILD_DIR into a scratch prefix and
# checks the tree: the programs and nothing else in bin/, the reader alone in lib/orvik/, versions,
# a conversion by the installed converter of a recording from the installed writer (through the
# installed reader, found in lib/orvik/), bash completion, the doc folder of each package, and with
# the viewer its desktop entry, icons and a start; every manual page renders without warnings and
# lists --version.
set -u
cmake=$1 build=$2 version=$3 kind=$4
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvik-install.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
bin=$prefix/bin
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

if ! "$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAILED: cmake --install" >&2
  exit 1
fi

programs="orvik-convert orvik-synth"
[ "$kind" = gui ] && programs="orvik-convert orvik-synth orvik-viewer"
installed=$(cd "$bin" && LC_ALL=C ls | tr '\n' ' ' | sed 's/ $//')
[ "$installed" = "$programs" ] || fail "bin/ holds '$installed', expected '$programs'"
for p in $programs; do
  [ -f "$bin/$p" ] && [ -x "$bin/$p" ] || fail "$bin/$p is not an executable file"
done
# The reader is a helper of the programs, not a command: it is not on PATH.
helpers=$prefix/lib/orvik
installed=$(cd "$helpers" 2>/dev/null && LC_ALL=C ls | tr '\n' ' ' | sed 's/ $//')
[ "$installed" = orvik-read ] || fail "lib/orvik/ holds '$installed', expected 'orvik-read'"
[ -f "$helpers/orvik-read" ] && [ -x "$helpers/orvik-read" ] || fail "$helpers/orvik-read is not an executable file"

out=$("$bin/orvik-convert" --version 2>&1)
[ "$out" = "orvik-convert $version" ] || fail "orvik-convert --version printed '$out'"
out=$("$bin/orvik-synth" --version 2>&1)
[ "$out" = "orvik-synth $version" ] || fail "orvik-synth --version printed '$out'"

# Two cards of four channels with their cold-junction columns: 16 channels, 1000 aligned rows.
work=$scratch/work
mkdir "$work"
"$bin/orvik-synth" --quiet --total 1000 --no-cjc "$work/tiny.h5" > "$scratch/synth.log" 2>&1 \
  || fail "orvik-synth: $(cat "$scratch/synth.log")"
"$bin/orvik-convert" --quiet "$work/tiny.h5" > "$scratch/convert.log" 2>&1 \
  || fail "orvik-convert: $(cat "$scratch/convert.log")"
if [ -f "$work/tiny.csv" ]; then
  header=$(head -n 1 "$work/tiny.csv" | tr -d '\r')
  [ "$header" = "Time,1!ch1,1!ch2,1!ch3,1!ch4,2!ch1,2!ch2,2!ch3,2!ch4" ] || fail "data header '$header'"
  rows=$(wc -l < "$work/tiny.csv")
  [ "$rows" -eq 1001 ] || fail "tiny.csv has $rows lines, expected 1001"
else
  fail "no tiny.csv written"
fi
[ -f "$work/tiny_metadata.csv" ] && grep -q '^Card 1,' "$work/tiny_metadata.csv" || fail "tiny_metadata.csv lacks the row of Card 1"
# The reader is the installed one: without it the conversion fails, naming where it looked.
mv "$helpers/orvik-read" "$scratch/orvik-read"
"$bin/orvik-convert" --quiet --data "$work/again.csv" "$work/tiny.h5" > "$scratch/missing.log" 2>&1
status=$?
mv "$scratch/orvik-read" "$helpers/orvik-read"
[ $status -eq 1 ] && grep -qF "$bin/orvik-read nor $bin/../lib/orvik/orvik-read" "$scratch/missing.log" \
  || fail "without its reader orvik-convert exited $status: $(cat "$scratch/missing.log")"

# Completion, by the installed scripts, in a bash without bash-completion's helpers.
completions=$prefix/share/bash-completion/completions
for p in orvik-convert orvik-synth; do
  [ -f "$completions/$p" ] || fail "no bash completion $completions/$p"
done
complete_words() { # script, words of the command line (the last one is completed)
  local script=$1
  shift
  (cd "$work" && bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    func=$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/")
    "$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' bash "$script" "$@")
}
out=$(complete_words "$completions/orvik-convert" orvik-convert --q | tr '\n' ' ')
[ "$out" = "--quiet " ] || fail "orvik-convert --q completed to '$out'"
out=$(complete_words "$completions/orvik-convert" orvik-convert --format '' | tr '\n' ' ')
[ "$out" = "csv parquet " ] || fail "orvik-convert --format completed to '$out'"
out=$(complete_words "$completions/orvik-convert" orvik-convert '' | tr '\n' ' ')
[ "$out" = "tiny.h5 " ] || fail "orvik-convert's INPUT completed to '$out' in a folder of tiny.h5 and its CSVs"
out=$(complete_words "$completions/orvik-synth" orvik-synth --ver | tr '\n' ' ')
[ "$out" = "--version " ] || fail "orvik-synth --ver completed to '$out'"
# Every option of each --help is offered by the completion, and nothing else.
for p in orvik-convert orvik-synth; do
  listed=$("$bin/$p" --help | grep -oE '(^|[ [|,])--?[a-z][a-z0-9-]*' | sed 's/^[ [|,]//' | LC_ALL=C sort -u | tr '\n' ' ')
  offered=$(complete_words "$completions/$p" "$p" - | grep -v '^--$' | LC_ALL=C sort -u | tr '\n' ' ')
  [ "$listed" = "$offered" ] || fail "$p --help lists '$listed', its completion offers '$offered'"
done

# Each package's doc folder: the copyright and the changelog.
packages=orvik-tools
[ "$kind" = gui ] && packages="orvik-tools orvik-viewer"
for package in $packages; do
  for doc in copyright changelog.gz; do
    [ -f "$prefix/share/doc/$package/$doc" ] || fail "no $prefix/share/doc/$package/$doc"
  done
done

man_dir=$prefix/share/man/man1
pages="orvik-convert orvik-synth"
[ "$kind" = gui ] && pages="$pages orvik-viewer"
for page in $pages; do
  file=$man_dir/$page.1.gz
  if [ ! -f "$file" ]; then
    fail "no manual page $file"
    continue
  fi
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" > "$scratch/$page.txt" 2> "$scratch/$page.err"
  status=$?
  [ $status -eq 0 ] && [ ! -s "$scratch/$page.err" ] \
    || fail "man -l $file exited $status: $(cat "$scratch/$page.err")"
  grep -q "^NAME" "$scratch/$page.txt" && grep -q "^ *$page  *- " "$scratch/$page.txt" \
    || fail "$page(1) rendered without its NAME line"
  [ "$page" = orvik-viewer ] || grep -q -- '--version' "$scratch/$page.txt" || fail "$page(1) does not list --version"
done

if [ "$kind" = gui ]; then
  entry=$prefix/share/applications/orvik-viewer.desktop
  if [ -f "$entry" ]; then
    # Not even a hint (a missing main category is one).
    desktop-file-validate "$entry" > "$scratch/validate.log" 2>&1 && [ ! -s "$scratch/validate.log" ] \
      || fail "desktop-file-validate: $(cat "$scratch/validate.log")"
    grep -qx 'Exec=orvik-viewer %f' "$entry" || fail "the desktop entry does not start orvik-viewer %f"
    grep -qx 'Icon=orvik-viewer' "$entry" || fail "the desktop entry's icon is not orvik-viewer"
  else
    fail "no desktop entry $entry"
  fi
  for size in 16 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/orvik-viewer.png
    # A PNG starts with its 8-byte signature, then the header chunk: width and height at 16 and 20.
    start=
    [ -f "$icon" ] && start=$(od -An -tx1 -N24 "$icon" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
    side=$(printf '00 00 %02x %02x' $((size / 256)) $((size % 256)))
    case "$start" in
      "89 50 4e 47 0d 0a 1a 0a 00 00 00 0d 49 48 44 52 $side $side") ;;
      *) fail "$icon is not a ${size}x${size} PNG (starts with '$start')" ;;
    esac
  done
  # The viewer has no options to ask it anything: it has run when it is still up after 5 s.
  QT_QPA_PLATFORM=offscreen timeout 5 "$bin/orvik-viewer" "$work/tiny.h5" > "$scratch/viewer.log" 2>&1
  status=$?
  [ $status -eq 124 ] || fail "orvik-viewer ended with $status before 5 s: $(cat "$scratch/viewer.log")"
fi

[ $failures -eq 0 ] || exit 1
echo "installed tree in $prefix checked"
