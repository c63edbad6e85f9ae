#!/usr/bin/env bash
# Ctrl+C reaches the Windows plugin through the system's console handler: plugin-host.exe runs
# malware-detection-plugin.exe under Wine in the host's process group (a process started in a
# group of its own ignores Ctrl+C), the plugin goes to stand-by, then its Wine process gets
# SIGINT, which Wine delivers as CTRL_C_EVENT. The plugin must stop cleanly (status 0)
# after each worker has logged its stop.
# Usage: console_interrupt_test.sh WINE_RUN PLUGIN_HOST_EXE PLUGIN_EXE EXAMPLE_CONFIG
set -euo pipefail
wine_run=$1 host=$2 plugin=$3 example_config=$4

work=$(mktemp -d)
host_pid=
cleanup() {
    [ -n "$host_pid" ] && kill -KILL "$host_pid" 2>/dev/null || true
    pkill -KILL -f "$plugin $work/" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$example_config" "$work/plugin-config.json"
: >"$work/malware-events.txt"  # no events: the detector goes to stand-by at once

cd "$work"
"$wine_run" "$host" --share-interrupts --plugin "$plugin" --config "$work/plugin-config.json" >"$work/out.txt" 2>&1 &
host_pid=$!

# Waits up to a minute for a line of the host's output; fails with the output so far.
wait_for() {
    for _ in $(seq 600); do
        grep -q -- "$1" "$work/out.txt" && return 0
        kill -0 "$host_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -q -- "$1" "$work/out.txt" && return 0
    echo "no \"$1\" in the host's output:"
    cat "$work/out.txt"
    exit 1
}

wait_for "there are no events, stand by mode"
# The plugin's Wine process carries its Unix path and arguments on its command line.
plugin_pid=$(pgrep -f "$plugin $work/plugin-config.json")
kill -INT "$plugin_pid"
wait_for "plugin exited with status"
wait "$host_pid" || true
host_pid=

status=0
for line in "Malware detector: received done signal" "Malware reporter: received done signal" \
    "Plugin server: received done signal" "0 events received; plugin exited with status 0"; do
    if ! grep -q -- "$line" "$work/out.txt"; then
        echo "missing: $line"
        status=1
    fi
done
[ "$status" -eq 0 ] || cat "$work/out.txt"
exit "$status"
