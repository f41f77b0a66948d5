#!/usr/bin/env bash
# The README's benchmark command, taken from the README and run as written
# in a view of the source tree whose own build folder is a fresh one: its
# configuring must be accepted, and the target its build step builds must
# take in every benchmark bench/CMakeLists.txt declares. The build step
# itself is not run (a whole optimised build): the test command's own build
# compiles every benchmark.
#   ReadmeBench.sh README SOURCE_DIR
set -uo pipefail
readme=$1
source=$(cd "$2" && pwd)
command=$(grep -o 'Benchmarks: `[^`]*`' "$readme" | sed 's/^Benchmarks: `//; s/`$//')
fail() { echo "FAIL: $1"; exit 1; }
[ -n "$command" ] || fail "the README shows no benchmark command"
configure=${command%% && *}
build=${command#* && }
[ "$configure" != "$command" ] || fail "the benchmark command is not a configure step and a build step: $command"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/repository"
for entry in "$source"/* "$source"/.[!.]*; do
  [ -e "$entry" ] && [ "$(basename "$entry")" != build ] && ln -s "$entry" "$work/repository/"
done
cd "$work/repository" || fail "no view of the source tree"
out=$(bash -c "$configure" 2>&1) || { echo "$out"; fail "the configure step failed: $configure"; }
read -r -a words <<<"$build"
folder="" target=""
for ((i = 0; i + 1 < ${#words[@]}; i++)); do
  [ "${words[i]}" = --build ] && folder=${words[i + 1]}
  [ "${words[i]}" = --target ] && target=${words[i + 1]}
done
[ -n "$folder" ] && [ -n "$target" ] || fail "the build step names no build folder and target: $build"
plan=$(ninja -C "$folder" -t commands "$target" 2>&1) || { echo "$plan"; fail "the build step's target is unknown: $build"; }
benches=$(grep -o 'zelta_add_bench([a-z0-9_]*' "$source/bench/CMakeLists.txt" | sed 's/zelta_add_bench(//' | grep -v '^name$')
[ -n "$benches" ] || fail "no benchmark found in bench/CMakeLists.txt"
for bench in $benches; do
  grep -q -- "-o bench/$bench " <<<"$plan" || fail "the build step does not build $bench"
done
echo "the README's benchmark command configures and builds $(wc -w <<<"$benches") benchmarks"
