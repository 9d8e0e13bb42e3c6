#!/usr/bin/env bash
# AAC in M4A and WMA: decode-only CPU of a 10-minute stereo song (the decoder into a null output,
# read from the file) against `ffmpeg -i X -f s16le -` and, for AAC, faad; then the whole program
# converting each song to WAV through file output against ffmpeg and faad writing WAV. The songs
# are made with ffmpeg (AAC-LC 128 kbit/s, WMA v2 128 kbit/s). Runs alternate; the CPU time
# (user + system) of each run is measured and the medians are compared.
# Usage: bench/aacwma_decode.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}

for tool in ffmpeg faad python3; do
  command -v "$tool" >/dev/null || { echo "aacwma_decode: $tool is missing (scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target mp3_decode_bench orvane >/dev/null
decode=$build/bench/mp3_decode_bench  # plays any song with the decoder its extension chooses
orvane=$build/orvane

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="aevalsrc=0.3*sin(2*PI*(200+30*t)*t)+0.05*random(0)|0.3*sin(2*PI*(3000-4*t)*t)+0.05*random(1):s=44100:d=600"
ffmpeg -nostdin -v error -f lavfi -i "$src" -c:a aac -b:a 128k "$work/song.m4a"
ffmpeg -nostdin -v error -f lavfi -i "$src" -c:a wmav2 -b:a 128k "$work/song.wma"

# The program's home, with a settings record that converts to WAV and quits at the end.
home=$work/home
program_home "$home" "$work/run"
isolation
sets=$home/Orvane/ovsettings
rec=$work/settings.ovs
factory_settings "$rec" "$work" "$sets" "${iso[@]}" "${env_orvane[@]}" "$orvane"
setint "$rec" 0 1      # autoplay
setint "$rec" 16 0     # looplist
setint "$rec" 44 108   # eqflags: factory 109 without the equalizer
setint "$rec" 2912 3   # fileoutformat: WAV
setint "$rec" 8976 1   # endquit
cp "$rec" "$sets/ovdefault.ovs"
outdir=$home/Orvane/ovfileout

# File output does not start by itself: Play is pressed on a terminal of its own, and the run
# quits when the song is written. The CPU time includes the small pty driver.
ours_convert() {
  rm -f "$outdir"/*.wav
  rm -f "$sets/ovdrop.ovs"
  python3 "$root/bench/drive.py" play "${iso[@]}" "${env_orvane[@]}" "$orvane" "$1" >/dev/null
}

declare -a dm fm am dw fw cm cfm cam cw cfw
for ((i = 0; i < rounds; i++)); do
  dm+=("$(cpu "$decode" "$work/song.m4a")")
  fm+=("$(cpu ffmpeg -nostdin -v error -i "$work/song.m4a" -f s16le -)")
  am+=("$(cpu faad -q -w -f 2 "$work/song.m4a")")
  dw+=("$(cpu "$decode" "$work/song.wma")")
  fw+=("$(cpu ffmpeg -nostdin -v error -i "$work/song.wma" -f s16le -)")
  cm+=("$(cpu ours_convert "$work/song.m4a")")
  cfm+=("$(cpu ffmpeg -nostdin -v error -y -i "$work/song.m4a" "$work/peer.wav")")
  cam+=("$(cpu faad -q -o "$work/peer.wav" "$work/song.m4a")")
  cw+=("$(cpu ours_convert "$work/song.wma")")
  cfw+=("$(cpu ffmpeg -nostdin -v error -y -i "$work/song.wma" "$work/peer.wav")")
done
# The conversion must have written the whole song.
wav=$(find "$outdir" -name '*.wav' | head -n 1)
[[ -n $wav && $(stat -c %s "$wav") -gt 100000000 ]] || { echo "aacwma_decode: no WAV written" >&2; exit 1; }

line() { # label ours peername peer
  awk -v l="$1" -v o="$2" -v n="$3" -v p="$4" 'BEGIN { printf "%s, CPU s: orvane %.3f  %s %.3f  ratio %.2fx\n", l, o, n, p, o / p }'
}
line "m4a decode 10 min" "$(median "${dm[@]}")" ffmpeg "$(median "${fm[@]}")"
line "m4a decode 10 min" "$(median "${dm[@]}")" faad "$(median "${am[@]}")"
line "wma decode 10 min" "$(median "${dw[@]}")" ffmpeg "$(median "${fw[@]}")"
line "m4a to wav 10 min (whole program)" "$(median "${cm[@]}")" ffmpeg "$(median "${cfm[@]}")"
line "m4a to wav 10 min (whole program)" "$(median "${cm[@]}")" faad "$(median "${cam[@]}")"
line "wma to wav 10 min (whole program)" "$(median "${cw[@]}")" ffmpeg "$(median "${cfw[@]}")"
