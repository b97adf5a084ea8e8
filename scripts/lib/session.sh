# The shell pieces that scripts/demo and scripts/call share, sourced by them: the processes they
# start and stop, bounded waits, the local conference service, shaped links to it (link.sh), a sound
# server whose microphone plays a tone, an X server, and the sample application's windows driven as a
# user without a mouse would.
#
# The sourcing script sets `out` (its files' directory) and `step` (what it is doing) and may add
# files to `tails`, whose last lines a failure prints.

step="start"
out=""
tails=()
pids=()
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The step that failed and the tail of what tells why.
fail() {
  echo "$(basename "$0"): failed at step: $step${1:+ ($*)}" >&2
  local f
  for f in "${tails[@]}"; do
    if [ -n "$f" ] && [ -s "$f" ]; then
      echo "--- last lines of $f" >&2
      tail -n 25 "$f" >&2
    fi
  done
  exit 1
}
# stop_after [PID]: the programs started after the one of the PID (every one when none is named),
# newest first, each ended before the next is signalled: a member leaves while the service and its
# link still answer, instead of waiting out its leave's time limits against a service already gone.
stop_after() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [ "${pids[i]}" != "${1:-}" ] || break
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
    unset 'pids[i]'
  done
  pids=("${pids[@]}")
}
stop_all() {
  stop_after
}
trap stop_all EXIT
# Takes an ended process off the list, so that its number, free again, is not signalled.
forget() {
  local i kept=()
  for i in "${pids[@]}"; do
    [ "$i" = "$1" ] || kept+=("$i")
  done
  pids=("${kept[@]}")
}

# Whether any of the files, a program's error output, holds a sanitizer's report (an error of
# AddressSanitizer or LeakSanitizer, a ThreadSanitizer warning, an undefined behaviour); each report
# found is printed. A program's exit status does not tell: one stopped by a signal is not asked.
sanitizer_reports() {
  local f found=1
  local pattern='^==[0-9]+==ERROR: [A-Za-z]+Sanitizer|^WARNING: ThreadSanitizer|^SUMMARY: [A-Za-z]+Sanitizer|: runtime error: '
  for f in "$@"; do
    if [ -f "$f" ] && grep -qE "$pattern" "$f"; then
      echo "--- a sanitizer report in $f" >&2
      grep -m1 -A60 -E "$pattern" "$f" >&2
      found=0
    fi
  done
  return $found
}

# Fails the script, each report shown, when any of the files, the error output of the programs it
# started, holds a sanitizer's report.
fail_on_sanitizer_reports() {
  step="look for sanitizer reports"
  ! sanitizer_reports "$@" || fail "a program reported a fault"
}

# judge_end NAME ERRORS STATUS: how a program of the session ended, with the exit status its wait gave:
# fails the script, naming it, when it did not exit 0 (a sanitizer that found a leak at the exit says
# so too), was ended by a signal or its error output holds a sanitizer's report.
judge_end() {
  local name=$1 errors=$2 status=$3
  if [ "$status" != 0 ]; then
    sanitizer_reports "$errors" || true
    # The shell tells a program ended by signal N as 128 + N.
    if [ "$status" -gt 128 ]; then
      fail "$name was ended by signal $((status - 128)) ($(kill -l "$status"))"
    fi
    fail "$name exited with $status"
  fi
  ! sanitizer_reports "$errors" || fail "$name reported a fault"
}

# end_member PID NAME ERRORS: ends a program of the session that leaves cleanly on SIGTERM (a bot, the
# service), takes it off the list and judges its end (judge_end; the SIGTERM is a fault too: such a
# program leaves on it).
end_member() {
  local pid=$1 name=$2 errors=$3 status=0
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || status=$?
  forget "$pid"
  judge_end "$name" "$errors" "$status"
}

# end_bots NAME...: ends the session's bots of the names, in that order, as end_member does (start_bot's
# NAME_pid and $out/NAME.err; a name never started is passed over).
end_bots() {
  local name pid_var
  for name in "$@"; do
    pid_var=${name}_pid
    [ -n "${!pid_var:-}" ] || continue
    end_member "${!pid_var}" "$name" "$out/$name.err"
  done
}

# end_app NAME: closes the person's application (start_app's NAME_pid and NAME_log, its error output
# $out/NAME/app.err) as a window manager does, judges its end as end_member does, and fails unless its
# log tells the disconnection.
end_app() {
  local pid_var=${1}_pid log_var=${1}_log status=0
  step="close $1's application"
  close_window "${!pid_var}" || fail
  wait "${!pid_var}" 2>/dev/null || status=$?
  forget "${!pid_var}"
  judge_end "the application" "$out/$1/app.err" "$status"
  grep -q "^QuiloConnector App:  *Successfully disconnected" "${!log_var}" || fail "no disconnection in the log"
}

# end_service: ends the conference service (start_service's) as end_member does, once its members have
# left, after what was started after it (its links, the sound and X servers); it must have said
# "stopped".
end_service() {
  step="stop the service"
  stop_after "$service_pid"
  end_member "$service_pid" "the service" "$out/service.err"
  grep -q "^stopped" "$out/service.out" || fail "the service did not say \"stopped\""
}

# Waits until the file holds a line that starts with the text, or the limit passes.
wait_for_line() {
  local file=$1 text=$2 limit=$3 pid=${4:-}
  local end=$((SECONDS + limit))
  until [ -f "$file" ] && grep -q -- "^$text" "$file"; do
    [ $SECONDS -lt "$end" ] || return 1
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.2
  done
}

# The figures a script is held to (scripts/lib/figures.py): each command prints its figures and exits 1
# when they fall short.
figures() {
  python3 "$lib/figures.py" "$@"
}

# Starts the conference service in a network namespace of its own, with the users named (a comma
# list) and any further options of the service; sets service_pid, ca, ns, xmpp, component and inside
# (the command prefix that enters the namespace). Exits 77 where the service says it cannot run.
start_service() {
  local users=$1
  shift
  step="start the conference service in a network namespace of its own"
  "$launcher" --isolated --users "$users" "$@" >"$out/service.out" 2>"$out/service.err" &
  pids+=($!)
  service_pid=$!
  tails+=("$out/service.out" "$out/service.err")
  if ! wait_for_line "$out/service.out" "ready" "$ready_limit" "$service_pid"; then
    if grep -q "^skipped: " "$out/service.out"; then
      wait "$service_pid" || true
      pids=()
      cat "$out/service.out"
      exit 77
    fi
    fail "no \"ready\" within $ready_limit s"
  fi
  ca=$(service_value SSL_CERT_FILE =)
  ns=$(service_value namespace " ")
  xmpp=$(service_value xmpp " ")
  component=$(service_value component " ")
  [ -n "$ca" ] && [ -n "$ns" ] && [ -n "$xmpp" ] && [ -n "$component" ] || fail "the service did not print what a client needs"
  inside=(nsenter "--net=$ns")
}
# The rest of the service's line that starts with the key and a separator.
service_value() {
  sed -n "s/^$1$2//p" "$out/service.out" | head -n 1
}
# A user's token and login as the service printed them.
user_token() {
  sed -n "s/^user $1 .* token //p" "$out/service.out"
}
user_login() {
  sed -n "s/^user $1 \([^ ]*\) token .*/\1/p" "$out/service.out"
}
# Asks the service for its live media counts and writes the legs' lines, untagged, to the file;
# fails when the answer does not come.
counts_request=0
live_counts() {
  counts_request=$((counts_request + 1))
  local tag="live $counts_request"
  kill -USR1 "$service_pid" 2>/dev/null || return 1
  wait_for_line "$out/service.out" "$tag end\$" 20 "$service_pid" || return 1
  sed -n "s/^$tag leg /leg /p" "$out/service.out" >"$1"
}

# A sound server of its own in the directory, whose default microphone plays a tone of the frequency:
# the application takes the default microphone, so what it sends is that tone. The application
# processes its microphone as a voice, whose noise suppression and discontinuous transmission take a
# steady tone for background noise; so the tone comes in syllable-like bursts (280 ms of every 500),
# whose pauses keep the noise estimate down while the tone stays the strongest frequency of every
# second. What is played into the sink "voice" is the microphone "tone" (a monitor is no microphone to
# the application). Sets pulse_env, the settings that reach the server (HOME, XDG_RUNTIME_DIR,
# PULSE_SERVER), as a command prefix for env.
start_tone_server() {
  local dir=$1 hz=$2
  step="start a sound server in $dir whose microphone plays $hz Hz"
  mkdir -p "$dir"
  printf '%s\n' "load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
    "load-module module-null-sink sink_name=voice rate=48000 channels=1" \
    "load-module module-remap-source master=voice.monitor source_name=tone" \
    "load-module module-null-sink sink_name=speaker" \
    "set-default-source tone" "set-default-sink speaker" >"$dir/tone.pa"
  pulse_env=(env HOME="$dir" XDG_RUNTIME_DIR="$dir" PULSE_SERVER="unix:$dir/native")
  "${pulse_env[@]}" pulseaudio -n -F "$dir/tone.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --use-pid-file=no --log-target=stderr --log-level=error 2>"$dir/pulse.err" &
  pids+=($!)
  local pulse_pid=$! end=$((SECONDS + 30))
  tails+=("$dir/pulse.err" "$dir/tone.err")
  until "${pulse_env[@]}" pactl info >/dev/null 2>&1; do
    [ $SECONDS -lt "$end" ] && kill -0 "$pulse_pid" 2>/dev/null || fail "the sound server did not start"
    sleep 0.2
  done
  # An hour of bursts, played in real time.
  sox -q -n -r 48000 -c 1 -b 16 -t raw - synth 0.28 sine "$hz" vol 0.5 fade t 0.02 0.28 0.02 pad 0 0.22 repeat 7199 |
    "${pulse_env[@]}" pacat --playback --raw --rate=48000 --channels=1 --format=s16le -d voice 2>"$dir/tone.err" &
  pids+=($!)
}

# The X server: the caller's DISPLAY, else an Xvfb of the size given (1280x1024 unless named); sets
# display.
start_x_server() {
  local size=${1:-1280x1024}
  if [ -n "${DISPLAY:-}" ]; then
    display=$DISPLAY
    return
  fi
  step="start an X server"
  Xvfb -displayfd 1 -screen 0 "${size}x24" -nolisten tcp >"$out/xvfb.display" 2>"$out/xvfb.err" &
  pids+=($!)
  wait_for_line "$out/xvfb.display" "[0-9][0-9]*\$" 60 $! || fail "Xvfb printed no display number"
  display=:$(head -n 1 "$out/xvfb.display")
}

# The keys typed into the application window of the process (every application window when none is
# named), each after the menu it opens: python3 "$lib/window.py" keys DISPLAY PID KEY...
window_keys() {
  python3 "$lib/window.py" keys "$@"
}
# From the keyboard, as a user without a mouse would: F10 opens the bar's first menu, the shares menu
# is the fourth, and its first choosable item is "None", the monitors coming next.
share_first_monitor() {
  window_keys "$display" "${1:-0}" F10 Right Right Right Down Down Return
}
# As a window manager does: WM_DELETE_WINDOW to the application's main window (the one of the
# process, when named); the program ends itself.
close_window() {
  python3 "$lib/window.py" close "$display" "${1:-0}"
}

# The call's members: the sample application and the test bot (the scripts set app and bot to the
# programs), in the room named by its resource id.
room_resource=call
# Starts the application of the person (ann, bob) in $out/NAME, in the room $room_resource (a tenant
# token's rooms are named "<resource id>_<tenant>"), with a sound server of its own whose microphone
# plays the tone, where enter_NAME puts it (links_up); sets NAME_pid and NAME_log.
start_app() {
  local name=$1 hz=$2 display_name=$3 dir=$out/$1
  local token enter
  token=$(user_token "$name")
  enter="enter_$name[@]"
  [ -n "$token" ] || fail "no token for $name"
  start_tone_server "$dir/pulse" "$hz"
  step="start $display_name's application"
  # The engine's own log file goes beside the application's: the engine keeps it in the user's state
  # directory.
  mkdir -p "$dir/state"
  chmod 700 "$dir/state"
  (cd "$dir" && exec "${pulse_env[@]}" DISPLAY="$display" NO_AT_BRIDGE=1 TMPDIR="$dir" XDG_STATE_HOME="$dir/state" \
    SSL_CERT_FILE="$ca" \
    LSAN_OPTIONS="suppressions=$root/app/tests/window/gtk-lsan.supp:print_suppressions=0" \
    "${!enter}" "$app" -autoJoin 1 -token "$token" -resourceId "$room_resource" -displayName "$display_name" \
    >"$dir/app.out" 2>"$dir/app.err") &
  pids+=($!)
  printf -v "${name}_pid" %s $!
  printf -v "${name}_log" %s "$dir/QuiloConnectorAppLog.txt"
  step="wait for \"Connected.\" at $display_name's application"
  wait_for_line "$dir/QuiloConnectorAppLog.txt" "QuiloConnector App: Connected\\." "$connect_limit" $! || fail
}
# The engine's log of the person's application.
engine_log() {
  echo "$out/$1/state/quilo/QuiloClient.log"
}
# start_bot NAME DISPLAY TONE BOT-OPTION...: a bot in the room, where enter_NAME puts it, its output
# in $out/NAME.out, each line ending with the time it was printed; sets NAME_pid.
start_bot() {
  local name=$1 display_name=$2 tone=$3 enter="enter_$1[@]"
  shift 3
  step="start $display_name in the room"
  SSL_CERT_FILE="$ca" "${!enter}" "$bot" --xmpp "$xmpp" --name "$name" --display-name "$display_name" \
    --room "${room_resource}_t@$component" "$@" --tone "$tone" > >(exec python3 -u -c '
import sys, time
for line in sys.stdin:
    print(line.rstrip("\n"), "@%.3f" % time.monotonic(), flush=True)
' >"$out/$name.out") 2>"$out/$name.err" &
  pids+=($!)
  printf -v "${name}_pid" %s $!
  wait_for_line "$out/$name.out" "entered " "$connect_limit" $! || fail
}

. "$lib/link.sh"
