# The 32-bit Windows executables, for the bench PCs that still run a 32-bit Windows.
set(TARVIK_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
