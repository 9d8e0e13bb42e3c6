#!/usr/bin/env bash
# CPU cost of the effects on one 5-minute stereo song made with sox, median of alternating runs:
#  - the play chain (the program's WAV decoder, blocks, output mode) with the 31-band equalizer
#    and its extra pass, against the same chain without it; the audio device is left out, so the
#    baseline is what the program itself spends playing;
#  - tempo -20 % through SoundTouch, read and written as WAV, against `sox in.wav out.wav tempo 0.8`;
#  - the same through the high-quality path (libsbsms, the whole song at once), against both;
#  - the whole program converting a 5-minute MP3 to WAV with the factory equalizer (eqflags 109:
#    on, 31 bands, extra pass) and without it (108), against `sox in.mp3 out.wav`.
# Usage: bench/effects_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}
seconds=300

for tool in sox python3; do
  command -v "$tool" >/dev/null || { echo "effects_bench: $tool is missing (scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target effects_bench orvane >/dev/null
bench=$build/bench/effects_bench
orvane=$build/orvane

work=$(mktemp -d)
trap '[[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT
song=$work/song.wav
sox -D -n -r 44100 -c 2 -b 16 "$song" synth "$seconds" sine 200-4000 sine 3000-300 gain -6
mp3=$work/song.mp3
sox -D -R -n -r 44100 -c 2 "$mp3" synth "$seconds" sine 200-4000 sine 3000-300 pinknoise gain -9

# The program's home, with settings that convert to WAV and quit at the end; File output does
# not start by itself, so Play is pressed on a terminal of its own (bench/ptyplay.py).
home=$work/home
mkdir -p "$home" "$work/run"
chmod 700 "$work/run"  # a private runtime folder: the registry and locks of this run alone
env_orvane=(env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 TERM=xterm XDG_RUNTIME_DIR="$work/run"
  JACK_NO_START_SERVER=1)
isolation
sets=$home/Orvane/ovsettings
rec=$work/settings.ovs
factory_settings "$rec" "$work" "$sets" "${iso[@]}" "${env_orvane[@]}" "$orvane"
setint "$rec" 0 1      # autoplay
setint "$rec" 16 0     # looplist
setint "$rec" 2912 3   # fileoutformat: WAV
setint "$rec" 8976 1   # endquit
convert() { # eqflags
  setint "$rec" 44 "$1"
  cp "$rec" "$sets/ovdefault.ovs"
  rm -f "$home/Orvane/ovfileout"/*.wav "$sets/ovdrop.ovs"
  cpu python3 "$root/bench/ptyplay.py" "${iso[@]}" "${env_orvane[@]}" "$orvane" "$mp3"
}

# CPU seconds the bench reports for itself (full clock resolution).
own() { "$bench" "$@" 2>&1 >/dev/null | sed -n 's/.*cpu \([0-9.]*\).*/\1/p'; }
# CPU seconds (user + system) of a whole run.

declare -a plain eq eq8 eq4 eq10 ours hqs soxs ceq coff csox
for ((i = 0; i < rounds; i++)); do
  ceq+=("$(convert 109)")
  csox+=("$(cpu sox -D -R "$mp3" -b 16 "$work/sox.wav")")
  coff+=("$(convert 108)")
  plain+=("$(own plain "$song")")
  eq+=("$(own eq "$song")")
  eq8+=("$(own eq8 "$song")")
  eq4+=("$(own eq4 "$song")")
  eq10+=("$(own eq10 "$song")")
  ours+=("$(cpu "$bench" tempo "$song" "$work/ours.wav")")
  hqs+=("$(cpu "$bench" hq "$song" "$work/hq.wav")")
  soxs+=("$(cpu sox "$song" "$work/sox.wav" tempo 0.8)")
done

p=$(median "${plain[@]}")
e=$(median "${eq[@]}")
e8=$(median "${eq8[@]}")
e4=$(median "${eq4[@]}")
e10=$(median "${eq10[@]}")
o=$(median "${ours[@]}")
s=$(median "${soxs[@]}")
q=$(median "${hqs[@]}")
wav=$(find "$home/Orvane/ovfileout" -name '*.wav' | head -n 1)
[[ -n $wav && $(stat -c %s "$wav") -gt 50000000 ]] || { echo "effects_bench: no WAV written" >&2; exit 1; }
ce=$(median "${ceq[@]}")
cf=$(median "${coff[@]}")
cs=$(median "${csox[@]}")
awk -v p="$p" -v e="$e" -v o="$o" -v s="$s" -v q="$q" -v n="$seconds" -v e8="$e8" -v e4="$e4" -v e10="$e10" -v ce="$ce" -v cf="$cf" -v cs="$cs" 'BEGIN {
  printf "equalizer 31 bands + extra, CPU ms per s of audio: with %.3f  without %.3f  ratio %.1fx (equalizer alone %.2f%% of one core)\n", 1000 * e / n, 1000 * p / n, e / p, 100 * (e - p) / n
  printf "equalizer alone, CPU ms per s of audio: widest lanes %.3f  8 lanes (AVX2) %.3f  4 lanes (SSE2) %.3f; 10 bands + extra %.3f\n", 1000 * (e - p) / n, 1000 * (e8 - p) / n, 1000 * (e4 - p) / n, 1000 * (e10 - p) / n
  printf "tempo -20%%, %d s song, CPU s: orvane %.3f  sox %.3f  ratio %.2fx\n", n, o, s, o / s
  printf "tempo -20%% high quality, CPU ms per s of audio: %.2f  (%.2fx SoundTouch, %.2fx sox)\n", 1000 * q / n, q / o, q / s
  printf "mp3 to wav %d s (whole program), CPU ms per s of audio: factory equalizer %.2f  equalizer off %.2f  sox %.2f  ratio %.2fx (off %.2fx)\n", n, 1000 * ce / n, 1000 * cf / n, 1000 * cs / n, ce / cs, cf / cs
}'
