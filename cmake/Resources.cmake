# The firmware images travel with every program that loads them: the
# application, the tests and the tools. Each finds them in a folder named
# Resources beside its executable in the build tree; an installed application
# finds them under share/<app>/ beside its bin/ folder; a macOS bundle keeps
# them in Contents/Resources.
include(GNUInstallDirs)

set(UPDATER_IMAGE_FILES
    "${CMAKE_SOURCE_DIR}/resources/BOOT.BIN"
    "${CMAKE_SOURCE_DIR}/resources/FS.BIN"
    "${CMAKE_SOURCE_DIR}/resources/MAIN.BIN")
set(UPDATER_INSTALL_RESOURCES_DIR "${CMAKE_INSTALL_DATADIR}/${UPDATER_INSTALL_NAME}")

# The installed application looks for its resources relative to its own
# folder, so it works wherever the prefix is.
file(RELATIVE_PATH _installed_resources
    "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${UPDATER_INSTALL_RESOURCES_DIR}")
set_property(SOURCE "${CMAKE_SOURCE_DIR}/platform/JuceImagePlatform.cpp" APPEND PROPERTY
    COMPILE_DEFINITIONS "UPDATER_INSTALLED_RESOURCES=\"${_installed_resources}\"")

# A shipped image that does not match its pinned digest fails the build.
set(UPDATER_DIGEST_STAMP "${CMAKE_BINARY_DIR}/CMakeFiles/updater_image_digests.stamp")
add_custom_command(OUTPUT "${UPDATER_DIGEST_STAMP}"
    COMMAND "${CMAKE_COMMAND}"
        "-DSETTINGS=${CMAKE_SOURCE_DIR}/firmware/ProductSettings.h"
        "-DIMAGES_DIR=${CMAKE_SOURCE_DIR}/resources"
        -P "${CMAKE_SOURCE_DIR}/cmake/CheckImageDigests.cmake"
    COMMAND "${CMAKE_COMMAND}" -E touch "${UPDATER_DIGEST_STAMP}"
    DEPENDS ${UPDATER_IMAGE_FILES}
        "${CMAKE_SOURCE_DIR}/firmware/ProductSettings.h"
        "${CMAKE_SOURCE_DIR}/cmake/CheckImageDigests.cmake"
    COMMENT "Checking the firmware images against their pinned digests"
    VERBATIM)

if(APPLE)
    set_target_properties(toskel_updater PROPERTIES MACOSX_BUNDLE TRUE)
    target_sources(toskel_updater PRIVATE ${UPDATER_IMAGE_FILES} "${UPDATER_DIGEST_STAMP}")
    set_source_files_properties(${UPDATER_IMAGE_FILES} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
else()
    install(FILES ${UPDATER_IMAGE_FILES} DESTINATION "${UPDATER_INSTALL_RESOURCES_DIR}")
endif()

# Once every target of the project is known: one Resources folder per folder
# that holds executables, filled before any of them is built.
function(updater_collect_executables dir out)
    get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    set(_found)
    foreach(_target IN LISTS _targets)
        get_target_property(_type ${_target} TYPE)
        if(_type STREQUAL "EXECUTABLE")
            list(APPEND _found ${_target})
        endif()
    endforeach()
    get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(_subdir IN LISTS _subdirs)
        updater_collect_executables("${_subdir}" _more)
        list(APPEND _found ${_more})
    endforeach()
    set(${out} ${_found} PARENT_SCOPE)
endfunction()

function(updater_attach_resources)
    updater_collect_executables("${CMAKE_SOURCE_DIR}" _executables)

    set(_copies)
    set(_done_dirs)
    foreach(_target IN LISTS _executables)
        if(APPLE AND _target STREQUAL "toskel_updater")
            continue() # the bundle carries its own copy
        endif()
        get_target_property(_dir ${_target} RUNTIME_OUTPUT_DIRECTORY)
        if(NOT _dir)
            get_target_property(_dir ${_target} BINARY_DIR)
        endif()
        add_dependencies(${_target} updater_resources)
        if("${_dir}" IN_LIST _done_dirs)
            continue()
        endif()
        list(APPEND _done_dirs "${_dir}")

        foreach(_image IN LISTS UPDATER_IMAGE_FILES)
            get_filename_component(_name "${_image}" NAME)
            add_custom_command(OUTPUT "${_dir}/Resources/${_name}"
                COMMAND "${CMAKE_COMMAND}" -E make_directory "${_dir}/Resources"
                COMMAND "${CMAKE_COMMAND}" -E copy "${_image}" "${_dir}/Resources/${_name}"
                DEPENDS "${_image}" "${UPDATER_DIGEST_STAMP}"
                VERBATIM)
            list(APPEND _copies "${_dir}/Resources/${_name}")
        endforeach()
    endforeach()

    add_custom_target(updater_resources ALL DEPENDS "${UPDATER_DIGEST_STAMP}" ${_copies})
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL updater_attach_resources)
