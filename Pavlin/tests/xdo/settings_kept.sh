# The run command as a user meets it, on a runnable tree built already: the main window at 900 x 500; Ctrl+N, the
# colour list set to grey (a click on it, Up, Return, and the box that confirms it), a scan, the page saved to the
# first output; then Ctrl+N again and a scan at what the dialog shows, a screenshot of the window with that page
# fitted in $TREE/screenshot.png, the page saved to the second output; Ctrl+W. The emulated scanner keeps each page
# in $TREE/page-dump; the run's status is this script's.
#   settings_kept.sh TREE RUN OUTPUT1 OUTPUT2
TREE=$1
RUN=$2
. "$(dirname "$0")/lib.sh"
start_run 60 "$RUN" --tree "$TREE/bin" --base-port 0 --page-dump "$TREE/page-dump" --registry "$TREE/registry"
xdotool windowsize --sync "$MAIN" 900 500

# One scan run: Ctrl+N, what SETUP does in the dialog, Return (the scan), the box, Escape; the window as it shows
# the page in SCREENSHOT (when given), the page saved.
scan_run() {
  local setup=$1 output=$2 screenshot=${3:-} dialog box save
  keys "$MAIN" ctrl+n
  dialog=$(window '^扫描参数')
  $setup "$dialog"
  keys "$dialog" Return
  box=$(window '^扫描( — Ulvane)?$' "$MAIN")
  keys "$box" Return
  gone '^扫描( — Ulvane)?$' "$MAIN"
  keys "$dialog" Escape
  gone '^扫描参数'
  gone '^扫描进度'
  if [ -n "$screenshot" ]; then
    # The windows that were over it gone, the main window has repainted.
    sleep 0.5
    import -window "$MAIN" "$screenshot"
  fi
  keys "$MAIN" ctrl+s
  save=$(window '^Save File As')
  typed "$save" "$output"
  accept "$save" '^Save File As'
}
grey() {
  local box
  # The colour list lies at 100, 110 in the dialog (100 x 23): its popup takes Up and Return.
  focus "$1"
  xdotool mousemove --window "$1" 150 121 click 1
  sleep 0.5
  xdotool key Up Return
  box=$(window '^色彩模式')
  keys "$box" Return
  gone '^色彩模式'
}
as_shown() {
  :
}
scan_run grey "$3"
scan_run as_shown "$4" "$TREE/screenshot.png"
keys "$MAIN" ctrl+w
wait "$RUN_PID"
