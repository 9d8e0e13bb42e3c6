#!/usr/bin/env bash
# The sound-server figures of the program, on a private PulseAudio server, against the peers that
# talk to the server themselves: launch to first sound (paplay for WAV, `mpg123 -o pulse` for
# MP3), MP3 and WAV playback CPU per minute (the same peers), and the program's own idle
# resident memory, wake-ups a second while idle and while paused (context switches of all its
# threads). Live recording and a CD track from an image: bench/cd_input_bench.sh.
# Interleaved rounds, medians. With a second build folder BEFORE, that program runs in the same
# rounds, for a before/after table.
# Usage: bench/server_bench.sh [--rounds N] [BUILD_DIR [BEFORE_BUILD_DIR]]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
source "$here/lib.sh"

rounds=5
builds=()
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift ;;
    *) builds+=("$1") ;;
  esac
  shift
done
((${#builds[@]})) || builds=("$root/build")
for tool in sox lame pulseaudio pactl paplay python3; do
  have "$tool" || { echo "server_bench: $tool is missing (scripts/setup)" >&2; exit 1; }
done
for b in "${builds[@]}"; do
  [[ -x $b/orvane ]] || { echo "server_bench: no program in $b" >&2; exit 1; }
done
names=(after before)

bench_work
samples=$work/samples
mkdir -p "$samples"
private_pulse "$work"

f=$work/fix
mkdir -p "$f"
play=20
sox -D -R -n -r 44100 -c 2 -b 16 "$f/play.wav" synth "$play" sine 200-4000 sine 3000-300 pinknoise gain -9
lame --quiet -t -b 192 "$f/play.wav" "$f/play.mp3"
sox -D -R -n -r 44100 -c 2 -b 16 "$f/short.wav" synth 0.1 sine 440 gain -6
lame --quiet -t -b 192 "$f/short.wav" "$f/short.mp3"

home=$work/home
program_home "$home" "$work/run"
isolation
sets=$home/Orvane/ovsettings
factory=$work/factory.ovs
factory_settings "$factory" "$work" "$sets" "${iso[@]}" "${env_orvane[@]}" "${builds[0]}/orvane"
record() { # NAME then OFFSET VALUE pairs, over the factory record
  local out=$work/$1.ovs
  cp "$factory" "$out"
  shift
  while (($#)); do setint "$out" "$1" "$2"; shift 2; done
}
# 0 autoplay, 16 looplist, 44 eqflags (108: equalizer off), 8976 endquit.
record play 0 1 16 0 44 108 8976 1
record still 0 0 16 0 44 108
use() { cp "$work/$1.ovs" "$sets/ovdrop.ovs"; cp "$work/$1.ovs" "$sets/ovdefault.ovs"; }

for ((r = 1; r <= rounds; r++)); do
  echo "# round $r of $rounds" >&2
  for i in "${!builds[@]}"; do
    n=${names[$i]}
    ours=("${iso[@]}" "${env_orvane[@]}" "${builds[$i]}/orvane")
    for len in play short; do
      use play
      measure "$n.mp3.$len" run -- "${ours[@]}" "$f/$len.mp3"
      use play
      measure "$n.wav.$len" run -- "${ours[@]}" "$f/$len.wav"
    done
    use play
    measure "$n.launch.wav" launch "$server" -- "${ours[@]}" "$f/play.wav"
    use play
    measure "$n.launch.mp3" launch "$server" -- "${ours[@]}" "$f/play.mp3"
    use still
    python3 "$here/drive.py" idle 5 "${ours[@]}" "$f/play.wav" >>"$samples/$n.idle"
    use play
    python3 "$here/drive.py" paused 5 "${ours[@]}" "$f/play.wav" >>"$samples/$n.paused"
  done
  for len in play short; do
    measure "mpg123.$len" run -- "${env_orvane[@]}" mpg123 -q -o pulse "$f/$len.mp3"
    measure "paplay.$len" run -- "${env_orvane[@]}" paplay --server="$server" "$f/$len.wav"
  done
  measure mpg123.launch launch "$server" -- "${env_orvane[@]}" mpg123 -q -o pulse "$f/play.mp3"
  measure paplay.launch launch "$server" -- "${env_orvane[@]}" paplay --server="$server" "$f/play.wav"
done

permin() { # OURS-STEM PEER-STEM: CPU ms per minute of audio beyond the 0.1 s song's run
  awk -v ol="$(med "$1.play" 2)" -v os="$(med "$1.short" 2)" -v pl="$(med "$2.play" 2)" \
      -v ps="$(med "$2.short" 2)" -v n="$play" 'BEGIN {
    k = 60 / (n - 0.1); o = 1000 * k * (ol - os); p = 1000 * k * (pl - ps)
    printf "%8.1f %8.1f %6.2f", o, p, (p > 0 ? o / p : 0)
  }'
}
printf '\n%-44s %8s %8s %6s\n' "figure (medians of $rounds rounds)" orvane peer ratio
for i in "${!builds[@]}"; do
  n=${names[$i]}
  if ((${#builds[@]} > 1)); then echo "-- ${builds[$i]} ($n)"; fi
  printf '%-44s %s\n' "MP3 playback, CPU ms per minute (mpg123)" "$(permin "$n.mp3" mpg123)"
  printf '%-44s %s\n' "WAV playback, CPU ms per minute (paplay)" "$(permin "$n.wav" paplay)"
  for x in mp3:mpg123 wav:paplay; do
    awk -v o="$(med "$n.launch.${x%%:*}" 1)" -v p="$(med "${x#*:}.launch" 1)" -v l="launch to first sound, ${x%%:*} ms (${x#*:})" \
      'BEGIN { printf "%-44s %8.1f %8.1f %6.2f\n", l, 1000 * o, 1000 * p, (p > 0 ? o / p : 0) }'
  done
  printf '%-44s %8.1f\n' "idle resident memory, MB" "$(median $(awk '{ print $1 / 1024 }' "$samples/$n.idle"))"
  printf '%-44s %8.1f\n' "wake-ups a second, idle" "$(median $(awk '{ print $2 }' "$samples/$n.idle"))"
  printf '%-44s %8.1f\n' "wake-ups a second, paused" "$(median $(awk '{ print $2 }' "$samples/$n.paused"))"
  printf '%-44s %8.1f\n' "peak memory of the 20 s MP3 run, MB" "$(median $(awk '{ print $3 / 1024 }' "$samples/$n.mp3.play"))"
done
