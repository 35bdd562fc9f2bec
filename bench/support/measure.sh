# shellcheck shell=bash disable=SC2034,SC2154
# (Sourced: what it sets is used by, and $figures set by, the script that sources it.)
# Sourced by the benchmarks' run scripts: the cores they pin to, the figures of each round
# and their median and range, and the lines that print a form beside its reference, its
# floor and its target.
#
# QUORAPP_BENCH_CORES="DRIVER,HOST" names the two cores the driver and the program measured
# run on (by default the machine's last two, away from cores 0 and 1, where timing runs of
# the CI tend to be pinned); QUORAPP_BENCH_ROUNDS the rounds (5 by default).

bench_cores() {
  local n
  n=$(nproc)
  if [ -n "${QUORAPP_BENCH_CORES:-}" ]; then
    echo "$QUORAPP_BENCH_CORES"
  elif [ "$n" -ge 4 ]; then
    echo "$((n - 2)),$((n - 1))"
  else
    echo "0,$((n - 1))"
  fi
}
IFS=, read -r driver_core host_core <<<"$(bench_cores)"
if [ -z "$driver_core" ] || [ -z "$host_core" ]; then
  echo "run: QUORAPP_BENCH_CORES must name two cores, DRIVER,HOST" >&2
  exit 2
fi
rounds=${QUORAPP_BENCH_ROUNDS:-5}
# Pinned the realistic way, driver and host on distinct cores, or both on the driver's.
pin_driver=(taskset -c "$driver_core")
pin_host=("$(command -v taskset)" -c "$host_core")
pin_same=("$(command -v taskset)" -c "$driver_core")

# One figure of one round: record NAME VALUE. Figures go to $figures, which the caller sets.
record() { echo "$1 $2" >>"$figures"; }

# "median min max" of every figure recorded under NAME.
stat() {
  awk -v k="$1" '$1 == k { print $2 }' "$figures" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) { print "0 0 0"; exit }
          m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}

# Records, for this round, a rate (calls per second) from CALLS calls in SECONDS.
record_rate() { record "$1" "$(awk -v n="$2" -v s="$3" 'BEGIN { if (s <= 0) s = 1e-6; printf "%.3f", n / s }')"; }

# Records the paired figures of this round for form FORM against reference REF and floor
# FLOOR (their rates recorded this round): FORM/REF, FORM/FLOOR and the µs a call FORM
# spends beyond FLOOR; with PAGES callers at once, a call of one caller's.
record_pairs() {
  local form=$1 ref=$2 floor=$3 pages=${4:-1} f r l
  f=$(awk -v k="$form" '$1 == k { v = $2 } END { print v }' "$figures")
  r=$(awk -v k="$ref" '$1 == k { v = $2 } END { print v }' "$figures")
  record "$form/$ref" "$(awk -v a="$f" -v b="$r" 'BEGIN { printf "%.4f", a / b }')"
  if [ -n "$floor" ]; then
    l=$(awk -v k="$floor" '$1 == k { v = $2 } END { print v }' "$figures")
    record "$form/$floor" "$(awk -v a="$f" -v b="$l" 'BEGIN { printf "%.4f", a / b }')"
    record "$form-$floor-us" "$(awk -v a="$f" -v b="$l" -v n="$pages" 'BEGIN { printf "%.2f", n * (1e6 / a - 1e6 / b) }')"
  fi
}

# "met" or "MISSED": whether VALUE is at least (at_least) or at most (at_most) TARGET.
verdict() { awk -v v="$2" -v t="$3" -v how="$1" 'BEGIN { ok = how == "at_least" ? v >= t : v <= t; print ok ? "met" : "MISSED" }'; }

# One form beside its reference and its floor, medians with [min–max] over the rounds:
#   report LABEL FORM REF REF_LABEL RATIO_TARGET [FLOOR FLOOR_LABEL US_TARGET]
report() {
  local label=$1 form=$2 ref=$3 ref_label=$4 ratio_target=$5 floor=${6:-} floor_label=${7:-} us_target=${8:-}
  local rate ref_rate ratio
  read -r rate _ <<<"$(stat "$form")"
  read -r ref_rate _ <<<"$(stat "$ref")"
  ratio=$(stat "$form/$ref")
  awk -v l="$label" -v r="$rate" -v rr="$ref_rate" -v rl="$ref_label" -v q="$ratio" -v t="$ratio_target" \
    -v v="$(verdict at_least "${ratio%% *}" "$ratio_target")" 'BEGIN { split(q, x, " ");
    printf "%s\n  %9.1f calls/s; %s %.1f/s; ratio %.3f [%.3f-%.3f] (target >= %.2f: %s)\n",
      l, r, rl, rr, x[1], x[2], x[3], t, v }'
  [ -n "$floor" ] || return 0
  local floor_rate to_floor us
  read -r floor_rate _ <<<"$(stat "$floor")"
  to_floor=$(stat "$form/$floor")
  us=$(stat "$form-$floor-us")
  awk -v fl="$floor_label" -v f="$floor_rate" -v q="$to_floor" -v u="$us" -v t="$us_target" \
    -v v="$(verdict at_most "${us%% *}" "$us_target")" 'BEGIN { split(q, x, " "); split(u, y, " ");
    printf "  floor (%s) %.1f calls/s; ratio to floor %.3f [%.3f-%.3f]; beyond the floor %.1f us/call [%.1f-%.1f] (target <= %g: %s)\n",
      fl, f, x[1], x[2], x[3], y[1], y[2], y[3], t, v }'
}
