#!/usr/bin/env bash
# Measures the web server core on loopback: a static reply under 50 keep-alive connections
# (wrk), then 1,100 idle connections held and each still answered.
# Usage: bench/webcore/run-wrk.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
server_bin=$build/bench/webcore/webcore_server
idle_bin=$build/bench/webcore/webcore_idle_clients
ulimit -n 8192

start_server() {
    out=$(mktemp)
    "$server_bin" 0 $((seconds * 3 + 60)) >"$out" 2>/tmp/webcore_server.err &
    server_pid=$!
    for _ in $(seq 50); do
        port=$(head -n1 "$out" || true)
        [ -n "$port" ] && break
        sleep 0.1
    done
    rm -f "$out"
    [ -n "$port" ] || { echo "server did not start"; exit 1; }
}

stop_server() {
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    cat /tmp/webcore_server.err
}

start_server
echo "== static reply, 50 keep-alive connections, ${seconds}s =="
wrk -t2 -c50 -d"${seconds}s" --latency "http://127.0.0.1:$port/"
stop_server

start_server
echo "== 1100 idle connections =="
"$idle_bin" "$port" 1100 5
kill -0 "$server_pid" && echo "server still running"
stop_server
