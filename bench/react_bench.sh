#!/usr/bin/env bash
# How fast the program reacts: key to sound (the Play key typed in a terminal while idle, until
# the first non-silent sample reaches the null sink of a private PulseAudio server) and the wall
# time of converting a folder of 20 three-second MP3s to WAV with file output, against a sox loop
# doing the same conversion. Medians of alternating runs.
# Usage: bench/react_bench.sh [BUILD_DIR] [ROUNDS]   (BUILD_DIR/orvane is measured as it is)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${2:-7}
orvane=$build/orvane
[[ -x $orvane ]] || { echo "react_bench: no $orvane (bash scripts/build)" >&2; exit 1; }
for tool in sox pulseaudio pactl parec python3; do
  command -v "$tool" >/dev/null || { echo "react_bench: $tool is missing (scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d)
pa_pid=
cleanup() {
  [[ -n $pa_pid ]] && kill "$pa_pid" 2>/dev/null && wait "$pa_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

private_pulse "$work"

home=$work/home
mkdir -p "$home" "$work/run"
printf 'pcm.!default {\n  type pulse\n  server "%s"\n}\nctl.!default {\n  type pulse\n  server "%s"\n}\n' \
  "$server" "$server" >"$home/.asoundrc"
env_orvane=(env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 TERM=xterm XDG_RUNTIME_DIR="$work/run"
  PULSE_SERVER="$server" PULSE_CLIENTCONFIG="$pa/client.conf" JACK_NO_START_SERVER=1)
# A registry of its own, so another copy of the program does not change the instance number.
iso=(unshare --ipc --mount --propagation private sh -c 'mount -t tmpfs tmpfs /dev/shm && exec "$@"' sh)
[[ $(id -u) == 0 ]] || iso=(unshare --user --map-root-user "${iso[@]:1}")
"${iso[@]}" true 2>/dev/null || iso=()

# The factory settings record, as the program writes it for a new playlist.
sets=$home/Orvane/ovsettings
"${iso[@]}" "${env_orvane[@]}" "$orvane" "$work/none.wav" </dev/null >"$work/first.out" 2>&1 &
first=$!
for ((i = 0; i < 400; i++)); do
  grep -q '^Ready' "$work/first.out" 2>/dev/null && break
  sleep 0.05
done
kill -INT "$first" 2>/dev/null || true
wait "$first" || true
[[ $(stat -c %s "$sets/ovdrop.ovs" 2>/dev/null) == 10328 ]] || { echo "react_bench: no settings record" >&2; exit 1; }
setint() { # file offset value
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
factory=$work/factory.ovs
cp "$sets/ovdrop.ovs" "$factory"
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

# The tone's drop playlist becomes the recently used one, which a start without arguments opens.
cp "$keyrec" "$sets/ovdrop.ovs"
"${iso[@]}" "${env_orvane[@]}" "$orvane" "$song" </dev/null >"$work/prep.out" 2>&1 &
first=$!
for ((i = 0; i < 400; i++)); do
  grep -q '^Ready' "$work/prep.out" 2>/dev/null && break
  sleep 0.05
done
kill -INT "$first" 2>/dev/null || true
wait "$first" || true

# Drives the program in a pseudo-terminal. "key": seconds from the Play key (typed while idle)
# to the first sound at the sink. "convert": seconds from launch to exit, the Play key typed at
# "Ready" (file output does not start by itself).
cat >"$work/drive.py" <<'EOF'
import os, pty, random, select, subprocess, sys, time
mode, server, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
launched = time.monotonic()
rec = None
if mode == "key":
    rec = subprocess.Popen(["parec", "--server=" + server, "--device=orvane_bench.monitor", "--raw",
                            "--format=s16le", "--channels=2", "--rate=44100", "--latency-msec=5"],
                           stdout=subprocess.PIPE)
pid, fd = pty.fork()
if pid == 0:
    os.execvp(cmd[0], cmd)
out = b""
def pump(until, want=None):
    global out
    while time.monotonic() < until:
        r, _, _ = select.select([fd], [], [], 0.02)
        if r:
            try: data = os.read(fd, 65536)
            except OSError: return False
            if not data: return False
            out += data
        if want and want in out: return True
    return want is None
if not pump(time.monotonic() + 20, b"Ready"): sys.exit("no Ready")
if mode == "convert":
    os.write(fd, b"x")
    pump(time.monotonic() + 120)
    os.waitpid(pid, 0)
    print("%.4f" % (time.monotonic() - launched))
    sys.exit(0)
pump(time.monotonic() + random.uniform(1.0, 2.0))  # the idle loop anywhere in its wait
os.set_blocking(rec.stdout.fileno(), False)
while True:  # drop what the monitor recorded so far
    try:
        if not os.read(rec.stdout.fileno(), 1 << 20): break
    except BlockingIOError: break
t0 = time.monotonic()
os.write(fd, b"x")
t1 = None
while t1 is None and time.monotonic() < t0 + 20:
    r, _, _ = select.select([rec.stdout.fileno(), fd], [], [], 0.05)
    if fd in r:
        try: out += os.read(fd, 65536)
        except OSError: pass
    if rec.stdout.fileno() in r:
        try: data = os.read(rec.stdout.fileno(), 1 << 20)
        except BlockingIOError: data = b""
        if data.strip(b"\0"): t1 = time.monotonic()
os.write(fd, b"v")
pump(time.monotonic() + 0.5)
os.write(fd, b"Q")
pump(time.monotonic() + 5)
rec.kill()
os.waitpid(pid, 0)
if t1 is None: sys.exit("no sound")
print("%.4f" % (t1 - t0))
EOF

key_to_sound() {
  cp "$keyrec" "$sets/ovdrop.ovs"
  python3 "$work/drive.py" key "$server" "${iso[@]}" "${env_orvane[@]}" "$orvane"
}
convert_ours() {
  rm -rf "$home/Orvane/ovfileout"/*
  cp "$convrec" "$sets/ovdrop.ovs"
  python3 "$work/drive.py" convert "$server" "${iso[@]}" "${env_orvane[@]}" "$orvane" "$folder"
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
