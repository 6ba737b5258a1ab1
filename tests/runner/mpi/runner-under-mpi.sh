#!/usr/bin/env bash
# The runner under mpirun against the same runner as one process.
#   runner-under-mpi.sh MPIRUN RUNNER same RANKS JOBS SWEEP-OPTIONS...
#     every output of the sweep (table, series, pictures, final states) is
#     byte for byte the single process's
#   runner-under-mpi.sh MPIRUN RUNNER killed
#     a rank killed (SIGKILL) as it starts its third run: the first rank
#     names the lost runs, the table keeps every finished run, --resume
#     completes it to the single process's rows
#   runner-under-mpi.sh MPIRUN RUNNER first-killed
#     the first rank, which writes, killed (SIGKILL) as it starts its third
#     run: the table keeps the runs it had taken in, --resume completes it
#   runner-under-mpi.sh MPIRUN RUNNER first-stopped
#     SIGTERM to the first rank alone as it starts its third run: it stops
#     the others, whose runs in progress end at once, so none is lost;
#     status 143; --resume completes the table
#   runner-under-mpi.sh MPIRUN RUNNER clock-seed
#     without --seed every rank plans with the first rank's seed from the
#     clock: the replicates' seeds follow on from one another
#   runner-under-mpi.sh MPIRUN RUNNER refused OPTIONS...
#     a bad command line: one message, status 2
set -uo pipefail
mpirun=$1
runner=$2
mode=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

case $mode in
same)
  ranks=$1 jobs=$2
  shift 2
  mkdir "$work/one" "$work/job"
  outputs() { echo --table "$1/runs.$2" --csv "$1/series.csv" --png "$1/field.png" --state "$1/end.pbm"; }
  format=csv
  for option in "$@"; do [ "$option" = jsonl ] && format=jsonl; done
  # shellcheck disable=SC2046
  "$runner" "$@" $(outputs "$work/one" $format) > "$work/one.out" || fail "the single process failed"
  # shellcheck disable=SC2046
  "$mpirun" --oversubscribe -n "$ranks" "$runner" "$@" --jobs "$jobs" $(outputs "$work/job" $format) \
    > "$work/job.out" 2> "$work/job.err" || { cat "$work/job.err"; fail "the job failed"; }
  [ -s "$work/one/runs.$format" ] || fail "no table"
  files=$(cd "$work/one" && ls)
  [ "$files" = "$(cd "$work/job" && ls)" ] || fail "other files: $(cd "$work/job" && ls)"
  for file in $files; do
    cmp "$work/one/$file" "$work/job/$file" || fail "$file differs"
  done
  # The summary, but for the rates that depend on the machine.
  rates='s/ steps_per_s=[0-9.]*//'
  diff <(sed "$rates" "$work/one.out") <(sed "$rates" "$work/job.out") || fail "the summary differs"
  echo "same outputs: $(echo "$files" | wc -l) files"
  ;;
killed | first-killed | first-stopped)
  # One rank sends itself the signal as it starts a given run of its own
  # (the runner's test hook), while the others go on with theirs.
  if [ "$mode" = killed ]; then
    rank=2 hook="KILL 3"
  elif [ "$mode" = first-killed ]; then
    rank=0 hook="KILL 3"
  else
    rank=0 hook="TERM 3"
  fi
  sweep=(--seed 1 --cells 100 --agents 1000 --threshold 6,7 --runs 30)
  total=60
  "$runner" "${sweep[@]}" --table "$work/full.csv" > /dev/null || fail "the single process failed"
  # shellcheck disable=SC2016
  "$mpirun" --oversubscribe -n 4 bash -c \
    '[ "$OMPI_COMM_WORLD_RANK" = "$0" ] && export VSM_TEST_SIGNAL_AT_RUN="$1"; shift; exec "$@"' \
    "$rank" "$hook" "$runner" "${sweep[@]}" --jobs 1 --table "$work/runs.csv" > "$work/job.out" 2> "$work/job.err"
  status=$?
  cat "$work/job.err"
  [ -s "$work/runs.csv" ] || fail "no table after the stop"
  finished=$(grep -c -e ',finished,' -e ',capped,' "$work/runs.csv")
  [ "$finished" -lt "$total" ] || fail "the table holds all runs though the sweep was stopped"
  if [ "$mode" = killed ]; then
    [ "$status" -ne 0 ] || fail "a job that lost a rank ended with status 0"
    grep -Eq 'runs? lost with ranks that ended: [0-9]+ \(rank 2\)' "$work/job.err" || fail "no lost run named"
  elif [ "$mode" = first-killed ]; then
    [ "$status" -ne 0 ] || fail "a job whose first rank was killed ended with status 0"
    # Its own first run at least, and whatever the other ranks had sent in.
    [ "$finished" -ge 1 ] || fail "the table holds no run"
  else
    [ "$status" -eq 143 ] || fail "status $status, not 143"
    grep -q 'lost' "$work/job.err" && fail "runs lost though every rank lived"
    grep -q "stopped by SIGTERM: $finished of $total runs finished" "$work/job.err" || fail "no stop message"
  fi
  "$mpirun" --oversubscribe -n 3 "$runner" "${sweep[@]}" --jobs 1 --table "$work/runs.csv" --resume \
    > /dev/null || fail "the resumed job failed"
  diff <(grep -v '^#' "$work/full.csv" | sort) <(grep -v '^#' "$work/runs.csv" | sort) ||
    fail "the resumed table is not the full one"
  echo "resumed after $finished of $total finished"
  ;;
clock-seed)
  "$mpirun" --oversubscribe -n 4 "$runner" --cells 30 --agents 100 --runs 12 --jobs 1 --table "$work/runs.csv" \
    > /dev/null || fail "the job failed"
  column=$(grep -v '^#' "$work/runs.csv" | head -1 | tr , '\n' | grep -nx seed | cut -d: -f1)
  seeds=$(grep -v '^#' "$work/runs.csv" | tail -n +2 | cut -d, -f"$column" | sort -n)
  first=$(echo "$seeds" | head -1)
  [ "$seeds" = "$(seq "$first" $((first + 11)))" ] || fail "seeds from more than one clock: $(echo $seeds)"
  echo "seeds $first to $((first + 11))"
  ;;
refused)
  "$mpirun" --oversubscribe -n 4 "$runner" "$@" > "$work/out" 2> "$work/err"
  status=$?
  [ "$status" -eq 2 ] || fail "status $status, not 2"
  "$runner" "$@" 2> "$work/alone" && fail "accepted alone"
  message=$(head -1 "$work/alone")
  count=$(grep -cxF -e "$message" "$work/err")
  [ "$count" -eq 1 ] || fail "the message '$message' came $count times"
  [ ! -s "$work/out" ] || fail "standard output not empty"
  echo "refused once: $message"
  ;;
*) fail "unknown mode $mode" ;;
esac
