# What Debian's JUCE needs to build with MinGW-w64 for Windows, done here
# without touching JUCE's own files. Included by JuceSetup.cmake after the
# juce_modules library is defined.

# juce_graphics.cpp includes the PNG and JPEG loaders, which Debian's JUCE
# compiles against system libraries that have no MinGW build in Debian; our
# own unit of the module leaves those two loaders out (see the file).
get_target_property(_graphics_sources juce_graphics INTERFACE_SOURCES)
list(FILTER _graphics_sources EXCLUDE REGEX "/juce_graphics\\.(cpp|mm)$")
list(APPEND _graphics_sources "${CMAKE_SOURCE_DIR}/cmake/mingw/juce_graphics_mingw.cpp")
set_target_properties(juce_graphics PROPERTIES INTERFACE_SOURCES "${_graphics_sources}")

target_compile_definitions(juce_modules PUBLIC
    # No ASIO SDK: the updater opens no audio devices at all.
    JUCE_ASIO=0)

# A stand-alone .exe: the C and C++ runtimes and winpthreads linked in, so that
# it imports only DLLs that every Windows has. JUCE's module lists bring the
# system libraries (winmm, ws2_32, ...).
add_link_options(-static -static-libgcc -static-libstdc++)
set(ZLIB_USE_STATIC_LIBS ON)

# Large units (JUCE's GUI, test programs full of templates) exceed COFF's
# default section count.
add_compile_options("-Wa,-mbig-obj")
