# All of the code the updater ships: one library that the application, the
# tests, the tools and the benchmarks link.
set(_core_dirs app firmware sysex update ui midi)
set(_core_sources)
foreach(_dir IN LISTS _core_dirs)
    file(GLOB _found CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/${_dir}/*.cpp"
        "${CMAKE_SOURCE_DIR}/${_dir}/*.h")
    list(APPEND _core_sources ${_found})
endforeach()
# The entry point belongs to the application target alone, and the virtual
# MIDI system to the simulation.
list(FILTER _core_sources EXCLUDE REGEX "/app/Main\\.cpp$")
list(FILTER _core_sources EXCLUDE REGEX "/midi/VirtualMidiSystem\\.(cpp|h)$")

# Sending to a sound card's port through its raw MIDI device: Linux only.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(FILTER _core_sources EXCLUDE REGEX "/midi/(AlsaRawMidiOutput|RawMidiRoute)\\.(cpp|h)$")
endif()

# MD5 from the platform: Windows' CNG there, OpenSSL everywhere else.
if(WIN32)
    list(FILTER _core_sources EXCLUDE REGEX "/firmware/Md5Digest\\.cpp$")
    set(_md5_library bcrypt)
else()
    list(FILTER _core_sources EXCLUDE REGEX "/firmware/Md5DigestWindows\\.cpp$")
    find_package(OpenSSL REQUIRED)
    set(_md5_library OpenSSL::Crypto)
endif()

add_library(updater_core STATIC ${_core_sources})
target_include_directories(updater_core PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(updater_core
    PUBLIC juce_modules ${_md5_library}
    PRIVATE project_warnings)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(ALSA REQUIRED)
    target_link_libraries(updater_core PRIVATE ALSA::ALSA)
endif()

# The simulation: the virtual MIDI system and the virtual pedal, for the
# tests and the tools only; nothing of it reaches the application.
file(GLOB _sim_sources CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/pedal/*.cpp"
    "${CMAKE_SOURCE_DIR}/pedal/*.h")
add_library(updater_sim STATIC
    ${_sim_sources}
    "${CMAKE_SOURCE_DIR}/midi/VirtualMidiSystem.cpp"
    "${CMAKE_SOURCE_DIR}/midi/VirtualMidiSystem.h")
target_link_libraries(updater_sim
    PUBLIC updater_core
    PRIVATE project_warnings)
