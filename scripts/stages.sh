# scripts/stages.sh: the stages of scripts/test and scripts/test-reliability,
# sourced by both. Each stage runs to its end even when one before it failed;
# the summary at the end gives one line per stage, with the command that reruns
# a failed one, and fails when any stage failed.
#   FUZZ_SMOKE_SECONDS  seconds per fuzz target (default 60)
stage_lines=()
stage_failed=0
stage_tag=$(basename "$0")

# run_stage NAME RERUN COMMAND...: runs COMMAND as the stage NAME; RERUN is what
# a person types (from the tree's top) to run it again alone.
run_stage() {
  local name=$1 rerun=$2 started=$SECONDS
  shift 2
  printf '%s: %s (%s)\n' "$stage_tag" "$name" "$rerun"
  if "$@"; then
    stage_lines+=("$stage_tag: $name passed ($((SECONDS - started)) s)")
  else
    stage_lines+=("$stage_tag: $name FAILED after $((SECONDS - started)) s (rerun: $rerun)")
    stage_failed=1
  fi
}

# The reliability stages: the suite under ASan + UBSan and under TSan, and a short
# run of each fuzz target. Each fails on a failing test, any sanitizer report
# and any fuzzer finding.
reliability_stages() {
  local seconds=${FUZZ_SMOKE_SECONDS:-60}
  run_stage ASan "scripts/sanitize address" "$root/scripts/sanitize" address
  run_stage TSan "scripts/sanitize thread" "$root/scripts/sanitize" thread
  run_stage fuzz "scripts/fuzz $seconds" "$root/scripts/fuzz" "$seconds"
}

# Prints one line per stage run; fails when any failed.
stages_summary() {
  printf '%s\n' "${stage_lines[@]}"
  return $stage_failed
}

# Ctrl-C ends the whole run, not just the stage it came in.
trap 'exit 130' INT TERM
