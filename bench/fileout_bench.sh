#!/usr/bin/env bash
# File output speed: a 10-minute 44.1 kHz stereo WAV converted to FLAC and to Ogg Vorbis by the
# program's file output (fileout_bench drives the writers as the play engine does, one call per
# 18816-byte block) against the flac and oggenc tools at comparable settings: libFLAC's default
# compression (flac -5, no verify) and a 128 kbit/s nominal Vorbis rate without bitrate
# management (oggenc -b 128). Runs alternate; the CPU time (user + system) of each run is
# measured and the medians are compared. Usage: bench/fileout_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}

for tool in sox flac oggenc ninja; do
  command -v "$tool" >/dev/null || { echo "fileout_bench: $tool is missing (scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja >/dev/null
bench=$build/bench/fileout_bench
if ! cmake --build "$build" --target fileout_bench >/dev/null 2>&1; then
  # Not a target of the bench folder: compile it here and link it the way the program is linked.
  cmake --build "$build" --target orvane >/dev/null
  mkdir -p "$build/bench"
  link=$(ninja -C "$build" -t commands orvane | tail -n 1)
  c++ -std=c++20 -O2 -I"$root/src" -c "$root/bench/fileout_bench.cpp" -o "$build/bench/fileout_bench.o"
  link=${link//CMakeFiles\/orvane.dir\/src\/app\/main.cpp.o/bench\/fileout_bench.o}
  link=${link/-o orvane/-o bench\/fileout_bench}
  (cd "$build" && eval "$link")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
song=$work/song.wav
# Music-like: two sweeping tones over quiet pink noise, the same every run.
sox -D -R -n -r 44100 -c 2 -b 16 "$song" synth 600 sine 200-4000 sine 3000-300 pinknoise gain -9

# CPU seconds of one run.

declare -a oflac pflac oogg pogg
for ((i = 0; i < rounds; i++)); do
  rm -f "$work"/bench.* "$work"/peer.*
  oflac+=("$(cpu "$bench" 2 "$song" "$work")")
  pflac+=("$(cpu flac -s -f -5 -o "$work/peer.flac" "$song")")
  oogg+=("$(cpu "$bench" 1 "$song" "$work")")
  pogg+=("$(cpu oggenc -Q -b 128 -o "$work/peer.ogg" "$song")")
done
osize=$(stat -c %s "$work/bench.flac")
psize=$(stat -c %s "$work/peer.flac")

a=$(median "${oflac[@]}")
b=$(median "${pflac[@]}")
c=$(median "${oogg[@]}")
d=$(median "${pogg[@]}")
awk -v a="$a" -v b="$b" -v c="$c" -v d="$d" -v os="$osize" -v ps="$psize" 'BEGIN {
  printf "wav to flac 10 min, CPU s: orvane %.3f  flac %.3f  ratio %.2fx  (sizes %d / %d bytes)\n", a, b, a / b, os, ps
  printf "wav to ogg 10 min, CPU s: orvane %.3f  oggenc %.3f  ratio %.2fx\n", c, d, c / d
}'
