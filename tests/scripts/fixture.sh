# Sourced by the script tests: a scratch git work tree with the scripts under test copied in.
# fixture_tree <source root> <work dir> <script>...   then put <file> <line>...
fixture_tree() {
    local root=$1 work=$2
    shift 2
    rm -rf "$work"
    mkdir -p "$work/scripts"
    for script in "$@" source-files; do
        cp "$root/scripts/$script" "$work/scripts/"
    done
    cd "$work"
    git init -q .
}

put() {
    mkdir -p "$(dirname "$1")"
    printf '%s\n' "${@:2}" >"$1"
}

fail() {
    echo "FAILED: $*"
    exit 1
}
