#!/usr/bin/env bash
# scripts/example and scripts/test build with CMAKE_BUILD_PARALLEL_LEVEL jobs
# when it is set, and one a core when not. Each runs from a copy of the
# scripts, with stand-ins for scripts/setup, cmake and ctest that only note
# their arguments, so nothing is installed or built.
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/top/scripts" "$dir/bin"
cp "$top/scripts/example" "$top/scripts/test" "$dir/top/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$dir/top/scripts/setup"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$tool" >"$dir/bin/$tool"
done
chmod +x "$dir/top/scripts/setup" "$dir/bin/cmake" "$dir/bin/ctest"

failures=0
# jobs SCRIPT LEVEL EXPECTED: the -j the script's cmake --build gets with
# CMAKE_BUILD_PARALLEL_LEVEL=LEVEL (unset when empty).
jobs() {
  local script=$1 level=$2 expected=$3
  export CALLS="$dir/calls"
  : >"$CALLS"
  if [[ -n $level ]]; then
    CMAKE_BUILD_PARALLEL_LEVEL=$level PATH="$dir/bin:$PATH" "$dir/top/scripts/$script" >/dev/null 2>&1
  else
    (unset CMAKE_BUILD_PARALLEL_LEVEL; PATH="$dir/bin:$PATH" "$dir/top/scripts/$script" >/dev/null 2>&1)
  fi
  local got
  got=$(sed -n 's/^cmake --build .* \(-j[0-9]*\).*/\1/p' "$CALLS")
  if [[ $got != "-j$expected" ]]; then
    echo "FAIL: scripts/$script with CMAKE_BUILD_PARALLEL_LEVEL='$level': got '$got', expected -j$expected"
    failures=$((failures + 1))
  fi
}

for script in example test; do
  jobs "$script" 3 3
  jobs "$script" "" "$(nproc)"
done
((failures == 0)) && echo "both scripts build with the jobs asked for"
exit $((failures > 0))
