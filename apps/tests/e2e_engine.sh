#!/usr/bin/env bash
# End to end: the board application with the engine and the test model in
# its own process, controlled by the host tool. Usage: e2e_engine.sh APP HOSTCTL
set -u
app=$1
hostctl=$2
export BOARD_RUN_DIR=$(mktemp -d)
fail=0
pid=
cleanup() { [ -n "$pid" ] && kill -INT "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$BOARD_RUN_DIR"; }
trap cleanup EXIT
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
h() { "$hostctl" --board e2e "$@"; }
value() { h get "$@" | sed 's/.* = //'; }
count() { h messages | grep -c " 1/$1 " || true; }

# A small board heap: the heap is filled with a pattern at start-up.
printf 'segment_arena_mb = 32\n' > "$BOARD_RUN_DIR/board.scn"
load() {
  "$app" --name e2e --scenario "$BOARD_RUN_DIR/board.scn" "$@" > "$BOARD_RUN_DIR/launcher.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do
    if h status 2>/dev/null | grep -q "application state 200"; then
      if [ "$(count 721)" = 1 ]; then return 0; fi
    fi
    sleep 0.05
  done
  echo "FAILED: the application did not come up"; cat "$BOARD_RUN_DIR/launcher.log"; exit 1
}
unload() {
  local r; r=$(h unload | head -1)
  check '[[ "$r" == OK* ]]' "unload answered: $r"
  wait "$pid"; pid=
}

# Stepped time: steps, STOP, RUN, PAUSE.
load --stepped
h step 1000 > /dev/null
check '[ "$(value currentTime)" = 1 ]' "currentTime after 1000 steps"
h stop > /dev/null
h step 2 > /dev/null
check '[ "$(count 702)" = 1 ]' "one STOP message"
check '[ "$(value tm_counts+20 u32)" = 1 ]' "MdlTerminate ran once"
h step 2 > /dev/null
check '[ "$(count 702)" = 1 ]' "still one STOP message"
h run > /dev/null
h step 1 > /dev/null
check 'h messages | grep -E " 1/(723|700) " | tail -2 | awk "{print \$3}" | tr "\n" " " | grep -q "1/723 1/700"' "723 then 700 on RUN"
h step 9 > /dev/null
check '[ "$(value currentTime)" = 0.01 ]' "the run restarts from time 0"
check '[ "$(value tm_X+8 f64)" != 1 ]' "states integrate again"
h pause > /dev/null
h step 5 > /dev/null
check '[ "$(count 701)" = 1 ]' "PAUSE posted"
check '[ "$(value currentTime)" = 0.01 ]' "no steps while paused"
# Bad host input gets an error and changes nothing.
h set simState abc > /dev/null 2>&1; check '[ $? = 2 ]' "a non-number is refused"
h set simState 99999999999 > /dev/null 2>&1; check '[ $? = 2 ]' "a value beyond 32 bits is refused"
h get no_such_symbol > /dev/null 2>&1; check '[ $? = 1 ]' "an unknown name is refused"
h get simState q64 > /dev/null 2>&1; check '[ $? = 1 ]' "an unknown type is refused"
h step 0 > /dev/null 2>&1; check '[ $? = 1 ]' "zero steps are refused"
h step -3 > /dev/null 2>&1; check '[ $? = 2 ]' "a negative step count is refused"
check '[ "$(value simState)" = 1 ]' "simState unchanged by refused writes"
# Stop time: a new run picks it up.
h set tm_config 0.005 f64 > /dev/null
h stop > /dev/null; h step 1 > /dev/null; h run > /dev/null
h step 10 > /dev/null
check '[ "$(count 703)" = 1 ]' "stop time posts 703"
check 'h status | grep -q "state             0  STOP"' "status shows STOP"
# Configuration fault at the next start: 501 and the exit path.
h set tm_config+32 1 i32 > /dev/null
h run > /dev/null
h step 1 > /dev/null 2>&1
for _ in $(seq 1 40); do h status | grep -q "application state 310" && break; sleep 0.05; done
check 'h messages | grep -q "1/501   SimStruct error: tm_gain: the gain must be a scalar."' "501 posted"
check 'h status | grep -q "application state 310"' "the application ended through the exit path"
unload

# Real time: a step of 1.5 ms overruns; the application keeps serving.
load
h step 1 > /dev/null 2>&1; check '[ $? = 1 ]' "no host steps in real time"
sleep 0.2
h set tm_config+16 0.0015 f64 > /dev/null
for _ in $(seq 1 100); do [ "$(count 502)" -ge 1 ] && break; sleep 0.05; done
check '[ "$(count 12)" -ge 1 ]' "overrun message 12"
check 'h messages | grep -q "1/502   Task Overrun: Occurred in task \"Timer Task 1\", execution step"' "overrun message 502"
sleep 0.2
check 'h status | grep -q "state             0  STOP"' "the overrun stopped the simulation"
check 'h status | grep -q "application state 200"' "the application still runs"
h set tm_config+16 0 f64 > /dev/null
h run > /dev/null
sleep 0.3
check 'h status | grep -q "state             2  RUN"' "a new run after the overrun"
unload

exit $fail
