# Helpers of the xdotool scripts, which drive the real program under Xvfb (no window manager there, so a
# script gives each window the focus a window manager would before typing into it). Every wait is bounded.
#   start_pavlin ARGS...         runs the program in the background (stderr to $TREE/pavlin.err)
#   start_main ARGS...           the same, then waits for the main window: its id in $MAIN
#   start_run SECONDS CMD...     runs a run command (scripts/run) in the background ($RUN_PID, its output in
#                                $TREE/run.out and run.err) and waits, at most SECONDS, for the Pavlin it starts
#                                ($PAVLIN_PID) and its main window ($MAIN); a run still going when the script
#                                ends gets a TERM
#   scan_and_save OUTPUT...      in the main window: Ctrl+N, the function named by $DIALOG_SETUP on the dialog when
#                                it is set, Return (a scan at what the dialog shows), Return (the box), Escape (the
#                                dialog), a screenshot with the page shown in $TREE/screenshot.png, then for each
#                                output Ctrl+S and its typed path
#   window REGEX [EXCEPT]        the newest visible window of the program whose title matches (waits for it)
#   gone REGEX [EXCEPT]          waits until no such window is visible
#   keys WINDOW KEY...           focuses the window and presses the keys
#   typed WINDOW TEXT            focuses the window and types the text
#   accept WINDOW REGEX          presses Return in a file dialog until it has gone (a completer popup open over
#                                the typed path takes the first Return)
#   finish                       waits for the program to end; its status in $PAVLIN_STATUS
# A wait for a window or for the program's end gives up after $XDO_WAIT seconds (default 30; a scan through the
# real driver, which homes the emulated motors first, takes longer).
set -u
export LC_ALL=C.UTF-8
# Xvfb has no GPU and the widgets need no OpenGL; without GLX Qt loads no Mesa driver (which it would unload
# before a leak check could name it).
export QT_XCB_GL_INTEGRATION=none
XDO_TRIES=$((${XDO_WAIT:-30} * 20))

start_pavlin() {
  "$TREE/Pavlin" "$@" 2>"$TREE/pavlin.err" &
  PAVLIN_PID=$!
}

start_main() {
  start_pavlin "$@"
  MAIN=$(window '^Ulvane$')
}

start_run() {
  local seconds=$1 i
  shift
  "$@" >"$TREE/run.out" 2>"$TREE/run.err" &
  RUN_PID=$!
  trap 'kill -TERM "$RUN_PID" 2>/dev/null' EXIT
  PAVLIN_PID=""
  for i in $(seq $((seconds * 10))); do
    PAVLIN_PID=$(pgrep -P "$RUN_PID" -x Pavlin) && break
    kill -0 "$RUN_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$PAVLIN_PID" ]; then
    echo "xdo: the run shows no Pavlin" >&2
    kill "$RUN_PID" 2>/dev/null
    wait "$RUN_PID"
    exit 3
  fi
  MAIN=$(window '^Ulvane$')
}

scan_and_save() {
  local dialog box save output
  keys "$MAIN" ctrl+n
  # A driver that does not load or a scanner that does not open shows its box instead of the dialog.
  dialog=$(window '^(扫描参数|加载扫描仪驱动|打开扫描仪)')
  if xdotool getwindowname "$dialog" | grep -Eq '^(加载扫描仪驱动|打开扫描仪)'; then
    echo "xdo: the scanner driver did not open" >&2
    exit 4
  fi
  if [ -n "${DIALOG_SETUP:-}" ]; then
    "$DIALOG_SETUP" "$dialog"
  fi
  keys "$dialog" Return
  box=$(window '^扫描( — Ulvane)?$' "$MAIN")
  keys "$box" Return
  gone '^扫描( — Ulvane)?$' "$MAIN"
  keys "$dialog" Escape
  gone '^扫描参数'
  gone '^扫描进度'
  # Where the closed windows lay the main window paints itself again.
  sleep 0.5
  import -window "$MAIN" "$TREE/screenshot.png"
  for output in "$@"; do
    keys "$MAIN" ctrl+s
    save=$(window '^Save File As')
    typed "$save" "$output"
    accept "$save" '^Save File As'
  done
}

matching() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$PAVLIN_PID" 2>/dev/null | sort -nr); do
    [ "$w" = "${2:-}" ] && continue
    if xdotool getwindowname "$w" 2>/dev/null | grep -Eq "$1"; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

window() {
  local i
  for i in $(seq "$XDO_TRIES"); do
    matching "$@" && return 0
    sleep 0.05
  done
  echo "xdo: no window matching '$1'" >&2
  exit 3
}

gone() {
  local i
  for i in $(seq "$XDO_TRIES"); do
    matching "$@" >/dev/null || return 0
    sleep 0.05
  done
  echo "xdo: window matching '$1' stays" >&2
  exit 3
}

keys() {
  local w=$1
  shift
  focus "$w"
  xdotool key --clearmodifiers "$@"
}

typed() {
  focus "$1"
  xdotool type --delay 5 "$2"
}

accept() {
  local i j
  for i in $(seq 5); do
    keys "$1" Return
    for j in $(seq 40); do
      matching "$2" >/dev/null || return 0
      sleep 0.05
    done
  done
  echo "xdo: window matching '$2' stays" >&2
  exit 3
}

# windowfocus --sync would wait without end for a window that never takes the focus.
focus() {
  local i
  for i in $(seq 100); do
    xdotool windowfocus "$1" 2>/dev/null
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
    sleep 0.05
  done
  echo "xdo: window $1 does not take the focus" >&2
  exit 3
}

finish() {
  local i
  for i in $(seq "$XDO_TRIES"); do
    kill -0 "$PAVLIN_PID" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$PAVLIN_PID" 2>/dev/null; then
    echo "xdo: the program does not end" >&2
    kill "$PAVLIN_PID"
  fi
  wait "$PAVLIN_PID"
  PAVLIN_STATUS=$?
}
