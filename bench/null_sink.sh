# Sourced by the benchmark scripts: null_sink FOLDER prints a path that throws away what is
# written to it, a null device made in FOLDER. Outputs never name the system's /dev/null: run as
# root, a writer that replaced its output instead of writing through would replace the system's
# node. Without the right to make a device node the process is not root and cannot replace
# /dev/null, so that is used.
null_sink() {
  local node=$1/null
  rm -f "$node"
  if mknod -m 666 "$node" c 1 3 2>/dev/null; then
    printf '%s\n' "$node"
  elif [ "$(id -u)" -ne 0 ]; then
    printf '%s\n' /dev/null
  else
    echo "null_sink: cannot make a null device in $1 (a file system mounted nodev?): set WORK to another folder" >&2
    return 1
  fi
}
