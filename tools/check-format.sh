#!/bin/sh
# Counts the files that clang-format (the tree's .clang-format) would change.
#   tools/check-format.sh          product files: every .cpp/.h tracked outside tests/
#   tools/check-format.sh tests    the .cpp/.h files tracked under tests/
#   -l (first argument)            lists the files as well
# Prints "<differing> / <files>". CLANG_FORMAT picks the binary.
set -eu
cd "$(dirname "$0")/.."
list=false
if [ "${1:-}" = -l ]; then list=true; shift; fi
if [ "${1:-}" = tests ]; then
    set -- -- 'tests/*.cpp' 'tests/*.h'
else
    set -- -- '*.cpp' '*.h' ':!:tests/*'
fi
cf=${CLANG_FORMAT:-clang-format}
files=$(git ls-files "$@" | wc -l)
differing=$(git ls-files -z "$@" | xargs -0 "$cf" --dry-run 2>&1 \
    | sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if $list && [ -n "$differing" ]; then echo "$differing"; fi
echo "$(printf '%s' "$differing" | grep -c . || true) / $files"
