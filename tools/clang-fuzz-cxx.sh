#!/usr/bin/env bash
# Compiler and linker launcher of the fuzz target. CMake prepends it to the project's own C++ command
# ("clang-fuzz-cxx.sh compile|link <c++> <arguments>"); it runs the same arguments through clang++ with
# libFuzzer's coverage and AddressSanitizer instead. Debian's clang++ uses libstdc++, so its objects link with
# the g++-built static libraries of the project.
set -euo pipefail
mode="$1"
shift 2
case "$mode" in
    compile) sanitizers=-fsanitize=fuzzer-no-link,address ;;
    link) sanitizers=-fsanitize=fuzzer,address ;;
    *) echo "clang-fuzz-cxx.sh: unknown mode $mode" >&2; exit 2 ;;
esac
launcher=()
if [ "$mode" = compile ] && command -v ccache >/dev/null; then launcher=(ccache); fi
exec "${launcher[@]}" clang++ -Wno-unknown-warning-option "$@" "$sanitizers" -fno-omit-frame-pointer
