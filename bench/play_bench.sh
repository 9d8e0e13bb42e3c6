#!/usr/bin/env bash
# CPU seconds of playing one 60-second stereo WAV (made with sox) to the null sink of a private
# PulseAudio server: the program (equalizer off, unity volume, quitting when the song has played)
# against `paplay` of the same file; and the same run, and 10 s idle, with desktop control on a
# private session bus against without a bus. Median of alternating runs.
# Usage: bench/play_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
seconds=60

for tool in sox pulseaudio pactl paplay dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "play_bench: $tool is missing (scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvane >/dev/null
orvane=$build/orvane

work=$(mktemp -d)
pa_pid=
bus_pid=
cleanup() {
  [[ -n $pa_pid ]] && kill "$pa_pid" 2>/dev/null && wait "$pa_pid" 2>/dev/null || true
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

private_pulse "$work"

song=$work/song.wav
sox -D -n -r 44100 -c 2 -b 16 "$song" synth "$seconds" sine 200-4000 sine 3000-300 gain -6
# A tenth of a second: what starting, opening the stream and quitting cost on their own.
short=$work/short.wav
sox -D -n -r 44100 -c 2 -b 16 "$short" synth 0.1 sine 440 gain -6

# The program's home: ALSA's default device leads to the private server.
home=$work/home
run=$work/run
program_home "$home" "$run"

isolation
# The factory settings record; then autoplay on, LoopList off, quit at the end of the list,
# equalizer off.
sets=$home/Orvane/ovsettings
rec=$work/settings.ovs
factory_settings "$rec" "$work" "$sets" "${iso[@]}" "${env_orvane[@]}" "$orvane"
setint "$rec" 0 1     # autoplay
setint "$rec" 16 0    # looplist
setint "$rec" 44 108  # eqflags: factory 109 without the equalizer
setint "$rec" 8976 1  # endquit
cp "$rec" "$sets/ovdefault.ovs"

# A session bus of its own for the desktop-control runs.
bus=unix:path=$work/bus
dbus-daemon --session --nofork --nopidfile --address="$bus" >/dev/null 2>&1 &
bus_pid=$!
for ((i = 0; i < 200; i++)); do
  [[ -S $work/bus ]] && break
  sleep 0.05
done

# CPU seconds (user + system) of one command.
ours_run() {
  cp "$rec" "$sets/ovdrop.ovs"
  "${iso[@]}" "${env_orvane[@]}" "$orvane" "$1"
}
bus_run() {
  cp "$rec" "$sets/ovdrop.ovs"
  "${iso[@]}" "${env_orvane[@]}" DBUS_SESSION_BUS_ADDRESS="$bus" "$orvane" "$1"
}
# Ten seconds idle (no song), then Ctrl-C.
idle_run() {
  "${iso[@]}" "${env_orvane[@]}" "$@" "$orvane" </dev/null >/dev/null 2>&1 &
  local pid=$!
  sleep 10
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" || true
}
peer_run() { paplay --server="$server" --device=orvane_bench "$1"; }

declare -a ours peer ours0 peer0 onbus idle idlebus
for ((i = 0; i < rounds; i++)); do
  ours+=("$(cpu ours_run "$song")")
  onbus+=("$(cpu bus_run "$song")")
  idle+=("$(cpu idle_run)")
  idlebus+=("$(cpu idle_run DBUS_SESSION_BUS_ADDRESS="$bus")")
  peer+=("$(cpu peer_run "$song")")
  ours0+=("$(cpu ours_run "$short")")
  peer0+=("$(cpu peer_run "$short")")
done
grep -q "ovIOStart failed\|ovOpenPAStreamOut" "$home/Orvane/ovLog.txt" 2>/dev/null &&
  { echo "play_bench: the program could not play (see its log)" >&2; exit 1; }

o=$(median "${ours[@]}")
p=$(median "${peer[@]}")
o0=$(median "${ours0[@]}")
p0=$(median "${peer0[@]}")
b=$(median "${onbus[@]}")
i0=$(median "${idle[@]}")
i1=$(median "${idlebus[@]}")
awk -v o="$o" -v p="$p" -v o0="$o0" -v p0="$p0" -v n="$seconds" -v b="$b" -v i0="$i0" -v i1="$i1" 'BEGIN {
  printf "# a 0.1 s song, CPU s: orvane %.3f  paplay %.3f; per second of audio beyond that, CPU ms: orvane %.2f  paplay %.2f\n", o0, p0, 1000 * (o - o0) / (n - 0.1), 1000 * (p - p0) / (n - 0.1)
  printf "play %d s WAV to the null sink, CPU s: orvane %.3f  paplay %.3f  ratio %.2f (goal <= 1.5)\n", n, o, p, o / p
  printf "desktop control on / off, CPU s: playing %.3f / %.3f  ratio %.3f; 10 s idle %.3f / %.3f  ratio %.3f\n", b, o, b / o, i1, i0, (i0 > 0 ? i1 / i0 : 0)
}'
