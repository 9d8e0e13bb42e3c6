#!/usr/bin/env bash
# The build's parallel jobs follow the memory available, not only the cores.
set -euo pipefail
build="$1/scripts/build"
meminfo=$(mktemp); trap 'rm -f "$meminfo"' EXIT
fail=0
check() { # cores, MemAvailable in kB, expected jobs, [ORVANE_BUILD_JOBS]
  printf 'MemTotal: 99999999 kB\nMemAvailable: %s kB\n' "$2" > "$meminfo"
  got=$(ORVANE_CORES=$1 ORVANE_MEMINFO=$meminfo ORVANE_BUILD_JOBS=${4:-} bash "$build" --jobs)
  if [[ "$got" != "$3" ]]; then echo "cores=$1 avail=$2kB: $got jobs, expected $3"; fail=1; fi
}
check 16 25165824 16      # 24 GB free: every core
check 16 4194304 2        # 4 GB free on 16 cores: two jobs
check 2 25165824 2        # small machine, plenty of memory
check 8 1000000 1         # under one job's worth: still one
check 16 4194304 5 5      # the user's number wins
exit $fail
