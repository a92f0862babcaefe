#!/bin/sh
# no_hdf5_outside_reader.sh PROGRAM...: every PROGRAM is free of HDF5, neither linked against the
# library nor calling any of its functions, so that only the reader process can touch a file
# with it. Checked on the built programs, whatever their sources say.
status=0
for program in "$@"; do
  if ldd "$program" | grep -q 'libhdf5'; then
    echo "$program is linked against HDF5:" >&2
    ldd "$program" | grep 'libhdf5' >&2
    status=1
  fi
  # Nor holding the library's code, as a program linked to its archives would.
  defined=$(nm --defined-only "$program" 2>/dev/null | grep -E ' (H5[A-Z][A-Za-z]*_|_ZN2H5)' | head -5)
  if [ -n "$defined" ]; then
    echo "$program holds HDF5's code:" >&2
    echo "$defined" >&2
    status=1
  fi
  symbols=$(nm -D --undefined-only "$program" | grep -E ' (H5[A-Za-z]*_|_ZN2H5)' | head -5)
  if [ -n "$symbols" ]; then
    echo "$program calls HDF5:" >&2
    echo "$symbols" >&2
    status=1
  fi
done
exit $status
