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

# Writes a little-endian 32-bit value into a file at an offset: fields of a settings record.
setint() { # file offset value
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
# Writes a text field of `size` bytes, zero-padded.
settext() { # file offset size text
  { printf '%s' "$4"; head -c $(($3 - ${#4})) /dev/zero; } | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# The factory settings record as the program writes it for a new playlist, copied to `record`:
# one start of the program (given with its environment) on a song that does not exist.
orvane_settings() { # env... program workdir record
  local n=$# args=("$@")
  local record=${args[n - 1]} dir=${args[n - 2]}
  local cmd=("${args[@]:0:n-2}") home=
  for a in "${cmd[@]}"; do [[ $a == HOME=* ]] && home=${a#HOME=}; done
  "${cmd[@]}" "$dir/none.wav" </dev/null >"$dir/first.out" 2>&1 &
  local first=$!
  for ((i = 0; i < 400; i++)); do
    grep -q '^Ready' "$dir/first.out" 2>/dev/null && break
    sleep 0.05
  done
  kill -INT "$first" 2>/dev/null || true
  wait "$first" || true
  [[ $(stat -c %s "$home/Orvane/ovsettings/ovdrop.ovs" 2>/dev/null) == 10328 ]] ||
    { echo "bench: no settings record" >&2; return 1; }
  cp "$home/Orvane/ovsettings/ovdrop.ovs" "$record"
}
