# Shared by the sound benchmarks (sourced): the rounds in which ours and its peers run in turn, so
# that a machine loaded by others slows all alike, and the figures taken from them.

# in_turn ROUNDS OUT1 CMD1... -- OUT2 CMD2... [-- OUT3 CMD3...]: ROUNDS times, each command once in
# the order given, its output (one figure a run) appended to its own file (emptied first).
in_turn() {
  local rounds=$1 i g
  shift
  local -a args=("$@") starts=(0)
  for i in "${!args[@]}"; do
    [ "${args[$i]}" = "--" ] && starts+=($((i + 1)))
  done
  starts+=($((${#args[@]} + 1)))
  for ((g = 0; g + 1 < ${#starts[@]}; g++)); do : >"${args[${starts[$g]}]}"; done
  for _ in $(seq "$rounds"); do
    for ((g = 0; g + 1 < ${#starts[@]}; g++)); do
      local s=${starts[$g]} e=$((${starts[$((g + 1))]} - 1))
      "${args[@]:$((s + 1)):$((e - s - 1))}" 2>/dev/null >>"${args[$s]}"
    done
  done
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { sort -g | head -1; }
# The wall time of a command in ms (its output dropped).
ptime() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  e=$(date +%s.%N)
  echo "($e - $s) * 1000" | bc -l
}
