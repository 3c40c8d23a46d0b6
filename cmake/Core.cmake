# All of the code the updater ships: one library that the application, the
# tests, the tools and the benchmarks link. The lists are in Sources.cmake.
include(Sources)

if(WIN32)
    set(_md5_library bcrypt)
else()
    find_package(OpenSSL REQUIRED)
    set(_md5_library OpenSSL::Crypto)
endif()

add_library(updater_core STATIC ${UPDATER_CORE_SOURCES})
target_include_directories(updater_core PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(updater_core
    PUBLIC juce_modules ${_md5_library}
    PRIVATE project_warnings)
if(WIN32)
    # The updater's own MIDI ports (winmm) and the registry's MIDI drivers.
    target_link_libraries(updater_core PRIVATE winmm advapi32 shell32)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # ALSA for the raw MIDI devices; sd-bus from libsystemd for logind's
    # inhibitor (platform/MachineHoldLinux.cpp).
    find_package(ALSA REQUIRED)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
    target_link_libraries(updater_core PRIVATE ALSA::ALSA PkgConfig::LIBSYSTEMD)
endif()

# The simulation, for the tests and the tools only; nothing of it reaches the
# application.
add_library(updater_sim STATIC ${UPDATER_SIM_SOURCES})
target_link_libraries(updater_sim
    PUBLIC updater_core
    PRIVATE project_warnings)
