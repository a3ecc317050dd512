#!/usr/bin/env bash
# Installs the build into a throwaway prefix and checks the tree works on its own:
# the program starts from there with the libraries of the prefix, on a fresh home, and the
# units, man page and completion are where systemd, man and bash look for them.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

bin=$prefix/bin/corvane
[ -x "$bin" ] || fail "no $bin"
# The libraries come from the prefix, not from the build tree.
ldd "$bin" > "$work/ldd"
for lib in libnest libsnapdiff; do
  found=$(awk -v l="$lib" 'index($1, l) == 1 { print $3 }' "$work/ldd")
  [[ -n $found && $(realpath "$found") == "$prefix"/lib/* ]] || { cat "$work/ldd"; fail "$lib not found in $prefix/lib"; }
done
if readelf -d "$bin" | grep -q "$build"; then fail "the installed program still names the build tree"; fi

# A fresh home and nothing of the developer's environment.
run() { env -i HOME="$work/home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$bin" "$@"; }
version=$(run --version) || fail "corvane --version"
[[ $version == "corvane "[0-9]* ]] || fail "unexpected version line: $version"
run types > "$work/types" || fail "corvane types"
grep -q "^Run a Program" "$work/types" || { head "$work/types"; fail "types lists no Run a Program"; }
[ -f "$work/home/.local/share/corvane/config.ccd" ] || fail "the fresh home was not created"

for unit in system user; do
  file=$prefix/lib/systemd/$unit/corvane.service
  [ -f "$file" ] || fail "no $file"
  grep -qx "Type=notify" "$file" || fail "$file: not Type=notify"
  grep -q "^ExecStart=$bin .*--headless$" "$file" || fail "$file: ExecStart does not name $bin"
  grep -q "^ExecReload=" "$file" || fail "$file: no ExecReload"
done
if command -v systemd-analyze > /dev/null; then
  # Checks the unit's syntax; a missing service user or system is no fault of the unit.
  systemd-analyze verify "$prefix/lib/systemd/system/corvane.service" 2>&1 | grep -i "unknown\|invalid\|failed to parse" \
    && fail "systemd-analyze finds faults in the system unit"
fi

man=$prefix/share/man/man1/corvane.1
[ -f "$man" ] || fail "no $man"
grep -q "$prefix/share/corvane/help" "$man" || fail "the man page does not name the installed help"
[ -f "$prefix/share/corvane/help/index.html" ] || [ -n "$(ls "$prefix/share/corvane/help"/*.html 2>/dev/null)" ] \
  || fail "no help pages"

completion=$prefix/share/bash-completion/completions/corvane
[ -f "$completion" ] || fail "no $completion"
# Without the bash-completion package, a stand-in for its one helper the script uses.
words=$(bash -c '
  _init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; words=("${COMP_WORDS[@]}"); cword=$COMP_CWORD; }
  source "$1"
  COMP_WORDS=(corvane ty); COMP_CWORD=1; _corvane; echo "${COMPREPLY[*]}"
  COMP_WORDS=(corvane log --); COMP_CWORD=2; _corvane; echo "${COMPREPLY[*]}"' _ "$completion")
[[ $words == "types"$'\n'*"--failed"* ]] || fail "completion offers: $words"
echo "install tree OK"
