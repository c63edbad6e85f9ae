# What the Windows build adds to the tree: the resource compiler, the host's header-only
# libraries, and the version resource of the program file.
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/version_resource.cmake)
