#!/usr/bin/env bash
# CPU cost of the effects on one 5-minute stereo song made with sox, median of alternating runs:
#  - the play chain (the program's WAV decoder, blocks, output mode) with the 31-band equalizer
#    and its extra pass, against the same chain without it; the audio device is left out, so the
#    baseline is what the program itself spends playing;
#  - tempo -20 % through SoundTouch, read and written as WAV, against `sox in.wav out.wav tempo 0.8`;
#  - the same through the high-quality path (libsbsms, the whole song at once), against both.
# Usage: bench/effects_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}
seconds=300

for tool in sox; do
  command -v "$tool" >/dev/null || { echo "effects_bench: $tool is missing (scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target effects_bench >/dev/null
bench=$build/bench/effects_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
song=$work/song.wav
sox -D -n -r 44100 -c 2 -b 16 "$song" synth "$seconds" sine 200-4000 sine 3000-300 gain -6

# CPU seconds the bench reports for itself (full clock resolution).
own() { "$bench" "$@" 2>&1 >/dev/null | sed -n 's/.*cpu \([0-9.]*\).*/\1/p'; }
# CPU seconds (user + system) of a whole run.

declare -a plain eq ours hqs soxs
for ((i = 0; i < rounds; i++)); do
  plain+=("$(own plain "$song")")
  eq+=("$(own eq "$song")")
  ours+=("$(cpu "$bench" tempo "$song" "$work/ours.wav")")
  hqs+=("$(cpu "$bench" hq "$song" "$work/hq.wav")")
  soxs+=("$(cpu sox "$song" "$work/sox.wav" tempo 0.8)")
done

p=$(median "${plain[@]}")
e=$(median "${eq[@]}")
o=$(median "${ours[@]}")
s=$(median "${soxs[@]}")
q=$(median "${hqs[@]}")
awk -v p="$p" -v e="$e" -v o="$o" -v s="$s" -v q="$q" -v n="$seconds" 'BEGIN {
  printf "equalizer 31 bands + extra, CPU ms per s of audio: with %.3f  without %.3f  ratio %.1fx (equalizer alone %.2f%% of one core)\n", 1000 * e / n, 1000 * p / n, e / p, 100 * (e - p) / n
  printf "tempo -20%%, %d s song, CPU s: orvane %.3f  sox %.3f  ratio %.2fx\n", n, o, s, o / s
  printf "tempo -20%% high quality, CPU ms per s of audio: %.2f  (%.2fx SoundTouch, %.2fx sox)\n", 1000 * q / n, q / o, q / s
}'
