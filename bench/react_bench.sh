#!/usr/bin/env bash
# How fast the program reacts: key to sound (the Play key typed in a terminal while idle, until
# the first non-silent sample reaches the null sink of a private PulseAudio server) and the wall
# time of converting a folder of 20 three-second MP3s to WAV with file output, against a sox loop
# doing the same conversion. Medians of alternating runs.
# Usage: bench/react_bench.sh [BUILD_DIR] [ROUNDS]   (BUILD_DIR/orvane is measured as it is)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-7}
orvane=$build/orvane
[[ -x $orvane ]] || { echo "react_bench: no $orvane (bash scripts/build)" >&2; exit 1; }
need_tools react_bench sox pulseaudio pactl parec python3

bench_work

private_pulse "$work"

home=$work/home
program_home "$home" "$work/run"
isolation
sets=$home/Orvane/ovsettings
factory=$work/factory.ovs
factory_settings "$factory" "$work" "$sets" "${iso[@]}" "${env_orvane[@]}" "$orvane"
# Key to sound: autoplay off (the key starts it), LoopList off, equalizer off.
keyrec=$work/key.ovs
cp "$factory" "$keyrec"
setint "$keyrec" 0 0
setint "$keyrec" 16 0
setint "$keyrec" 44 108
# Conversion: autoplay, LoopList off, quit at the end, equalizer off, file output WAV.
convrec=$work/conv.ovs
cp "$factory" "$convrec"
setint "$convrec" 0 1
setint "$convrec" 16 0
setint "$convrec" 44 108
setint "$convrec" 8976 1
setint "$convrec" 2912 3

song=$work/tone.wav
sox -D -R -n -r 44100 -c 2 -b 16 "$song" synth 5 sine 440 gain -6
folder=$work/songs
mkdir -p "$folder" "$work/peer"
for ((i = 1; i <= 20; i++)); do
  sox -D -R -n -r 44100 -c 2 "$folder/$(printf 's%02d' "$i").mp3" synth 3 sine $((200 + 40 * i)) gain -6
done

# Through drive.py: "key" gives the seconds from the Play key (typed while idle) to the first
# sound at the sink; "play" the seconds from launch to exit, the Play key typed at "Ready" (file
# output does not start by itself). The first figure of its line is the wall time.
key_to_sound() {
  cp "$keyrec" "$sets/ovdrop.ovs"
  python3 "$here/drive.py" key "$server" "${iso[@]}" "${env_orvane[@]}" "$orvane" "$song" | awk '{ print $1 }'
}
convert_ours() {
  rm -rf "$home/Orvane/ovfileout"/*
  cp "$convrec" "$sets/ovdrop.ovs"
  python3 "$here/drive.py" play "${iso[@]}" "${env_orvane[@]}" "$orvane" "$folder" | awk '{ print $1 }'
  [[ $(ls "$home/Orvane/ovfileout" | wc -l) -ge 20 ]] || echo "react_bench: conversion incomplete" >&2
}
# Wall seconds of a command.
wall() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1 </dev/null || echo "react_bench: failed: $*" >&2
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" 'BEGIN { printf "%.4f\n", e - s }'
}
convert_sox() {
  for f in "$folder"/*.mp3; do sox -D -R "$f" -b 16 "$work/peer/$(basename "$f" .mp3).wav"; done
}

declare -a keys ours peer
for ((i = 0; i < rounds; i++)); do
  keys+=("$(key_to_sound)")
  ours+=("$(convert_ours)")
  peer+=("$(wall convert_sox)")
done
k=$(median "${keys[@]}")
kmin=$(printf '%s\n' "${keys[@]}" | sort -g | head -n 1)
kmax=$(printf '%s\n' "${keys[@]}" | sort -g | tail -n 1)
o=$(median "${ours[@]}")
p=$(median "${peer[@]}")
awk -v k="$k" -v a="$kmin" -v b="$kmax" -v o="$o" -v p="$p" 'BEGIN {
  printf "key to sound, s: orvane %.3f (%.3f-%.3f)  (goal < 0.150)\n", k, a, b
  printf "20 x 3 s MP3 to WAV, wall s: orvane %.3f  sox loop %.3f  ratio %.2fx  (goal <= 1.3)\n", o, p, o / p
}'
