#!/usr/bin/env bash
# tests/unit/stages_test.sh: scripts/test and scripts/test-reliability run every
# stage even after one failed, end with one line per stage (a failed one with the
# command that reruns it) and fail when any stage failed. The scripts run from a
# copy of scripts/ whose build, sanitizer and fuzz commands are stand-ins that
# pass or fail as told ($FAIL names the stages that fail); ctest is one too.
#   stages_test.sh <source folder>
set -uo pipefail
source_dir=$1
# Run from scripts/test itself (MALLOWBOX_TEST_QUICK=1 scripts/test, say): its settings are not these runs'.
unset MALLOWBOX_TEST_QUICK FUZZ_SMOKE_SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/bin" "$work/build"
cp "$source_dir/scripts/test" "$source_dir/scripts/test-reliability" "$source_dir/scripts/stages.sh" "$work/scripts/"
stand_in() {  # stand_in PATH STAGE: a command that notes its run and fails when $FAIL names STAGE
  printf '#!/bin/sh\necho "%s $*" >> "%s/ran"\ncase " $FAIL " in *" %s "*) exit 1 ;; esac\n' \
    "$2" "$work" "$2" > "$1"
  chmod +x "$1"
}
stand_in "$work/scripts/build" build
stand_in "$work/bin/ctest" suite
stand_in "$work/scripts/fuzz" fuzz
# scripts/sanitize address|thread: the stage is its argument.
printf '#!/bin/sh\necho "sanitize $*" >> "%s/ran"\ncase " $FAIL " in *" $1 "*) exit 1 ;; esac\n' "$work" \
  > "$work/scripts/sanitize"
chmod +x "$work/scripts/sanitize"
export PATH=$work/bin:$PATH

failures=0
# check WHAT EXPECTED-STATUS EXPECTED-SUMMARY COMMAND...: the last lines of the
# run, its times taken out, and its status.
check() {
  local what=$1 status=$2 expected=$3
  shift 3
  rm -f "$work/ran"
  local out got=0
  out=$("$@" </dev/null 2>&1) || got=$?
  local lines=$(printf '%s\n' "$expected" | wc -l)
  local summary=$(printf '%s\n' "$out" | tail -n "$lines" | sed -E 's/\(([0-9]+) s\)/(N s)/; s/after [0-9]+ s/after N s/')
  if [ "$got" != "$status" ] || [ "$summary" != "$expected" ]; then
    printf 'FAILED: %s\n  status %s (expected %s)\n  output:\n%s\n  expected the last lines:\n%s\n' \
      "$what" "$got" "$status" "$out" "$expected"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

FAIL="" check "every stage passes" 0 "test: suite passed (N s)
test: ASan passed (N s)
test: TSan passed (N s)
test: fuzz passed (N s)" "$work/scripts/test"

FAIL="thread" check "TSan fails: fuzz still runs, the summary names TSan" 1 "test: suite passed (N s)
test: ASan passed (N s)
test: TSan FAILED after N s (rerun: scripts/sanitize thread)
test: fuzz passed (N s)" "$work/scripts/test"
grep -qx "fuzz 60" "$work/ran" || { echo "FAILED: the fuzz stage did not run after TSan failed"; failures=$((failures + 1)); }

FAIL="suite address" FUZZ_SMOKE_SECONDS=5 check "the suite and ASan fail: the others still run" 1 \
"test: suite FAILED after N s (rerun: MALLOWBOX_TEST_QUICK=1 scripts/test)
test: ASan FAILED after N s (rerun: scripts/sanitize address)
test: TSan passed (N s)
test: fuzz passed (N s)" "$work/scripts/test"
[ "$(cat "$work/ran")" = "build $work/build
suite -j $(nproc) --output-on-failure --timeout 600
sanitize address
sanitize thread
fuzz 5" ] || { echo "FAILED: not every stage ran, in order:"; cat "$work/ran"; failures=$((failures + 1)); }

FAIL="build" MALLOWBOX_TEST_QUICK=1 check "a failed build fails the suite; quick runs only the suite" 1 \
"test: suite FAILED after N s (rerun: MALLOWBOX_TEST_QUICK=1 scripts/test)" "$work/scripts/test"
grep -q suite "$work/ran" && { echo "FAILED: the tests ran after the build failed"; failures=$((failures + 1)); }

FAIL="fuzz" check "scripts/test-reliability alone" 1 "test-reliability: ASan passed (N s)
test-reliability: TSan passed (N s)
test-reliability: fuzz FAILED after N s (rerun: scripts/fuzz 60)" "$work/scripts/test-reliability"

[ $failures -eq 0 ]
