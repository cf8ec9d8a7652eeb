#!/usr/bin/env bash
# Checks the Debian packages scripts/package.sh left in dist/ (DIST to take
# another folder). Each check can run alone:
#   scripts/check-package.sh lint       lintian: no errors, no warning not overridden
#   scripts/check-package.sh binaries   every ELF is of the package's architecture;
#                                       ventorq.so exports only what exports.map names
#   scripts/check-package.sh install    (root, this machine's architecture) install,
#                                       check and run sites against ventorq-sim,
#                                       history, unit, purge
# Without an argument all three run.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${DIST:-dist}
# lintian; file and readelf for the binaries; systemd-analyze, and man for
# the unit's Documentation= it checks.
scripts/install-deps.sh lintian file binutils systemd man-db

fail() {
  echo "check-package: $*" >&2
  exit 1
}

debs() {
  local found=("$dist"/*.deb)
  [ -e "${found[0]}" ] || fail "no packages in $dist/ (scripts/package.sh [armhf] makes them)"
  printf '%s\n' "${found[@]}"
}

# ---- lintian -----------------------------------------------------------------
# A kept warning is overridden in packaging/lintian/, with its reason.
lint() {
  local deb
  for deb in $(debs); do
    echo "lintian $deb" >&2
    lintian --fail-on error,warning --display-info "$deb"
  done
}

# ---- the binaries ------------------------------------------------------------
# What `file` calls each Debian architecture's ELF files.
elf_machine() {
  case "$1" in
    amd64) echo "x86-64" ;;
    armhf) echo "ARM, EABI5" ;;
    *) fail "no ELF machine known for architecture $1" ;;
  esac
}

# The names exports.map makes global, one a line, sorted.
exported_by_map() {
  sed -nE 's/.*global:(.*)/\1/p' src/plugin/exports.map | tr ';' '\n' | tr -d ' ' | sed '/^$/d' | sort
}

# The dynamic symbols FILE defines, one a line, sorted. readelf reads every
# architecture's ELF files, unlike the build machine's nm.
defined_dynamic_symbols() {
  readelf -W --dyn-syms "$1" |
    awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u
}

binaries() {
  local deb architecture machine multiarch unpacked file plugin_files=0
  for deb in $(debs); do
    architecture=$(dpkg-deb -f "$deb" Architecture)
    machine=$(elf_machine "$architecture")
    multiarch=$(dpkg-architecture -a"$architecture" -qDEB_HOST_MULTIARCH 2>/dev/null)
    unpacked=$(mktemp -d)
    dpkg-deb -x "$deb" "$unpacked"
    while IFS= read -r -d '' file; do
      local what
      what=$(file -b "$file")
      [[ "$what" == ELF* ]] || continue
      [[ "$what" == *"$machine"* ]] ||
        fail "${file#"$unpacked"} in $(basename "$deb") is not $architecture ($machine): $what"
      echo "${file#"$unpacked"}: $machine" >&2
      if [ "$(basename "$file")" = ventorq.so ]; then
        plugin_files=$((plugin_files + 1))
        [[ "${file#"$unpacked"}" == "/usr/lib/$multiarch/"* ]] ||
          fail "${file#"$unpacked"} in $(basename "$deb") is not under /usr/lib/$multiarch/"
        diff <(exported_by_map) <(defined_dynamic_symbols "$file") >&2 ||
          fail "${file#"$unpacked"} in $(basename "$deb") exports more or less than exports.map"
      fi
    done < <(find "$unpacked" -type f -print0)
    rm -rf "$unpacked"
  done
  [ "$plugin_files" -gt 0 ] || fail "no ventorq.so in any package"
}

# ---- install, run, purge -----------------------------------------------------
work=""
sim_pid=""

clean_up() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
  # Whatever happened, the machine is left without the packages.
  dpkg --purge smdhost ventorq-plugin >/dev/null 2>&1 || true
}

# Starts the installed ventorq-sim on a free loopback port; sets `endpoint`.
start_simulated_unit() {
  /usr/bin/ventorq-sim --tcp 127.0.0.1:0 2>"$work/sim.err" >/dev/null &
  sim_pid=$!
  for _ in $(seq 200); do
    endpoint=$(sed -nE 's/.*Modbus TCP on ([0-9.]+:[0-9]+).*/\1/p' "$work/sim.err")
    [ -n "$endpoint" ] && return 0
    sleep 0.05
  done
  cat "$work/sim.err" >&2
  fail "the installed ventorq-sim did not start"
}

# The number of rows in TABLE of the SQLite file HISTORY.
rows() {
  python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT count(*) FROM " + sys.argv[2]).fetchone()[0])' "$1" "$2"
}

install_and_purge() {
  [ "$(id -u)" -eq 0 ] || fail "install needs root"
  local architecture
  architecture=$(dpkg --print-architecture)
  local plugin_deb=("$dist"/ventorq-plugin_*_"$architecture".deb)
  local host_deb=("$dist"/smdhost_*_"$architecture".deb)
  [ -e "${plugin_deb[0]}" ] && [ -e "${host_deb[0]}" ] ||
    fail "no $architecture packages in $dist/"
  work=$(mktemp -d)
  trap clean_up EXIT

  # apt resolves the Depends the packages declare.
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "./${plugin_deb[0]}" "./${host_deb[0]}" >/dev/null
  local plugin
  plugin=$(dpkg -L ventorq-plugin | grep '/ventorq\.so$')

  # The installed host against the installed simulated unit over TCP.
  local endpoint
  start_simulated_unit
  cat >"$work/site.json" <<EOF
{"name": "check", "history": "history.db",
 "buses": [{"name": "lan", "tcp": "$endpoint",
            "units": [{"dataId": 7, "slave": 1, "plugin": "$plugin"}]}]}
EOF
  /usr/bin/smdhost --site "$work/site.json" --rounds 3 --interval 0 2>"$work/site.err" >/dev/null ||
    { cat "$work/site.err" >&2; fail "the installed smdhost did not complete 3 rounds"; }
  local records
  records=$(rows "$work/history.db" records)
  [ "$records" -ge 3 ] || fail "history holds $records records after 3 rounds"
  echo "installed smdhost: 3 rounds over TCP, $records records in the history" >&2

  # One site file for amd64 and armhf alike: the plug-in named without a
  # folder, on the site, is found in the plug-in package's folder. --check
  # says so and writes nothing; the run then polls through it.
  cat >"$work/bare.json" <<EOF
{"name": "bare", "history": "bare.db", "events": "bare.jsonl", "plugin": "ventorq.so",
 "buses": [{"name": "lan", "tcp": "$endpoint",
            "units": [{"dataId": 8, "slave": 1, "name": "CRAC-1"}]}]}
EOF
  /usr/bin/smdhost --site "$work/bare.json" --check >"$work/bare.out" 2>"$work/bare.err" ||
    { cat "$work/bare.err" >&2; fail "--check refuses a site naming ventorq.so bare"; }
  grep -qF "plug-in $plugin," "$work/bare.out" ||
    { cat "$work/bare.out" >&2; fail "--check does not find ventorq.so at $plugin"; }
  [ ! -e "$work/bare.db" ] && [ ! -e "$work/bare.jsonl" ] || fail "--check wrote the site's files"
  /usr/bin/smdhost --site "$work/bare.json" --rounds 2 --interval 0 2>"$work/bare.err" >/dev/null ||
    { cat "$work/bare.err" >&2; fail "the site naming ventorq.so bare does not run"; }
  [ "$(rows "$work/bare.db" records)" -ge 2 ] || fail "the site naming ventorq.so bare saved no records"
  echo "a site naming the plug-in ventorq.so without a folder checks and runs" >&2

  local version
  version=$(dpkg-query -W -f '${Version}' smdhost)
  [ "$(/usr/bin/smdhost --version)" = "smdhost ${version%-*}" ] ||
    fail "smdhost --version does not say ${version%-*}"
  [ "$(/usr/bin/ventorq-sim --version)" = "ventorq-sim ${version%-*}" ] ||
    fail "ventorq-sim --version does not say ${version%-*}"

  # The default site checks and runs as it is, without hardware (its files
  # and port put aside: the service's state folder exists only under
  # systemd).
  /usr/bin/smdhost --site /etc/smdhost/site.json --history "$work/default.db" \
    --events "$work/default.jsonl" --check >/dev/null 2>"$work/default.err" ||
    { cat "$work/default.err" >&2; fail "the default site does not pass --check"; }
  /usr/bin/smdhost --site /etc/smdhost/site.json --history "$work/default.db" \
    --events "$work/default.jsonl" --http 127.0.0.1:0 --rounds 2 --interval 0 \
    2>"$work/default.err" >/dev/null ||
    { cat "$work/default.err" >&2; fail "the default site does not run"; }
  [ "$(rows "$work/default.db" records)" -ge 2 ] || fail "the default site saved no records"
  echo "the default site /etc/smdhost/site.json checks and runs" >&2

  systemd-analyze verify "$(dpkg -L smdhost | grep '/smdhost\.service$')"
  echo "systemd-analyze verify: smdhost.service passes" >&2

  # The integrator's site file is a conffile: installing the package again
  # (as an upgrade does) keeps their edit, without asking.
  local edited='{"name": "edited on site", "buses": []}'
  echo "$edited" >/etc/smdhost/site.json
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall --no-install-recommends \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
    "./${host_deb[0]}" >/dev/null
  [ "$(cat /etc/smdhost/site.json)" = "$edited" ] ||
    fail "installing smdhost again replaced the edited /etc/smdhost/site.json"
  echo "an edited /etc/smdhost/site.json is kept when the package is installed again" >&2

  # Purged, nothing of either package is left: no file it installed (the
  # folders it shares with others, /usr/bin say, stay), none of its own
  # folders, no enablement link or state of deb-systemd-helper.
  kill "$sim_pid" && wait "$sim_pid" || true
  sim_pid=""
  local files path left=()
  files=$(dpkg -L smdhost ventorq-plugin)
  dpkg --purge smdhost ventorq-plugin >/dev/null
  if dpkg -L smdhost >/dev/null 2>&1 || dpkg -L ventorq-plugin >/dev/null 2>&1; then
    fail "dpkg still lists a package after the purge"
  fi
  for path in $files; do
    # (/lib is a link to /usr/lib on a merged /usr)
    if [ -d "$path" ]; then continue; fi
    if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
  done
  for path in /etc/smdhost "$(dirname "$plugin")" "$(dirname "$(dirname "$plugin")")" \
    /var/lib/smdhost /usr/share/doc/smdhost /usr/share/doc/ventorq-plugin \
    /etc/systemd/system/multi-user.target.wants/smdhost.service \
    /var/lib/systemd/deb-systemd-helper-enabled/smdhost.service.dsh-also \
    /var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/smdhost.service \
    /var/lib/systemd/deb-systemd-helper-masked/smdhost.service; do
    if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
  done
  [ ${#left[@]} -eq 0 ] || fail "left after the purge: ${left[*]}"
  echo "purged: nothing left" >&2
}

case "${1:-all}" in
  lint) lint ;;
  binaries) binaries ;;
  install) install_and_purge ;;
  all)
    lint
    binaries
    install_and_purge
    ;;
  *)
    echo "usage: scripts/check-package.sh [lint|binaries|install]" >&2
    exit 2
    ;;
esac
