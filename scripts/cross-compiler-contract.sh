#!/usr/bin/env bash
# The plug-in's binary contract across compilers: ventorq.so built with g++
# runs inside a host side built with clang++, and the reverse, both on
# libstdc++. The host that loads the plug-in in the field is built elsewhere,
# with a compiler we do not choose.
#
# Two trees, CONTRACT_BUILD_DIR/gcc and CONTRACT_BUILD_DIR/clang (default
# build-contract/), each building only ventorq.so and the device suites
# (ventorq_tests with the host runtime and the simulated unit), warnings as
# errors. Then each tree's suites run against the other tree's ventorq.so
# (VENTORQ_PLUGIN): rounds, commands with their echo, the 801 snapshot, the
# virtual table and record layout as the host side sees them. The loader's
# bindings are recorded to show that the plug-in's host symbols were bound to
# the host tree's runtime library, not to one built by the plug-in's compiler.
#   scripts/cross-compiler-contract.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
root=${CONTRACT_BUILD_DIR:-build-contract}
jobs=$(nproc)

declare -A cxx_of=([gcc]=g++ [clang]=clang++)

# One tree at a time: the machine's cores go to one build. The compiler is
# given on the command line, not by CXX, so that a tree configured before
# with another one is set right.
for compiler in gcc clang; do
  tree="$root/$compiler"
  if ! cmake -S . -B "$tree" -DCMAKE_CXX_COMPILER="$(command -v "${cxx_of[$compiler]}")" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTORQ_WERROR=ON >/dev/null ||
    ! cmake --build "$tree" -j"$jobs" --target ventorq_tests; then
    echo "cross-compiler contract: FAIL: the ${cxx_of[$compiler]} tree ($tree) does not build" \
      "(warnings are errors)" >&2
    exit 1
  fi
done

# Whether FILE was compiled by clang (its .comment names every compiler that
# put code into it; g++'s start files are in every one).
built_by_clang() {
  readelf -p .comment "$1" | grep -q "clang version"
}

# Checks that FILE came from the compiler its tree is named after, so that a
# cache or a stray CXX cannot make the check compare a compiler with itself.
check_compiler() {
  local file=$1 compiler=$2
  if [ "$compiler" = clang ] && built_by_clang "$file"; then return 0; fi
  if [ "$compiler" = gcc ] && ! built_by_clang "$file"; then return 0; fi
  echo "cross-compiler contract: $file was not built by ${cxx_of[$compiler]}" >&2
  return 1
}

# Runs the suites of HOST's tree against PLUGIN's ventorq.so; 0 when they
# pass and every host symbol of the plug-in was bound to HOST's runtime.
run_pairing() {
  local host=$1 plugin=$2
  local host_tree plugin_so runtime work log
  host_tree=$(realpath "$root/$host")
  plugin_so=$(realpath "$root/$plugin/ventorq.so")
  runtime=$(realpath "$host_tree/host/libsmd_runtime.so")
  work="$host_tree/contract-with-$plugin"
  log="$work/tests.log"
  rm -rf "$work"
  mkdir -p "$work"
  local label="${cxx_of[$plugin]} plug-in in ${cxx_of[$host]} host"

  check_compiler "$plugin_so" "$plugin" || return 1
  check_compiler "$runtime" "$host" || return 1
  check_compiler "$host_tree/tests/ventorq_tests" "$host" || return 1

  # The host tree's runtime library comes first, whatever the caller's
  # environment names.
  if ! LD_LIBRARY_PATH="$host_tree/host" VENTORQ_PLUGIN="$plugin_so" \
    LD_DEBUG=bindings LD_DEBUG_OUTPUT="$work/bindings" \
    "$host_tree/tests/ventorq_tests" >"$log" 2>&1; then
    cat "$log"
    echo "cross-compiler contract: $label: the device suites failed (log: $log)" >&2
    return 1
  fi

  # "binding file PLUGIN [0] to LIBRARY [0]: normal symbol `NAME' ...": the
  # plug-in's bindings to a host runtime, each library they went to.
  local bindings="$work/plugin-bindings.txt"
  cat "$work"/bindings.* | grep -F "binding file $plugin_so " |
    grep "libsmd_runtime.so" >"$bindings" || true
  if [ ! -s "$bindings" ]; then
    echo "cross-compiler contract: $label: the plug-in bound no symbol to a host runtime" >&2
    return 1
  fi
  local target
  while read -r target; do
    if [ "$(realpath "$target")" != "$runtime" ]; then
      echo "cross-compiler contract: $label: the plug-in bound host symbols to $target," \
        "not to the host's $runtime" >&2
      return 1
    fi
  done < <(sed -E 's/.* to ([^ ]+) \[[0-9]+\]: .*/\1/' "$bindings" | sort -u)
  local symbols
  symbols=$(grep -o "symbol \`[^']*'" "$bindings" | sort -u | wc -l)
  local passed
  passed=$(sed -nE 's/^\[  PASSED  \] ([0-9]+) tests?\./\1/p' "$log")
  echo "cross-compiler contract: $label: ${passed:-no} tests passed," \
    "its $symbols host symbols bound to ${runtime#"$PWD"/}"
  rm -f "$work"/bindings.*
}

failed=()
run_pairing clang gcc || failed+=("g++ plug-in in clang++ host")
run_pairing gcc clang || failed+=("clang++ plug-in in g++ host")

if [ ${#failed[@]} -eq 0 ]; then
  echo "cross-compiler contract: PASS: ventorq.so from g++ runs in a clang++ host and ventorq.so" \
    "from clang++ in a g++ host (libstdc++ on both sides)"
else
  for pairing in "${failed[@]}"; do
    echo "cross-compiler contract: FAIL: $pairing" >&2
  done
  exit 1
fi
