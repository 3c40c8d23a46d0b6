# -DUPDATER_SANITIZER=thread (or address,undefined) builds everything, JUCE
# included, with that sanitizer, so that reports name our code precisely.
set(UPDATER_SANITIZER "" CACHE STRING "Sanitizers to build with, e.g. thread or address,undefined")
if(UPDATER_SANITIZER)
    add_compile_options(-fsanitize=${UPDATER_SANITIZER} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${UPDATER_SANITIZER})
endif()
