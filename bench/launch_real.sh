#!/bin/sh
# Starts the real executable with a file on the command line, on a private
# virtual display, and reports when its window first shows, when the window
# names the file (the load is done), when the process goes idle (no CPU used
# for one second) and its peak memory. Usage, after a build:
#
#   bench/launch_real.sh FILE [EXECUTABLE [ARGS...]]
#
# EXECUTABLE defaults to build/quendal; another editor may be given instead
# (its title must contain the file's name). Needs Xvfb and xdotool.
set -eu
file=$1
shift
if [ $# -gt 0 ]; then exe=$1; shift; else exe=build/quendal; fi
name=$(basename "$file")
display=:$((90 + $$ % 100))
Xvfb $display -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
pid=
trap 'kill $pid $xvfb 2>/dev/null || true' EXIT INT TERM
sleep 1
now() { date +%s.%N; }
ticks() { awk '{print $14 + $15}' /proc/$1/stat 2>/dev/null || echo 0; }
log=$(mktemp)
# A busy Xvfb now and then refuses a connection: such a launch is tried
# again, not counted.
for try in 1 2 3; do
    start=$(now)
    DISPLAY=$display "$exe" "$@" "$file" >"$log" 2>&1 &
    pid=$!
    shown= named= ended=
    while [ -z "$named" ]; do
        if [ -z "$shown" ] && DISPLAY=$display xdotool search --onlyvisible --pid $pid >/dev/null 2>&1; then
            shown=$(now)
        fi
        if DISPLAY=$display xdotool search --onlyvisible --name "$name" >/dev/null 2>&1; then
            named=$(now)
        fi
        kill -0 $pid 2>/dev/null || { ended=1; break; }
        sleep 0.02
    done
    [ -z "$ended" ] && break
    grep -q "could not connect to display" "$log" || { echo "the program ended:"; cat "$log"; exit 1; }
    sleep 1
done
[ -z "$ended" ] || { echo "no connection to the display"; exit 1; }
rm -f "$log"
[ -n "$shown" ] || shown=$named
# Idle: no CPU tick for one second.
last=$(ticks $pid); idleSince=$(now)
while :; do
    sleep 0.25
    t=$(ticks $pid)
    if [ "$t" != "$last" ]; then last=$t; idleSince=$(now); fi
    awk -v a="$idleSince" -v b="$(now)" 'BEGIN{exit !(b - a >= 1)}' && break
done
peak=$(awk '/VmHWM/{print int($2/1024)}' /proc/$pid/status)
cpu=$(ticks $pid)
kill $pid
awk -v s="$start" -v w="$shown" -v n="$named" -v i="$idleSince" -v p="$peak" -v f="$name" -v e="$(basename "$exe")" -v c="$cpu" -v hz="$(getconf CLK_TCK)" \
    'BEGIN{printf "| %s | %s | window %.2f s | file shown %.2f s | idle %.2f s | cpu %.2f s | peak %d MB |\n", f, e, w-s, n-s, i-s, c/hz, p}'
