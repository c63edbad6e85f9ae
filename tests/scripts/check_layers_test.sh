#!/usr/bin/env bash
# bash check_layers_test.sh <source root> <work dir>
# scripts/check-layers over a small tree: includes that go down pass, each way of going up is
# named, and tests/ may include anything; a system condition passes in platform/ and tests/
# only.
set -euo pipefail
. "$(dirname "$0")/fixture.sh"
fixture_tree "$1" "$2" check-layers

put platform/p.hpp '#pragma once'
put common/c.hpp '#include "platform/p.hpp"'
put src/s.hpp '#include "common/c.hpp"' '#include "platform/p.hpp"' '#include <vector>'
put tools/t.hpp '#include "src/s.hpp"'
put tests/t_test.cpp '#include "tools/t.hpp"' '#ifdef _WIN32' '#endif'
put platform/w.cpp '#ifdef _WIN32' '#endif' '#if __has_include(<unistd.h>)' '#endif'
scripts/check-layers >out.txt || { cat out.txt; fail "a tree that includes only downward"; }

put platform/q.cpp '#include "common/c.hpp"'
put common/d.cpp '// a comment' '#include "../src/s.hpp"'
put src/e.cpp '#  include <tools/t.hpp>'
put common/f.cpp '#include "tests/t_test.cpp"'
put common/g.cpp '#if __has_include(<unistd.h>)' '#endif'
put src/h.cpp '#include <vector>' '#  if defined(_WIN32) || X' '#endif'
put tools/i.cpp '#ifndef __linux__' '#endif'
if scripts/check-layers >out.txt; then
    cat out.txt
    fail "upward includes passed"
fi
expected='common/d.cpp:2: common/ includes src/s.hpp
common/f.cpp:1: common/ includes tests/t_test.cpp
common/g.cpp:1: common/ asks which system it is built for (only platform/ may)
platform/q.cpp:1: platform/ includes common/c.hpp
src/e.cpp:1: src/ includes tools/t.hpp
src/h.cpp:2: src/ asks which system it is built for (only platform/ may)
tools/i.cpp:1: tools/ asks which system it is built for (only platform/ may)'
found=$(grep -v '^layers:' out.txt | sort)
[ "$found" = "$expected" ] || fail "found:"$'\n'"$found"$'\n'"expected:"$'\n'"$expected"
echo "ok"
