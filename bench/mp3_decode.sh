#!/usr/bin/env bash
# Decoding speed of MPEG audio: ovPlayMp3 into a null output against sox and madplay, which
# decode with the same libmad. A 10-minute stereo MP3 is made with sox and lame; each decoder
# runs several times, alternating; the CPU time (user + system) of each run is measured and the
# medians are compared. Usage: bench/mp3_decode.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}

for tool in sox lame madplay; do
  command -v "$tool" >/dev/null || { echo "mp3_decode: $tool is missing (scripts/setup)" >&2; exit 1; }
done
# sox reads MP3 only with its mp3 format module.
if ! sox -h 2>/dev/null | grep -qw mp3; then
  echo "mp3_decode: sox cannot read MP3 (Debian package libsox-fmt-mp3)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target mp3_decode_bench >/dev/null
bench=$build/bench/mp3_decode_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
song=$work/song.mp3
sox -D -n -r 44100 -c 2 -b 16 "$work/song.wav" synth 600 sine 200-4000 sine 3000-300 gain -6
lame --quiet -b 192 "$work/song.wav" "$song"
rm -f "$work/song.wav"

# CPU seconds of one run.

declare -a ours soxs mads
for ((i = 0; i < rounds; i++)); do
  ours+=("$(cpu "$bench" "$song")")
  soxs+=("$(cpu sox "$song" -t wav /dev/null)")
  mads+=("$(cpu madplay -Q -o wave:/dev/null "$song")")
done

o=$(median "${ours[@]}")
s=$(median "${soxs[@]}")
m=$(median "${mads[@]}")
awk -v o="$o" -v s="$s" -v m="$m" 'BEGIN {
  printf "mp3 decode 10 min, CPU s: orvane %.3f  sox %.3f  ratio %.2fx\n", o, s, o / s
  printf "mp3 decode 10 min, CPU s: orvane %.3f  madplay %.3f  ratio %.2fx\n", o, m, o / m
}'
