# The run command as a user meets it, on a runnable tree built already: the main window at 900 x 500; Ctrl+N, the
# colour list set to grey (a click on it, Up, Return, and the box that confirms it), a scan, the page saved to the
# first output; then Ctrl+N again and a scan at what the dialog shows, saved to the second (see scan_and_save in
# lib.sh: $TREE/screenshot.png shows the second page fitted to the window); Ctrl+W. The emulated scanner keeps each
# page in $TREE/page-dump; the run's status is this script's.
#   settings_kept.sh TREE RUN OUTPUT1 OUTPUT2
TREE=$1
RUN=$2
. "$(dirname "$0")/lib.sh"
start_run 60 "$RUN" --tree "$TREE/bin" --base-port 0 --page-dump "$TREE/page-dump" --registry "$TREE/registry"
xdotool windowsize --sync "$MAIN" 900 500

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
DIALOG_SETUP=grey scan_and_save "$3"
DIALOG_SETUP="" scan_and_save "$4"
keys "$MAIN" ctrl+w
wait "$RUN_PID"
