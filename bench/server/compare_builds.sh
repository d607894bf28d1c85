#!/usr/bin/env bash
# Runs bench_server.sh for two builds of the file server taking turns (A, B, A, B, ...), so that
# load from elsewhere on the machine hits both alike; each run prints its own figures beside
# nginx's, measured in the same run, and its ratios.
# Usage: compare_builds.sh <qv_bench_file_server A> <qv_bench_file_server B> [turns] [seconds]
set -euo pipefail
first=$1
second=$2
turns=${3:-2}
seconds=${4:-10}
here=$(cd "$(dirname "$0")" && pwd)
for turn in $(seq "$turns"); do
    for build in "$first" "$second"; do
        echo "=== turn $turn: $build"
        "$here/bench_server.sh" "$build" "$seconds" 32 1
    done
done
