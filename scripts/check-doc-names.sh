#!/usr/bin/env bash
# Every file and folder a page of docs/ names still exists, so that the map
# does not send a newcomer to code that moved. Checked, for each page given
# (default: docs/architecture.md):
#   - paths from the root: src/..., tests/..., scripts/..., docs/...;
#   - paths the way the page writes sources, below src/: app/..., commands/...;
#   - bare file names (`foo.cpp`, `foo.h`, `bar.txt`): somewhere in the tree;
#   - snake_case words in backticks (`socket_api`, `log_flood`): a source of
#     that name under src/ (foo.h, foo.cpp, foo_posix.cpp or foo_windows.cpp)
#     or a program, library, function or test of the build (`session_tests`).
# Prints each missing name and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
pages=("$@")
[[ ${#pages[@]} -gt 0 ]] || pages=(docs/architecture.md)

# Every file's name in the tree, build folders left out.
names=$(find . \( -name .git -o -name 'build*' \) -prune -o -type f -printf '%f\n' | sort -u)
sources=$(find src -type f -printf '%f\n')
targets=$(cat CMakeLists.txt tests/CMakeLists.txt |
  grep -oP '(add_executable|add_library|qftp_test_program|qftp_area_library|function|macro)\(\K\w+|add_test\(NAME \K\w+' |
  sort -u)

# Text inside a path or name: a preceding word, dot, slash or dash means the
# match began in the middle of one.
edge='(?<![\w./-])'
status=0
for page in "${pages[@]}"; do
  missing() {
    echo "$page: names $1, which does not exist" >&2
    status=1
  }
  while read -r path; do
    [[ -e $path ]] || missing "$path"
  done < <(grep -oP "${edge}(src|tests|scripts|docs|packaging|cmake|bench|fuzz)/[\w./-]*[\w/]" \
    "$page" | sort -u)
  while read -r path; do
    [[ -e src/$path ]] || missing "$path (src/$path)"
  done < <(grep -oP "${edge}(text|platform|listing|control|transfer|commands|app)/[\w./-]*[\w/]" \
    "$page" | sort -u)
  while read -r name; do
    grep -qxF "$name" <<<"$names" || missing "$name"
  done < <(grep -oP "${edge}[\w-]+\.(cpp|h|sh|py|txt|md|cmake|ini)(?![\w/])" "$page" | sort -u)
  while read -r stem; do
    stem=${stem//\`/}
    grep -qxE "${stem}(_posix|_windows)?\.(h|cpp)" <<<"$sources" ||
      grep -qxF "$stem" <<<"$targets" || missing "\`$stem\`"
  done < <(grep -oP '`[a-z][a-z0-9]*(_[a-z0-9]+)+`' "$page" | sort -u)
done
exit $status
