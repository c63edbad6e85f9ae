# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads variant, so that
# std::thread and std::mutex exist). Programs link libgcc, libstdc++, winpthread and zlib
# statically, so a bare Windows runs them without extra DLLs (scripts/package checks the
# imports: Wine would supply a missing zlib1.dll of its own and hide the fault).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MDP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MDP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MDP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MDP_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MDP_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# find_package(ZLIB) would otherwise name the import library libz.dll.a by its full path,
# which -static does not turn into the archive.
set(ZLIB_USE_STATIC_LIBS ON)

# Header-only nlohmann-json is the host's (it has no mingw package); the config in
# cmake/windows/nlohmann_json exposes only its own folder, never all of /usr/include.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/../windows/nlohmann_json CACHE PATH "" FORCE)

# Test programs run under Wine; discovery of the cases happens when CTest runs, so the
# build itself never needs Wine.
get_filename_component(_mdp_root ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${_mdp_root}/scripts/wine-run --retry-silent-start
    CACHE STRING "Runs Windows programs")
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
