# The Windows application: a GUI program (no console window) with its own icon
# and version information, named as the user sees it in the zip.
enable_language(RC)

set(UPDATER_WINDOWS_EXE_NAME "ToskelEffectorSystemUpdater")
set_target_properties(toskel_updater PROPERTIES
    WIN32_EXECUTABLE TRUE
    OUTPUT_NAME "${UPDATER_WINDOWS_EXE_NAME}")

# FILEVERSION wants four numbers.
set(_version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
set(UPDATER_RC_VERSION)
foreach(_part IN LISTS _version_parts)
    if(_part STREQUAL "")
        set(_part 0)
    endif()
    list(APPEND UPDATER_RC_VERSION ${_part})
endforeach()
list(LENGTH UPDATER_RC_VERSION _count)
while(_count LESS 4)
    list(APPEND UPDATER_RC_VERSION 0)
    math(EXPR _count "${_count} + 1")
endwhile()
string(REPLACE ";" "," UPDATER_RC_VERSION "${UPDATER_RC_VERSION}")

set(UPDATER_ICON_FILE "${CMAKE_SOURCE_DIR}/app/windows/Updater.ico")
configure_file("${CMAKE_SOURCE_DIR}/app/windows/Updater.rc.in" "${CMAKE_BINARY_DIR}/Updater.rc" @ONLY)
target_sources(toskel_updater PRIVATE "${CMAKE_BINARY_DIR}/Updater.rc")
set_property(SOURCE "${CMAKE_BINARY_DIR}/Updater.rc" APPEND PROPERTY OBJECT_DEPENDS "${UPDATER_ICON_FILE}")
