#!/usr/bin/env bash
# Regenerates the task-type part of doc/format.md from the types' declarations:
#   scripts/format-doc.sh [path/to/corvane]
set -euo pipefail
cd "$(dirname "$0")/.."
CORVANE=${1:-build/bin/corvane}
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
GENERATED=$("$CORVANE" --home "$HOME_DIR" types --markdown 2>/dev/null)
python3 - doc/format.md "$GENERATED" <<'PY'
import re, sys
path, generated = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
begin = re.search(r"<!-- BEGIN TASK TYPES[^\n]*-->\n", text)
end = text.index("<!-- END TASK TYPES -->")
new = text[:begin.end()] + generated + "\n" + text[end:]
if new != text:  # an unchanged page keeps its time, so nothing rebuilds
    open(path, "w", encoding="utf-8").write(new)
PY
