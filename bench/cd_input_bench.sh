#!/usr/bin/env bash
# CPU per second of audio of two jobs, against their peers, on a private PulseAudio server:
# - a CD track played from a disc image (a one-track .bin/.cue of $seconds seconds) to the null
#   sink, against `paplay` of the same PCM;
# - live recording of the server's default source to a WAV file for $seconds seconds, against
#   `parecord`. The program needs a terminal for its keys: both recorders run under `script`.
# Median of alternating runs.
# Usage: bench/cd_input_bench.sh [BUILD_DIR] [ROUNDS] [SECONDS] [cd|rec]  (both by default)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
seconds=${3:-30}
only=${4:-}

need_tools cd_input_bench sox pulseaudio pactl paplay parecord script

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvane >/dev/null
orvane=$build/orvane

bench_work

private_pulse "$work"

# One disc image of one track of $seconds seconds, and a tenth-of-a-second one: what starting,
# scanning the images, opening the stream and quitting cost on their own.
images=$work/home/Orvane/ovcdimages
mkdir -p "$images"
sox -D -n -r 44100 -c 2 -b 16 -t raw -e signed -L "$images/Disc.bin" synth "$seconds" sine 200-4000 sine 3000-300 gain -6
printf 'FILE "Disc.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >"$images/Disc.cue"
mkdir -p "$work/short"
sox -D -n -r 44100 -c 2 -b 16 -t raw -e signed -L "$images/Short.bin" synth 0.12 sine 440 gain -6
printf 'FILE "Short.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >"$images/Short.cue"

# The program's home: ALSA's default device leads to the private server.
home=$work/home
run=$work/run
program_home "$home" "$run"

isolation
# The factory settings record, as the program writes it for a new playlist; then autoplay on,
# LoopList off, quit at the end of the list, equalizer off.
sets=$home/Orvane/ovsettings
rec=$work/settings.ovs
factory_settings "$rec" "$work" "$sets" "${iso[@]}" "${env_orvane[@]}" "$orvane"
setint "$rec" 0 1     # autoplay
setint "$rec" 16 0    # looplist
setint "$rec" 44 108  # eqflags: factory 109 without the equalizer
setint "$rec" 8976 1  # endquit
cp "$rec" "$sets/ovdefault.ovs"

# The recording source: a second null sink, its monitor the default source, fed by paplay.
pactl -s "$server" load-module module-null-sink sink_name=orvane_input format=s16le channels=2 rate=44100 >/dev/null
pactl -s "$server" set-default-source orvane_input.monitor >/dev/null
sox -D -n -r 44100 -c 2 -b 16 "$work/feed.wav" synth $((seconds + 10)) sine 300-3000 gain -6

# CD tracks: the disc named on the command line is the CD playlist, which starts by itself.
cd_run() {
  cp "$rec" "$sets/ovcda.ovs"
  "${iso[@]}" "${env_orvane[@]}" "$orvane" "$1"
}
cd_peer() { paplay --server="$server" --device=orvane_bench --raw --format=s16le --rate=44100 --channels=2 "$1"; }

# Recording: Play (file output never starts by itself), $seconds seconds, Stop, Quit.
wavrec=$work/wavrec.ovs
cp "$rec" "$wavrec"
setint "$wavrec" 2912 3  # fileoutformat WAV
setint "$wavrec" 20 0    # inputmonitor off
setint "$wavrec" 2908 2  # buffermode direct
keys() { sleep 1; printf x; sleep "$seconds"; printf v; sleep 1; printf Q; sleep 2; }
# Each recorder's CPU is its own alone (bench/cpu_of.py inside the terminal): the harness around
# the program (its namespace, the key feeder) costs more than the peer's and is not counted.
alone=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/cpu_of.py
rec_run() {
  rm -rf "$home/Orvane/ovfileout"
  keys | "${iso[@]}" "${env_orvane[@]}" script -qfec "python3 $alone $work/alone.ours $orvane $sets/ovaudioin.ova" /dev/null
}
rec_peer() {
  { sleep $((seconds + 1)); } |
    script -qfec "python3 $alone $work/alone.peer --stop $((seconds + 1)) parecord --server=$server --file-format=wav $work/peer.wav" /dev/null || true
}

paplay --server="$server" --device=orvane_input "$work/feed.wav" &
declare -a co cp0 po pp0 ao ap
for ((i = 0; i < rounds; i++)); do
  [[ $only == rec ]] && break
  co+=("$(cpu cd_run Disc)")
  po+=("$(cpu cd_peer "$images/Disc.bin")")
  cp0+=("$(cpu cd_run Short)")
  pp0+=("$(cpu cd_peer "$images/Short.bin")")
done
# The recording's record goes in once: the first recording fills in the input device's name and
# the program keeps it, as it does for a user, so later runs have no settings to write at quit.
cp "$wavrec" "$sets/ovdrop.ovs"
for ((i = 0; i < rounds; i++)); do
  [[ $only == cd ]] && break
  paplay --server="$server" --device=orvane_input "$work/feed.wav" &
  rec_run >/dev/null 2>&1 </dev/null
  rec_peer >/dev/null 2>&1 </dev/null
  ao+=("$(cat "$work/alone.ours")")
  ap+=("$(cat "$work/alone.peer")")
done
grep -q "ovIOStart failed\|ovOpenPAStream\|Cda" "$home/Orvane/ovLog.txt" 2>/dev/null &&
  { echo "cd_input_bench: the program could not play or record (see its log)" >&2; exit 1; }
wav=$(ls "$home/Orvane/ovfileout/"*.wav 2>/dev/null | head -1)
[[ $only == cd || ( -n $wav && $(stat -c %s "$wav") -gt $((seconds * 176400 / 2)) ) ]] ||
  { echo "cd_input_bench: the program recorded nothing" >&2; exit 1; }

[[ $only == rec ]] || awk -v o="$(median "${co[@]}")" -v p="$(median "${po[@]}")" -v o0="$(median "${cp0[@]}")" \
    -v p0="$(median "${pp0[@]}")" -v n="$seconds" 'BEGIN {
  printf "# a 0.12 s track, CPU s: orvane %.3f  paplay %.3f\n", o0, p0
  printf "CD track from an image, CPU ms per second of audio: orvane %.2f  paplay %.2f  ratio %.2f\n", 1000 * (o - o0) / (n - 0.12), 1000 * (p - p0) / (n - 0.12), (o - o0) / (p - p0)
  printf "CD track from an image, %d s, CPU s: orvane %.3f  paplay %.3f  ratio %.2f\n", n, o, p, o / p
}'
[[ $only == cd ]] || awk -v ao="$(median "${ao[@]}")" -v ap="$(median "${ap[@]}")" -v n="$seconds" 'BEGIN {
  printf "live recording to WAV, CPU ms per second: orvane %.2f  parecord %.2f  ratio %.2f\n", 1000 * ao / n, 1000 * ap / n, ao / ap
}'
