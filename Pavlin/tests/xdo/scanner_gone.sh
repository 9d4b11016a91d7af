# The run command with its emulated scanner stopped before the first scan: Ctrl+N loads the driver, whose Open
# cannot reach the scanner; the box that says so is noted in $TREE/open-box.txt (its title) and answered, then
# Ctrl+W; the run's status is this script's.
#   scanner_gone.sh TREE RUN
TREE=$1
RUN=$2
. "$(dirname "$0")/lib.sh"
start_run 60 "$RUN" --tree "$TREE/bin" --base-port 0 --registry "$TREE/registry"
emulator=$(pgrep -P "$RUN_PID" -x scu-emulator)
kill -TERM "$emulator"
while kill -0 "$emulator" 2>/dev/null; do sleep 0.05; done
keys "$MAIN" ctrl+n
box=$(window '^(打开扫描仪|加载扫描仪驱动|扫描参数)')
xdotool getwindowname "$box" >"$TREE/open-box.txt"
keys "$box" Return
gone '^(打开扫描仪|加载扫描仪驱动)'
keys "$MAIN" ctrl+w
wait "$RUN_PID"
