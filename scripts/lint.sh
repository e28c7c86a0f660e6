#!/usr/bin/env bash
# clang-format check over our sources, and clang-tidy over every module and the tools.
# Usage: scripts/lint.sh BUILD_DIR (a configured build with compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'tools/*.cpp' 'tools/*.h')
clang-format --dry-run --Werror "${sources[@]}"
mapfile -t core < <(git ls-files 'src/common/*.cpp' 'src/diag/*.cpp' 'src/config/*.cpp' 'src/platform/posix.cpp' 'src/hash/*.cpp' ':!src/hash/sha_cng.cpp' 'src/signature/*.cpp' 'src/sync/*.cpp' 'src/net/*.cpp' 'src/selfupdate/*.cpp' 'src/auth/*.cpp' 'src/launch/*.cpp' 'src/app/*.cpp' 'tools/publish/*.cpp' 'tools/devserver/*.cpp' 'tools/demo-game/*.cpp')
clang-tidy -p "$build" --quiet "${core[@]}"
