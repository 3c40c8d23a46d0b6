# JUCE 7 from Debian's packages, compiled once into a static library that
# every target of the project links.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

add_library(juce_modules STATIC)
target_link_libraries(juce_modules
    PRIVATE
        juce::juce_gui_basics
        juce::juce_audio_devices
        $<$<PLATFORM_ID:Linux>:juce::pkgconfig_JUCE_IMG_LINUX_DEPS>)
target_compile_definitions(juce_modules
    PUBLIC
        JUCE_STANDALONE_APPLICATION=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_APPLICATION_NAME_STRING="${UPDATER_APP_NAME}"
        JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

# The module targets are INTERFACE libraries that add JUCE's sources to
# whoever links them; hand their definitions and include folders on to our
# targets without the sources, so that JUCE is compiled here only. Their
# system libraries reach the executables as link-only dependencies of this
# static library.
target_compile_definitions(juce_modules INTERFACE
    $<TARGET_PROPERTY:juce_modules,COMPILE_DEFINITIONS>)
target_include_directories(juce_modules SYSTEM INTERFACE
    $<TARGET_PROPERTY:juce_modules,INCLUDE_DIRECTORIES>)
set_target_properties(juce_modules PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(WIN32)
    include(WindowsJuce)
endif()
include(JucePatches)
