#!/bin/sh
# Runs the load benchmark on every generated file and prints one Markdown
# table (see bench/README.md). Usage, from the repository's root after a build:
#
#   bench/run_benchmarks.sh [FOLDER] [--small]
#
# FOLDER (default /tmp/quendal-bench) receives the generated files once.
set -eu
dir=${1:-/tmp/quendal-bench}
small=${2:-}
bin=${QUENDAL_BENCH_BIN:-build/bench}
if [ ! -f "$dir/rich-10MB.rtf" ]; then
    QT_QPA_PLATFORM=offscreen "$bin/make_bench_files" "$dir" $small >/dev/null
fi
export QT_QPA_PLATFORM=offscreen
"$bin/bench_load" --header
run() { "$bin/bench_load" "$dir/$1" ${2:-} --floors 2>/dev/null || echo "| $1 | ${2:-} | failed |"; }
run lines-10MB.txt
run lines-100MB.txt
run cyrillic-1251-10MB.txt
run cyrillic-utf8-10MB.txt
run short-lines-3M.txt
run empty-lines-3M.txt
for f in line-hex-1MB.txt line-a-1MB.txt line-words-1MB.txt line-hex-10MB.txt line-a-10MB.txt line-words-10MB.txt; do
    run $f
    run $f --nowrap
done
run line-a-5MiB.txt
run lines-100KB-100MB.txt
run rich-10MB.rtf
