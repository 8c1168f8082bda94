#!/usr/bin/env bash
# Builds the libFuzzer target for the RTF reader with clang and the address and
# undefined-behaviour sanitizers. Not part of the CMake build; run by hand:
#
#   fuzz/build.sh
#   mkdir -p fuzz/work && cp fuzz/corpus/* fuzz/work/
#   fuzz/out/rtf_reader_fuzz fuzz/work -dict=fuzz/rtf.dict -max_len=16384 -max_total_time=600
#
# A crash leaves crash-* files in the current folder: add each one as a row of
# the hostile-input table in tests/document/tst_rtf.cpp.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
out=${OUT:-$here/out}
CXX=${CXX:-clang++}
mkdir -p "$out"

read -r -a qt <<<"$(pkg-config --cflags --libs Qt6Gui)"
"$CXX" -std=c++17 -g -O1 -fPIC \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" \
    "$here/rtf_reader_fuzz.cpp" \
    "$root/src/document/RtfTokenizer.cpp" \
    "$root/src/document/RtfCodePages.cpp" \
    "$root/src/document/RtfReader.cpp" \
    "$root/src/document/RtfWriter.cpp" \
    "${qt[@]}" -o "$out/rtf_reader_fuzz"
echo "built $out/rtf_reader_fuzz"
