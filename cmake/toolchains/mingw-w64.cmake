# Cross-building the Windows (x64) updater on Debian with MinGW-w64:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake
# Debian packages: g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
# libz-mingw-w64-dev, and wine for running the tests (scripts/build-windows
# installs them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix flavour: std::thread and std::mutex, which the code relies on.
set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)

# Libraries and headers come from the MinGW sysroot only; programs run on the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# JUCE's CMake package is the build machine's own (its modules are sources);
# the root path above would hide it.
if(NOT JUCE_DIR)
    file(GLOB _juce_configs /usr/lib/*/cmake/JUCE-*/JUCEConfig.cmake)
    if(_juce_configs)
        list(GET _juce_configs 0 _juce_config)
        get_filename_component(JUCE_DIR "${_juce_config}" DIRECTORY)
        set(JUCE_DIR "${JUCE_DIR}" CACHE PATH "JUCE's CMake package")
    endif()
endif()

# CTest runs the Windows test programs through Wine.
find_program(UPDATER_WINE_PROGRAM NAMES wine wine64)
if(UPDATER_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${UPDATER_WINE_PROGRAM}")
endif()
