#!/usr/bin/env bash
# Ogg Vorbis and FLAC speed on a 10-minute 44.1 kHz stereo song (made with sox, encoded by oggenc
# and flac), CPU time (user + system), medians of alternating runs:
# - decoding only: the Ogg Vorbis and FLAC decoders into a null output (mp3_decode_bench runs the
#   decoder a song's extension chooses) against oggdec and flac -d writing raw PCM to nowhere;
# - the whole program converting the song to WAV through its file output (start-up, decoder,
#   output chain, WAV writer, quitting at the end of the list; started with the Play key through
#   a small python3 terminal driver, whose own start is counted too) against oggdec and flac -d
#   writing the WAV file.
# Usage: bench/oggflac_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}

for tool in sox oggenc oggdec flac; do
  command -v "$tool" >/dev/null || { echo "oggflac_bench: $tool is missing (scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target mp3_decode_bench orvane >/dev/null
decode=$build/bench/mp3_decode_bench
orvane=$build/orvane

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -D -R -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 600 sine 200-4000 sine 3000-300 pinknoise gain -9
oggenc -Q -q 4 -o "$work/song.ogg" "$work/src.wav"
flac -s -f -5 -o "$work/song.flac" "$work/src.wav"
rm -f "$work/src.wav"

# The program's home, with the settings of a conversion to WAV into $out: LoopList off, quit at
# the end of the list, equalizer off, songs read directly. Sound goes nowhere (file output never opens
# the device, and no server of the user's is reached).
home=$work/home
out=$work/out
mkdir -p "$out"
program_home "$home" "$work/run"
isolation
rec=$work/settings.ovs
sets=$home/Orvane/ovsettings
factory_settings "$rec" "$work" "$sets" "${iso[@]}" "${env_orvane[@]}" "$orvane"
setint "$rec" 0 1     # autoplay
setint "$rec" 16 0    # looplist
setint "$rec" 44 108  # eqflags: factory 109 without the equalizer
setint "$rec" 8976 1  # endquit
setint "$rec" 2912 3  # fileoutformat: WAV
setint "$rec" 2908 2  # buffermode: direct, as the peers read (the FLAC song is larger than song memory)
settext "$rec" $((2932 + 7 * 280 + 20)) 260 "$out"  # the WAV slot's folder
cp "$rec" "$sets/ovdefault.ovs"

# File output never starts by itself: the run is started with the Play key, through a terminal.
ours_convert() {
  rm -f "$out"/*
  cp "$rec" "$sets/ovdrop.ovs"
  python3 "$root/bench/drive.py" play "${iso[@]}" "${env_orvane[@]}" "$orvane" "$1" >/dev/null
  ls "$out"/*.wav >/dev/null
}

declare -a od pd fd qd oc pc fc qc
for ((i = 0; i < rounds; i++)); do
  od+=("$(cpu "$decode" "$work/song.ogg")")
  pd+=("$(cpu oggdec -Q -R -o /dev/null "$work/song.ogg")")
  fd+=("$(cpu "$decode" "$work/song.flac")")
  qd+=("$(cpu flac -s -d -f --force-raw-format --endian=little --sign=signed -o /dev/null "$work/song.flac")")
  oc+=("$(cpu ours_convert "$work/song.ogg")")
  pc+=("$(cpu oggdec -Q -o "$work/peer.wav" "$work/song.ogg")")
  fc+=("$(cpu ours_convert "$work/song.flac")")
  qc+=("$(cpu flac -s -d -f -o "$work/peer.wav" "$work/song.flac")")
done
# The conversions must hold the whole song.
[[ $(stat -c %s "$out"/*.wav) -ge 105840000 ]] || { echo "oggflac_bench: the WAV output is short (see $home/Orvane/ovLog.txt)" >&2; exit 1; }

awk -v a="$(median "${od[@]}")" -v b="$(median "${pd[@]}")" -v c="$(median "${fd[@]}")" \
    -v d="$(median "${qd[@]}")" -v e="$(median "${oc[@]}")" -v f="$(median "${pc[@]}")" \
    -v g="$(median "${fc[@]}")" -v h="$(median "${qc[@]}")" 'BEGIN {
  printf "ogg decode 10 min, CPU s: orvane %.3f  oggdec %.3f  ratio %.2fx\n", a, b, a / b
  printf "flac decode 10 min, CPU s: orvane %.3f  flac -d %.3f  ratio %.2fx\n", c, d, c / d
  printf "ogg to wav 10 min (whole program), CPU s: orvane %.3f  oggdec %.3f  ratio %.2fx\n", e, f, e / f
  printf "flac to wav 10 min (whole program), CPU s: orvane %.3f  flac -d %.3f  ratio %.2fx\n", g, h, g / h
}'
