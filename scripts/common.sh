# Shared by the README's commands: where the tree is and how many jobs to run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
build_preset() {
  cmake --preset "$1" -S "$root" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}
