#!/usr/bin/env bash
# Alternates two builds' fan-out harnesses in one run, so that both see the
# same machine, and compares their medians.
#
#   ab_fanout.sh OLD_HARNESS NEW_HARNESS [ROUNDS] [CLIENTS] [RUNS]
#
# OLD_HARNESS and NEW_HARNESS are the paths of two service_fanout_server (or
# fanout_server) programs; ROUNDS (default 5) rounds run each once, old first
# in odd rounds and new first in even ones; each run is the load driver with
# CLIENTS (10000) clients and RUNS (9) sends. The driver is the one beside
# NEW_HARNESS's build (bench/client_fanout/fanout_clients) unless FANOUT_CLIENTS
# names another; REPORTS=N adds N report runs to each (service harness only).
# SERVER_CPUS and DRIVER_CPUS (taskset lists, e.g. 0-5 and 6-7) keep the two
# on cores of their own: sharing all cores, a server that hands its writes
# out faster also takes the driver's cores sooner, and the figure then
# measures that contest as well.
# Prints each run's figures per round, then the median over the rounds of
# each figure for both builds, and in how many rounds the new fan-out median
# was not above the old.
set -euo pipefail
if (($# < 2)); then
  sed -n '2,20p' "$0" >&2
  exit 2
fi
old=$1 new=$2 rounds=${3:-5} clients=${4:-10000} runs=${5:-9}
driver=${FANOUT_CLIENTS:-$(dirname "$new")/../client_fanout/fanout_clients}
reports=${REPORTS:-0}
results=$(mktemp)
pins=$(mktemp -d)
trap 'rm -rf "$results" "$pins"' EXIT

# The harness as the driver starts it: through taskset when SERVER_CPUS is set.
pinned_harness() {
  [[ -z ${SERVER_CPUS:-} ]] && { echo "$1"; return; }
  local wrapper
  wrapper=$pins/$2
  printf '#!/usr/bin/env bash\nexec taskset -c %q %q "$@"\n' "$SERVER_CPUS" "$(realpath "$1")" >"$wrapper"
  chmod +x "$wrapper"
  echo "$wrapper"
}
driver_prefix=()
[[ -n ${DRIVER_CPUS:-} ]] && driver_prefix=(taskset -c "$DRIVER_CPUS")
old=$(pinned_harness "$old" old)
new=$(pinned_harness "$new" new)

# One run: prints "fanout connect kb_per_connection reports" (reports "-" when none).
measure() {
  local out
  out=$("${driver_prefix[@]}" "$driver" --server "$1" --clients "$clients" --runs "$runs" --threads 4 --reports "$reports" 2>/dev/null)
  awk '
    /^clients:/ { for (i = 1; i <= NF; i++) if ($i == "in") connect = $(i + 1) }
    /per idle connection/ { for (i = 1; i <= NF; i++) if ($i == "KB" && $(i + 1) == "per") kb = $(i - 1) }
    /^fan-out median:/ { fanout = $3 }
    /^reports median:/ { rep = $3 }
    END { if (fanout == "") exit 1; printf "%s %s %s %s\n", fanout, connect, kb, (rep == "" ? "-" : rep) }
  ' <<<"$out"
}

for ((round = 1; round <= rounds; round++)); do
  order=(old new)
  ((round % 2 == 0)) && order=(new old)
  for which in "${order[@]}"; do
    harness=$old
    [[ $which == new ]] && harness=$new
    figures=$(measure "$harness") || { echo "round $round: $which failed" >&2; exit 1; }
    echo "$round $which $figures" >>"$results"
  done
  awk -v r="$round" '$1 == r { f[$2] = $3 } END {
    printf "round %d: fan-out median old %s ms, new %s ms\n", r, f["old"], f["new"] }' "$results"
done

median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
column_median() { awk -v w="$1" -v c="$2" '$2 == w { print $c }' "$results" | grep -v '^-$' | median; }
echo "median over $rounds rounds ($clients clients, $runs sends per run):"
for which in old new; do
  printf "  %s: fan-out %s ms, connect %s s, %s KB per idle connection, reports %s ms\n" "$which" \
    "$(column_median "$which" 3)" "$(column_median "$which" 4)" "$(column_median "$which" 5)" \
    "$(column_median "$which" 6)"
done
awk '{ f[$1 " " $2] = $3 } END {
  for (k in f) { split(k, p, " "); if (p[2] == "new") { n++; if (f[k] <= f[p[1] " old"]) ok++ } }
  printf "  new not above old in %d of %d rounds\n", ok, n }' "$results"
