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
