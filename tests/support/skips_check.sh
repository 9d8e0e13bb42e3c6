#!/usr/bin/env bash
# The device tests with a pulseaudio that cannot start first on PATH: without CI they skip and the
# skip list names them and why; with CI set they fail. Argument: the test_audio binary.
set -u
bin=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
printf '#!/bin/sh\necho "pulseaudio broken on purpose" >&2\nexit 1\n' >"$tmp/bin/pulseaudio"
chmod +x "$tmp/bin/pulseaudio"
fail() { echo "FAIL: $*"; exit 1; }
filter=--gtest_filter='*PlaybackTest.*'

out=$(env -u CI PATH="$tmp/bin:$PATH" ORVANE_SKIP_LIST="$tmp/skipped" "$bin" "$filter" 2>&1)
status=$?
[[ $status -eq 0 ]] || fail "without CI the run should pass with skips, status $status: $out"
grep -q '\[  SKIPPED \] [^ ]*PlaybackTest\.' <<<"$out" || fail "nothing skipped: $out"
grep -q '^[^:]*PlaybackTest\.[^:]*: no private sound server: pulseaudio did not start.*broken on purpose' \
  "$tmp/skipped" || fail "skip list: $(cat "$tmp/skipped" 2>&1)"

out=$(CI=true PATH="$tmp/bin:$PATH" ORVANE_SKIP_LIST="$tmp/skipped-ci" "$bin" "$filter" 2>&1)
status=$?
[[ $status -ne 0 ]] || fail "with CI set the run passed: $out"
grep -q 'cannot run here, and CI is set: no private sound server' <<<"$out" || fail "no reason given: $out"
[[ ! -e "$tmp/skipped-ci" ]] || fail "with CI set nothing is skipped: $(cat "$tmp/skipped-ci")"
echo "skips named without CI, failures with CI"
