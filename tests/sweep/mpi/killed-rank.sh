#!/usr/bin/env bash
# A rank dies (SIGKILL) as it starts its third run: mpirun ends the job, and
# the first rank, on its SIGTERM, still reports everything that came back and
# names as lost the runs the dead rank held.
set -uo pipefail
mpirun=$1
driver=$2
report=$(mktemp)
trap 'rm -f "$report"' EXIT

"$mpirun" --oversubscribe -n 4 "$driver" --runs 60 --jobs 2 --kill-rank 2 --kill-at 3 --report "$report"
status=$?
cat "$report"
if [ "$status" -eq 0 ]; then echo "the job lost a rank and still ended with status 0"; exit 1; fi
grep -qx ok "$report" || { echo "the first rank's checks failed or it wrote no report"; exit 1; }
grep -Eq '; lost [0-9]+' "$report" || { echo "no run named as lost"; exit 1; }
