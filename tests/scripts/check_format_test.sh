#!/usr/bin/env bash
# bash check_format_test.sh <source root> <work dir>
# scripts/check-format over a small tree: it names the file that differs (and neither a
# formatted one nor one in an ignored build folder), and passes once --fix has run.
set -euo pipefail
. "$(dirname "$0")/fixture.sh"
fixture_tree "$1" "$2" check-format
cp "$1/.clang-format" .

put .gitignore '/build/'
put src/formatted.hpp 'int f();'
put src/unformatted.cpp 'int  g( ){return 0;}'
put build/generated.cpp 'int  h( ){return 0;}'
if scripts/check-format >out.txt; then
    cat out.txt
    fail "a file that differs passed"
fi
[ "$(grep -v '^format:' out.txt)" = "src/unformatted.cpp" ] || { cat out.txt; fail "the list"; }

scripts/check-format --fix >out.txt || { cat out.txt; fail "--fix"; }
scripts/check-format >out.txt || { cat out.txt; fail "the check after --fix"; }
[ "$(cat build/generated.cpp)" = 'int  h( ){return 0;}' ] || fail "--fix rewrote build/"
echo "ok"
