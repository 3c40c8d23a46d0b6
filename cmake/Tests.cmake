if(WIN32)
    include(WindowsTests)
else()
    find_package(GTest REQUIRED)
endif()

# Shared test support: the test main() that starts JUCE, recording seams.
file(GLOB _support_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/support/*.cpp")
add_library(test_support STATIC ${_support_sources})
target_link_libraries(test_support PUBLIC updater_sim GTest::gtest PRIVATE project_warnings)
target_include_directories(test_support PUBLIC "${CMAKE_SOURCE_DIR}/tests")

# One test program per subsystem folder under tests/.
file(GLOB _test_dirs CONFIGURE_DEPENDS LIST_DIRECTORIES true "${CMAKE_SOURCE_DIR}/tests/*")
foreach(_dir IN LISTS _test_dirs)
    get_filename_component(_name "${_dir}" NAME)
    if(NOT IS_DIRECTORY "${_dir}" OR _name STREQUAL "support" OR _name STREQUAL "fuzz"
       OR (WIN32 AND _name STREQUAL "window")) # Windows: WindowsTests.cmake
        continue()
    endif()
    file(GLOB _sources CONFIGURE_DEPENDS "${_dir}/*.cpp")
    # Files named WinMm* test the updater's own WinMM ports, and files named
    # Windows* what else the updater asks of Windows itself: only the Windows
    # build has either.
    if(NOT WIN32)
        list(FILTER _sources EXCLUDE REGEX "/(WinMm|Windows)[^/]*\\.cpp$")
    endif()
    # Files whose names say Linux test what only the Linux build has.
    if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
        list(FILTER _sources EXCLUDE REGEX "/[^/]*Linux[^/]*\\.cpp$")
    endif()
    if(NOT _sources)
        continue()
    endif()
    add_executable(test_${_name} ${_sources})
    target_link_libraries(test_${_name} PRIVATE test_support project_warnings)
    add_test(NAME ${_name} COMMAND test_${_name})
    set_tests_properties(${_name} PROPERTIES TIMEOUT 600)
endforeach()

# The virtual pedal's assembly of MIDI messages is the simulation's own code,
# outside the simulation library: the tool links it alone.
if(TARGET test_sim)
    target_sources(test_sim PRIVATE "${CMAKE_SOURCE_DIR}/tools/virtual_pedal/MidiMessageAssembler.cpp")
endif()

# The real-window test starts the built application.
if(TARGET test_window)
    add_dependencies(test_window toskel_updater)
    target_compile_definitions(test_window PRIVATE
        UPDATER_APP_PATH="$<TARGET_FILE:toskel_updater>"
        UPDATER_BUILD_DIR="${CMAKE_BINARY_DIR}")
endif()

# The command line's tests start the built program too.
if(TARGET test_cli AND NOT WIN32)
    add_dependencies(test_cli toskel_updater)
    target_compile_definitions(test_cli PRIVATE UPDATER_APP_PATH="$<TARGET_FILE:toskel_updater>")
endif()

# The Linux machine hold's test talks to its own mock logind with sd-bus, and
# starts dbus-daemon and python-dbusmock (scripts/install-deps).
if(TARGET test_platform AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_libraries(test_platform PRIVATE PkgConfig::LIBSYSTEMD)
endif()

# The SysEx tests check the CRC-32 against zlib's.
if(TARGET test_sysex)
    find_package(ZLIB REQUIRED)
    target_link_libraries(test_sysex PRIVATE ZLIB::ZLIB)
endif()
