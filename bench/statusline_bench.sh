#!/usr/bin/env bash
# What the status line costs: CPU seconds over 10 s while a song plays, while it is paused and
# while the player idles, the program with its status line (TERM=xterm) against the same program
# without (TERM=dumb); and the time from a key (VolumeDown) to the status line showing its change,
# against the time to the key's answer line. Median of alternating runs into a private PulseAudio
# server. With --rows, prints the lines bench/run puts into its table.
# Usage: bench/statusline_bench.sh [--rows] [BUILD_DIR] [ROUNDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

rows=0
[[ ${1:-} == --rows ]] && { rows=1; shift; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-3}
window=10

need_tools statusline_bench sox pulseaudio pactl
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvane >/dev/null
orvane=$build/orvane

bench_work
private_pulse "$work"
song=$work/song.wav
sox -D -n -r 44100 -c 2 -b 16 "$song" synth 60 sine 200-4000 sine 3000-300 gain -6

program_home "$work/home" "$work/run"
drive() { python3 "$(dirname "${BASH_SOURCE[0]}")/statusline.py" "$@"; }
declare -A got
for ((r = 0; r < rounds; r++)); do
  for term in xterm dumb; do
    # A fresh home each run: nothing played before, the factory settings.
    rm -rf "$work/home" && program_home "$work/home" "$work/run"
    got[play.$term]+=" $(drive cpu "$window" playing "${env_orvane[@]}" TERM=$term "$orvane" "$song")"
    got[pause.$term]+=" $(drive cpu "$window" paused "${env_orvane[@]}" TERM=$term "$orvane" "$song")"
    got[idle.$term]+=" $(drive cpu "$window" idle "${env_orvane[@]}" TERM=$term "$orvane")"
  done
  k=$(drive key "${env_orvane[@]}" TERM=xterm "$orvane")
  got[key.status]+=" ${k% *}"
  got[key.line]+=" ${k#* }"
done

m() { median ${got[$1]}; }
line() { # LABEL OURS PEER UNIT
  if ((rows)) && [[ $1 == key* ]]; then
    printf '%s\t%s\t-\t%s\t-\t-\t%s\t-\t%s\n' "$1" "$5" "$2" "$3" "$4"  # wall times
  elif ((rows)); then
    printf '%s\t%s\t%s\t-\t-\t%s\t-\t-\t%s\n' "$1" "$5" "$2" "$3" "$4"
  else
    awk -v l="$1" -v o="$2" -v p="$3" -v u="$4" -v n="$5" \
      'BEGIN { printf "%-44s %8.4f %s, %s %8.4f %s, ratio %s\n", l, o, u, n, p, u, (p > 0 ? sprintf("%.2f", o / p) : "-") }'
  fi
}
line "status line, CPU over ${window} s playing" "$(m play.xterm)" "$(m play.dumb)" s "TERM=dumb"
line "status line, CPU over ${window} s paused" "$(m pause.xterm)" "$(m pause.dumb)" s "TERM=dumb"
line "status line, CPU over ${window} s idle" "$(m idle.xterm)" "$(m idle.dumb)" s "TERM=dumb"
line "key to change on the status line" "$(m key.status)" "$(m key.line)" s "answer line"
