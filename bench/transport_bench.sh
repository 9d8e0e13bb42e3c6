#!/usr/bin/env bash
# Next, Pause and Stop at the device (bench/transport.py): seconds from the key to the next song's
# first sound (Next) and to silence (Pause, Stop), through a private PulseAudio server. Medians of
# ROUNDS runs, each a fresh start of the program.
# Usage: bench/transport_bench.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-5}
orvane=$build/orvane
[[ -x $orvane ]] || { echo "transport_bench: no $orvane (bash scripts/build)" >&2; exit 1; }
need_tools transport_bench sox pulseaudio pactl parec python3

bench_work

private_pulse "$work"
home=$work/home
program_home "$home" "$work/run"
isolation
sets=$home/Orvane/ovsettings
factory=$work/factory.ovs
factory_settings "$factory" "$work" "$sets" "${iso[@]}" "${env_orvane[@]}" "$orvane"
# Autoplay on, LoopList off, equalizer off.
rec=$work/play.ovs
cp "$factory" "$rec"
setint "$rec" 0 1
setint "$rec" 16 0
setint "$rec" 44 108

a=$work/a.wav b=$work/b.wav
sox -D -R -n -r 44100 -c 2 -b 16 "$a" synth 20 sine 440 gain -20
sox -D -R -n -r 44100 -c 2 -b 16 "$b" synth 20 sine 660 gain -1

declare -a next pause stop
for ((i = 0; i < rounds; i++)); do
  cp "$rec" "$sets/ovdrop.ovs"
  read -r n p s < <(python3 "$here/transport.py" "$server" "${iso[@]}" "${env_orvane[@]}" "$orvane" "$a" "$b")
  next+=("$n") pause+=("$p") stop+=("$s")
done
awk -v n="$(median "${next[@]}")" -v p="$(median "${pause[@]}")" -v s="$(median "${stop[@]}")" 'BEGIN {
  printf "Next to the next song at the device, s: orvane %.3f  (goal < 0.150)\n", n
  printf "Pause to silence at the device, s: orvane %.3f  (goal < 0.100)\n", p
  printf "Stop to silence at the device, s: orvane %.3f  (goal < 0.100)\n", s
}'
