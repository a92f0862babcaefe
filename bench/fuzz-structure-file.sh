#!/usr/bin/env bash
# bench/fuzz-structure-file.sh FUZZ_STRUCTURE INPUT OUT.h5: writes the recording that the
# structure-aware fuzz program FUZZ_STRUCTURE builds from INPUT (a finding or a corpus entry) to
# OUT.h5 without reading it, so that the converter, the viewer or h5dump can open it.
#
# The fuzz program writes its recording to a scratch file and then opens that file to read it. A
# small library preloaded into it (compiled next to FUZZ_STRUCTURE on first use) takes the place of
# H5Fopen: the first file the program opens is copied to OUT.h5, the scratch file removed and the
# program ended there. Exits 1 without OUT.h5 when the program ends before opening a file (HDF5
# refused to create the recording, or crashed or hung while writing it), 2 on a usage error.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: bench/fuzz-structure-file.sh FUZZ_STRUCTURE INPUT OUT.h5" >&2
  exit 2
fi
program=$1
input=$2
out=$3

shim=$(dirname "$program")/fuzz-keep-recording.so
if [ ! -f "$shim" ] || [ "$0" -nt "$shim" ]; then
  cc -shared -fPIC -O1 -o "$shim.tmp" -x c - <<'EOF'
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

/* Takes the place of HDF5's H5Fopen (hid_t is 64 bits since HDF5 1.10). */
int64_t H5Fopen(const char* name, unsigned flags, int64_t fapl) {
    (void)flags;
    (void)fapl;
    const char* to = getenv("ORVIK_KEEP_RECORDING");
    int in = open(name, O_RDONLY);
    int out = to != NULL ? open(to, O_WRONLY | O_CREAT | O_TRUNC, 0644) : -1;
    if (in < 0 || out < 0) _exit(3);
    char buf[65536];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0) {
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, (size_t)(n - done));
            if (w <= 0) _exit(3);
            done += w;
        }
    }
    if (n < 0 || close(out) != 0) _exit(3);
    unlink(name); /* the program's own clean-up at exit is skipped */
    _exit(0);
}
EOF
  mv "$shim.tmp" "$shim"
fi

rm -f "$out"
# The writer gets the fuzz program's own time limit; leaks are not looked for in a program ended
# on purpose.
status=0
ORVIK_KEEP_RECORDING=$out LD_PRELOAD=$shim ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
  timeout -k 5 60 "$program" -timeout=10 -rss_limit_mb=2048 "$input" >/dev/null 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ ! -f "$out" ]; then
  rm -f "$out"
  echo "fuzz-structure-file.sh: $input: no recording written (the fuzz program ended with status $status" \
    "before opening one)" >&2
  exit 1
fi
