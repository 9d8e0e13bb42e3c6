# Shared by the bench scripts: CPU time of one command and the median of a set of figures.

# CPU seconds (user + system) of a command or shell function, its output discarded.
cpu() {
  local t status=0
  t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1 </dev/null; } 2>&1 ) || status=$?
  [[ $status -eq 0 ]] || echo "bench: failed ($status): $*" >&2
  awk '{ printf "%.4f\n", $1 + $2 }' <<<"$t"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# A registry of its own, so another copy of the program does not change the instance number.
# The command execs down to the program, so its pid is the program's. Sets the array `iso`.
isolation() {
  iso=(unshare --ipc --mount --propagation private sh -c 'mount -t tmpfs tmpfs /dev/shm && exec "$@"' sh)
  [[ $(id -u) == 0 ]] || iso=(unshare --user --map-root-user "${iso[@]:1}")
  "${iso[@]}" true 2>/dev/null || iso=()
}

# The factory settings record, as the program writes it for a new playlist, copied to OUT.
# Usage: factory_settings OUT WORKDIR SETTINGSDIR PROGRAM-COMMAND...
factory_settings() {
  local out=$1 work=$2 sets=$3 first i
  shift 3
  "$@" "$work/none.wav" </dev/null >"$work/first.out" 2>&1 &
  first=$!
  for ((i = 0; i < 400; i++)); do
    grep -q '^Ready' "$work/first.out" 2>/dev/null && break
    sleep 0.05
  done
  kill -INT "$first" 2>/dev/null || true
  wait "$first" || true
  [[ $(stat -c %s "$sets/ovdrop.ovs" 2>/dev/null) == 10328 ]] || { echo "bench: no settings record" >&2; return 1; }
  cp "$sets/ovdrop.ovs" "$out"
}

setint() { # file offset value: a 32-bit little-endian field of a settings record
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

settext() { # file offset size text: a zero-padded text field of a settings record
  { printf '%s' "$4"; head -c $(($3 - ${#4})) /dev/zero; } | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# The private sound server under WORKDIR/pa, never the user's own, with a null sink
# "orvane_bench" as its default. Sets `pa`, `server` and `pa_pid` (the caller's clean-up stops it).
private_pulse() {
  local work=$1 i
  pa=$work/pa
  mkdir -p "$pa/home" "$pa/run" "$pa/config" "$pa/state"
  echo "autospawn = no" >"$pa/client.conf"
  server=unix:$pa/run/native
  HOME=$pa/home XDG_RUNTIME_DIR=$pa/run XDG_CONFIG_HOME=$pa/config PULSE_RUNTIME_PATH=$pa/run/pulse \
    PULSE_STATE_PATH=$pa/state PULSE_CLIENTCONFIG=$pa/client.conf \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --system=no \
    --realtime=no --high-priority=no --log-target=stderr \
    -L "module-native-protocol-unix socket=$pa/run/native auth-anonymous=1" \
    -L "module-null-sink sink_name=orvane_bench format=s16le channels=2 norewinds=1 rate=44100" \
    2>"$pa/log" &
  pa_pid=$!
  export PULSE_CLIENTCONFIG=$pa/client.conf
  for ((i = 0; i < 200; i++)); do
    pactl -s "$server" info >/dev/null 2>&1 && break
    sleep 0.05
  done
  pactl -s "$server" set-default-sink orvane_bench >/dev/null
}

# The program's home HOME and runtime folder RUN (private, or the program would share the
# user's own runtime folder and count other copies as instances), with a temporary folder of its
# own (another copy of the same instance number takes a FLAC temporary file in /tmp for stale). With a private server started
# (private_pulse), ALSA's default device leads to it; without, no sound server is reached at all.
# Sets `env_orvane`, the environment the program runs in.
program_home() {
  local home=$1 run=$2
  mkdir -p "$home" "$run/tmp"
  chmod 700 "$run"
  if [[ -n ${server:-} ]]; then
    printf 'pcm.!default {\n  type pulse\n  server "%s"\n}\nctl.!default {\n  type pulse\n  server "%s"\n}\n' \
      "$server" "$server" >"$home/.asoundrc"
    env_orvane=(env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 TERM=xterm XDG_RUNTIME_DIR="$run"
      TMPDIR="$run/tmp" PULSE_SERVER="$server" PULSE_CLIENTCONFIG="$pa/client.conf" JACK_NO_START_SERVER=1)
  else
    env_orvane=(env -i PATH="$PATH" HOME="$home" LANG=C.UTF-8 TERM=xterm XDG_RUNTIME_DIR="$run"
      TMPDIR="$run/tmp" PULSE_SERVER="unix:$run/no-sound-server" JACK_NO_START_SERVER=1)
  fi
}

have() { command -v "$1" >/dev/null 2>&1; }

# One measured run of a command through drive.py (see there for MODE); its "wall cpu maxrss"
# line is appended to the file KEY of the folder $samples. Prefixed by $pin (e.g. taskset).
# Usage: measure KEY MODE [MODE-ARGS...] -- COMMAND...
measure() {
  local key=$1 mode=$2 margs=()
  shift 2
  while [[ $1 != -- ]]; do margs+=("$1"); shift; done
  shift
  python3 "$(dirname "${BASH_SOURCE[0]}")/drive.py" "$mode" "${margs[@]}" "${pin[@]}" "$@" >>"$samples/$key" ||
    echo "bench: failed: $key" >&2
}

# Median of column COL (1 wall, 2 cpu, 3 maxrss) of the samples of KEY; "-" when there are none.
med() {
  [[ -s $samples/$1 ]] || { echo -; return; }
  median $(awk -v c="$2" '{ print $c }' "$samples/$1")
}

# Stops the bench script NAME with its message when one of the tools is missing.
need_tools() {
  local name=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/setup)" >&2; exit 1; }
  done
}

# A scratch folder `work`, removed at exit together with the private server (pa_pid) started in it.
bench_work() {
  work=$(mktemp -d)
  pa_pid=
  trap bench_cleanup EXIT
}
bench_cleanup() {
  [[ -n $pa_pid ]] && kill "$pa_pid" 2>/dev/null && wait "$pa_pid" 2>/dev/null || true
  rm -rf "$work"
}
