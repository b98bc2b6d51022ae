# Shared by the README's commands: where the tree is and how many jobs to run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# Configures and builds a preset. One build of a tree at a time: a second command started in the
# same clone waits for the first one's build instead of breaking it.
build_preset() {
  mkdir -p "$root/build"
  (
    flock 9
    cmake --preset "$1" -S "$root" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
  ) 9>"$root/build/.$1.lock"
}

# The same, with the build's output in a log file that is named (and its end shown) on failure.
build_preset_logged() {
  mkdir -p "$root/build"
  local log="$root/build/$1-build.log"
  if ! build_preset "$1" >"$log" 2>&1; then
    echo "the $1 build failed; its output is in $log" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
}
