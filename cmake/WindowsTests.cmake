# The tests of the Windows build: GoogleTest compiled from Debian's sources
# (Debian ships no MinGW build of it), the programs run through Wine by CTest
# (CMAKE_CROSSCOMPILING_EMULATOR, set by the toolchain file).
set(UPDATER_GTEST_SOURCE "/usr/src/googletest/googletest" CACHE PATH "GoogleTest's sources (Debian: libgtest-dev)")
if(NOT EXISTS "${UPDATER_GTEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest's sources are not at ${UPDATER_GTEST_SOURCE} (Debian: libgtest-dev)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${UPDATER_GTEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
endif()
