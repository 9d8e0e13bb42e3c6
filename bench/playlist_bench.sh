#!/usr/bin/env bash
# CPU seconds of making the drop playlist from a tree of 20,000 small song files (200 folders of
# 100, two levels deep), against `find` listing the same files. The program's figure is its run
# with the tree minus its run with one song, so that start-up and quitting, which are the same in
# both, are left out. Median of alternating runs, warm caches.
# Usage: bench/playlist_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-7}
files=20000

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvane >/dev/null
orvane=$build/orvane

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tree=$work/tree
for ((d = 0; d < 200; d++)); do
  dir=$tree/$((d / 20))/d$d
  mkdir -p "$dir"
  for ((f = 0; f < 100; f++)); do printf 'RIFF' >"$dir/s$f.wav"; done
done
one=$tree/0/d0/s0.wav

home=$work/home
# No sound server: none is needed to make a playlist.
program_home "$home" "$work/run"
isolation

# Makes the playlist of the arguments (factory settings: nothing plays), then quits on SIGINT
# once it is ready; standard input is not a terminal, so no key is read. Its output comes
# through a FIFO, so waiting for "Ready" costs no polling.
fifo=$work/out.fifo
mkfifo "$fifo"
make_list() {
  "${iso[@]}" "${env_orvane[@]}" "$orvane" "$@" </dev/null >"$fifo" 2>&1 &
  local pid=$! line
  exec 3<"$fifo"
  while IFS= read -r -u 3 line; do [[ $line == Ready* ]] && break; done
  kill -INT "$pid" 2>/dev/null || true
  while IFS= read -r -u 3 line; do :; done
  exec 3<&-
  wait "$pid" || true
}

peer_run() { find "$tree" -name '*.wav' >"$work/find.txt"; }

make_list "$tree"  # warms the caches and makes the home folder
peer_run
lines=$(($(wc -l <"$home/Orvane/ovsettings/ovdrop.ovf") - 2))
[[ $lines == "$files" ]] || { echo "playlist_bench: the playlist holds $lines songs, not $files" >&2; exit 1; }
# The made playlist given as the argument: opened (every song checked) but not made.
made=$work/made.ovf
cp "$home/Orvane/ovsettings/ovdrop.ovf" "$made"

declare -a ours base peer opened
for ((i = 0; i < rounds; i++)); do
  ours+=("$(cpu make_list "$tree")")
  peer+=("$(cpu peer_run)")
  base+=("$(cpu make_list "$one")")
  opened+=("$(cpu make_list "$made")")
done

o=$(median "${ours[@]}")
b=$(median "${base[@]}")
p=$(median "${peer[@]}")
r=$(median "${opened[@]}")
awk -v o="$o" -v b="$b" -v p="$p" -v r="$r" -v n="$files" 'BEGIN {
  printf "# CPU s: start-up and quit alone %.3f; with the tree %.3f; of that, opening the made playlist %.3f\n", b, o, r - b
  printf "playlist of %d files, CPU s: orvane %.3f  find %.3f  ratio %.2f (goal <= 2.0)\n", n, o - b, p, (o - b) / p
}'
