#!/usr/bin/env bash
# bash check_windows_imports_test.sh <source root> <work dir>
# scripts/check-windows-imports over two small Windows programs built here: the one linked
# against zlib's import library is refused by name, the statically linked one passes.
set -euo pipefail
. "$(dirname "$0")/fixture.sh"
root=$1
cc=$(command -v x86_64-w64-mingw32-gcc-posix || command -v x86_64-w64-mingw32-gcc) || {
    echo "skipped: no mingw-w64 compiler (scripts/install-deps --windows)"
    exit 77
}
fixture_tree "$root" "$2" check-windows-imports
put z.c '#include <zlib.h>' 'int main(void) { return zlibVersion()[0] == 0; }'
"$cc" -o dynamic.exe z.c -lz
"$cc" -static -o static.exe z.c -lz

if scripts/check-windows-imports static.exe dynamic.exe >out.txt; then
    cat out.txt
    fail "a program importing zlib1.dll passed"
fi
grep -q -x 'dynamic.exe imports DLLs that Windows does not have: zlib1.dll' out.txt ||
    fail "the refusal does not name the DLL: $(cat out.txt)"
grep -q '^static.exe' out.txt && fail "the static program was refused: $(cat out.txt)"
scripts/check-windows-imports static.exe >out.txt || fail "static program: $(cat out.txt)"
echo "ok"
