# JUCE's Linux message loop, patched (cmake/juce/juce_events-linux-message-loop.patch)
# so that the window's input is read however busy the message queue is and
# whatever Xlib has already read into its own queue; the patch says why. The
# build copies the juce_events module into the build folder, applies the patch
# there and compiles that copy in place of the installed one: JUCE's own files
# stay untouched, and a JUCE whose file the patch no longer fits stops the
# configuration instead of building a loop without the mend.
set(_loop_patch "${CMAKE_CURRENT_LIST_DIR}/juce/juce_events-linux-message-loop.patch")
set(_patched_modules "${CMAKE_BINARY_DIR}/juce-patched")
set(_patched_stamp "${_patched_modules}/juce_events.stamp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_loop_patch}")

if(NOT EXISTS "${_patched_stamp}" OR "${_loop_patch}" IS_NEWER_THAN "${_patched_stamp}")
    find_program(PATCH_PROGRAM patch REQUIRED)
    file(REMOVE_RECURSE "${_patched_modules}/juce_events")
    file(COPY "${JUCE_MODULES_DIR}/juce_events" DESTINATION "${_patched_modules}")
    execute_process(
        COMMAND "${PATCH_PROGRAM}" -p1 --forward --batch --input "${_loop_patch}"
        WORKING_DIRECTORY "${_patched_modules}"
        RESULT_VARIABLE _patch_result
        OUTPUT_VARIABLE _patch_output
        ERROR_VARIABLE _patch_output)
    if(NOT _patch_result EQUAL 0)
        file(REMOVE_RECURSE "${_patched_modules}/juce_events")
        message(FATAL_ERROR "The message-loop patch does not apply to ${JUCE_MODULES_DIR}/juce_events:\n${_patch_output}")
    endif()
    file(TOUCH "${_patched_stamp}")
endif()

get_target_property(_events_sources juce_events INTERFACE_SOURCES)
list(FILTER _events_sources EXCLUDE REGEX "/juce_events\\.(cpp|mm)$")
list(APPEND _events_sources "${_patched_modules}/juce_events/juce_events.cpp")
set_target_properties(juce_events PROPERTIES INTERFACE_SOURCES "${_events_sources}")
