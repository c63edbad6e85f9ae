#!/usr/bin/env bash
# Ctrl+C reaches the Windows plugin through the system's console handler: plugin-host.exe runs
# malware-detection-plugin.exe under Wine in the host's process group (a process started in a
# group of its own ignores Ctrl+C), then the plugin's Wine process gets SIGINT, which Wine
# delivers as CTRL_C_EVENT.
#   once:         the plugin stands by; one interrupt stops it cleanly (status 0) after each
#                 worker has logged its stop.
#   during-stop:  the agent never answers the second event, so the reporter holds the stop
#                 until the shutdown time-out; a second interrupt during the stop is absorbed
#                 and the process ends by the time-out (status 1 and its failure line), not by
#                 the interrupt.
# Usage: console_interrupt_test.sh once|during-stop WINE_RUN PLUGIN_HOST_EXE PLUGIN_EXE EXAMPLE_CONFIG
set -euo pipefail
scenario=$1 wine_run=$2 host=$3 plugin=$4 example_config=$5

work=$(mktemp -d)
host_pid=
cleanup() {
    [ -n "$host_pid" ] && kill -KILL "$host_pid" 2>/dev/null || true
    pkill -KILL -f "$plugin $work/" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to a minute for a line of the host's output; fails with the output so far. Polled:
# a shell has no event for a line landing in a file without tools the image lacks.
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

# Fails with the host's output unless every line given is in it.
expect_lines() {
    local status=0
    for line in "$@"; do
        if ! grep -q -- "$line" "$work/out.txt"; then
            echo "missing: $line"
            status=1
        fi
    done
    [ "$status" -eq 0 ] || cat "$work/out.txt"
    return "$status"
}

interrupt_plugin() {
    # The plugin's Wine process carries its Unix path and arguments on its command line.
    kill -INT "$(pgrep -f "$plugin $work/plugin-config.json")"
}

host_args=(--share-interrupts --plugin "$plugin" --config "$work/plugin-config.json")
case "$scenario" in
once)
    cp "$example_config" "$work/plugin-config.json"
    : >"$work/malware-events.txt" # no events: the detector goes to stand-by at once
    ;;
during-stop)
    sed -e 's/"shutdownTimeout": "[^"]*"/"shutdownTimeout": "5s"/' \
        -e 's/"eventsDelay": "[^"]*"/"eventsDelay": "10ms"/' \
        "$example_config" >"$work/plugin-config.json"
    printf 'first\nsecond\n' >"$work/malware-events.txt"
    host_args+=(--hold-after 1)
    ;;
*)
    echo "unknown scenario: $scenario"
    exit 2
    ;;
esac

cd "$work"
"$wine_run" "$host" "${host_args[@]}" >"$work/out.txt" 2>&1 &
host_pid=$!

case "$scenario" in
once)
    wait_for "there are no events, stand by mode"
    interrupt_plugin
    wait_for "plugin exited with status"
    expect_lines "Malware detector: received done signal" "Malware reporter: received done signal" \
        "Plugin server: received done signal" "0 events received; plugin exited with status 0"
    ;;
during-stop)
    wait_for "event 2 | held: no answer"
    interrupt_plugin
    wait_for "Plugin server: received done signal"
    interrupt_plugin
    wait_for "plugin exited with status"
    expect_lines "force quit after shutdoun timeout: 5s" "2 events received; plugin exited with status 1"
    ;;
esac
