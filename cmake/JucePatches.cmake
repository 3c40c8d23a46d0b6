# JUCE's files that the build compiles patched (cmake/juce/*.patch; each
# patch says why):
# - on Linux, juce_events' message loop, so that the window's input is read
#   however busy the message queue is and whatever Xlib has already read into
#   its own queue; and juce_audio_devices' ALSA MIDI input thread, so that
#   closing the last input ends its wait for MIDI data at once instead of after
#   up to 100 ms;
# - on Windows, juce_gui_basics' windows, which read address 0 as they opened
#   where DXGI gives no factory, and then never repainted where no
#   vertical-blank thread serves their monitor;
# - in WebAssembly (the web build, web/), juce_core, which does not compile
#   there as JUCE ships it (cmake/juce/juce_core-wasm.patch).
# The build copies each module into the build folder, applies the patch there
# and compiles that copy in place of the installed one: JUCE's own files stay
# untouched, and a JUCE whose file a patch no longer fits stops the
# configuration instead of building without the mend.
set(_patched_modules "${CMAKE_BINARY_DIR}/juce-patched")

# Copies `module` from JUCE_MODULES_DIR into the build folder with the patch
# applied (again only when the patch is newer than the copy) and sets
# `out_var` to the copy's module source, juce_<module>.cpp.
function(toskel_patched_juce_module_source module patch_file out_var)
    set(patch "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/juce/${patch_file}")
    set(stamp "${_patched_modules}/${module}.stamp")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}")

    if(NOT EXISTS "${stamp}" OR "${patch}" IS_NEWER_THAN "${stamp}")
        find_program(PATCH_PROGRAM patch REQUIRED)
        file(REMOVE_RECURSE "${_patched_modules}/${module}")
        file(COPY "${JUCE_MODULES_DIR}/${module}" DESTINATION "${_patched_modules}")
        execute_process(
            COMMAND "${PATCH_PROGRAM}" -p1 --forward --batch --input "${patch}"
            WORKING_DIRECTORY "${_patched_modules}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            file(REMOVE_RECURSE "${_patched_modules}/${module}")
            message(FATAL_ERROR "${patch_file} does not apply to ${JUCE_MODULES_DIR}/${module}:\n${output}")
        endif()
        file(TOUCH "${stamp}")
    endif()

    set(${out_var} "${_patched_modules}/${module}/${module}.cpp" PARENT_SCOPE)
endfunction()

# The patched copy of `module` in place of the installed one in JUCE's own
# module target.
function(toskel_patch_juce_module module patch_file)
    toskel_patched_juce_module_source(${module} ${patch_file} patched_source)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    list(FILTER sources EXCLUDE REGEX "/${module}\\.(cpp|mm)$")
    list(APPEND sources "${patched_source}")
    set_target_properties(${module} PROPERTIES INTERFACE_SOURCES "${sources}")
endfunction()

if(WIN32)
    toskel_patch_juce_module(juce_gui_basics juce_gui_basics-windows-no-dxgi.patch)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    toskel_patch_juce_module(juce_events juce_events-linux-message-loop.patch)
    toskel_patch_juce_module(juce_audio_devices juce_audio_devices-linux-midi-input-wake.patch)
endif()
