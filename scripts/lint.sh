#!/usr/bin/env bash
# clang-format check over our sources, and clang-tidy over every file of ours the build compiles
# (read from compile_commands.json, so a new module or tool is never left out).
# Usage: scripts/lint.sh BUILD_DIR (a configured build with compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'ui/*.cpp' 'ui/*.h' 'tests/*.cpp' 'tests/*.h' \
    'tools/*.cpp' 'tools/*.h' 'fuzz/*.cpp')
clang-format --dry-run --Werror "${sources[@]}"
# Our own translation units: under src/, ui/ and tools/ of this checkout (the tests have their own
# idioms; generated files live in the build folder).
mapfile -t compiled < <(/usr/bin/python3 -B - "$build/compile_commands.json" "$PWD" <<'PY'
import json, os, sys
root = sys.argv[2]
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if relative.split(os.sep)[0] in ("src", "ui", "tools") and relative.endswith(".cpp"):
        seen.add(relative)
print("\n".join(sorted(seen)))
PY
)
if [ "${#compiled[@]}" -eq 0 ]; then
    echo "lint: no sources of ours in $build/compile_commands.json" >&2
    exit 1
fi
printf '%s\n' "${compiled[@]}" | xargs -P 2 -n 6 clang-tidy -p "$build" --quiet
