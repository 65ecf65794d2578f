#!/usr/bin/env bash
# Checks the GitHub Actions workflows (.github/workflows/*.yml) against the
# workflow schema with action-validator (tools/workflow-validator, installed by
# scripts/setup.sh). Then feeds it a broken copy of each, a job whose runs-on
# is misspelt, and expects it to refuse that: a validator that passes
# everything would pass the real files too.
set -euo pipefail
cd "$(dirname "$0")/.."
validator=tools/workflow-validator/node_modules/.bin/action-validator
if [ ! -x "$validator" ]; then
  echo "check-workflows: $validator is missing: run scripts/setup.sh" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail=0
shopt -s nullglob
workflows=(.github/workflows/*.yml)
if ((${#workflows[@]} == 0)); then
  echo "check-workflows: no workflow found" >&2
  exit 1
fi
for workflow in "${workflows[@]}"; do
  if "$validator" "$workflow" >"$scratch/said" 2>&1; then
    echo "check-workflows: $workflow: valid"
  else
    echo "check-workflows: FAIL: $workflow is not a valid workflow:" >&2
    cat "$scratch/said" >&2
    fail=1
  fi
  # The broken copy keeps the name's ending: the validator takes a file named
  # action.yml for an action, anything else for a workflow.
  broken="$scratch/broken-$(basename "$workflow")"
  sed 's/^\( *\)runs-on:/\1run-on:/' "$workflow" >"$broken"
  if cmp -s "$workflow" "$broken"; then
    echo "check-workflows: FAIL: $workflow has no runs-on to break" >&2
    fail=1
  elif "$validator" "$broken" >"$scratch/said" 2>&1; then
    echo "check-workflows: FAIL: a copy of $workflow with runs-on misspelt passed the validator" >&2
    fail=1
  else
    echo "check-workflows: a copy of $workflow with runs-on misspelt: refused, as it must be ($(grep -c '"code"' "$scratch/said") findings)"
  fi
done
exit "$fail"
