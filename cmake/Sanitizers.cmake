# -DUPDATER_SANITIZER=thread (or address,undefined) builds everything, JUCE
# included, with that sanitizer, so that reports name our code precisely.
set(UPDATER_SANITIZER "" CACHE STRING "Sanitizers to build with, e.g. thread or address,undefined")
if(UPDATER_SANITIZER)
    add_compile_options(-fsanitize=${UPDATER_SANITIZER} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${UPDATER_SANITIZER})

    # JUCE opens the X libraries with dlopen and closes them at exit, before
    # LeakSanitizer looks: Xlib's caches then lie in unloaded code, and their
    # allocations look leaked with stacks that name no module. Linking the
    # libraries keeps them loaded, so that what they still reference counts as
    # reachable, as it really is.
    if(UPDATER_SANITIZER MATCHES "address" AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
        add_link_options(
            "LINKER:--no-as-needed"
            "-l:libX11.so.6" "-l:libXext.so.6" "-l:libXrandr.so.2" "-l:libXinerama.so.1"
            "-l:libXcursor.so.1" "-l:libXrender.so.1"
            "LINKER:--as-needed")
    endif()
endif()
