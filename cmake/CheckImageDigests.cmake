# cmake -DSETTINGS=<ProductSettings.h> -DIMAGES_DIR=<folder> -P CheckImageDigests.cmake
#
# Fails when a firmware image in IMAGES_DIR does not have the MD5 digest that
# the product settings pin for it. The updater refuses such an image at run
# time, so a build with one would be a release that cannot update a pedal.

foreach(_var SETTINGS IMAGES_DIR)
    if(NOT DEFINED ${_var})
        message(FATAL_ERROR "CheckImageDigests.cmake needs -D${_var}=...")
    endif()
endforeach()

file(READ "${SETTINGS}" _settings)

set(_failed FALSE)
foreach(_pair "boot;BOOT.BIN" "fs;FS.BIN" "main;MAIN.BIN")
    list(GET _pair 0 _key)
    list(GET _pair 1 _file)

    if(NOT _settings MATCHES "${_key}ImageDigest = \"([^\"]*)\"")
        message(SEND_ERROR "${SETTINGS}: no ${_key}ImageDigest constant")
        set(_failed TRUE)
        continue()
    endif()
    set(_pinned "${CMAKE_MATCH_1}")

    if(NOT _pinned MATCHES "^[0-9a-f]+$")
        message(SEND_ERROR "${_key}ImageDigest \"${_pinned}\" is not written in lowercase hex digits")
        set(_failed TRUE)
        continue()
    endif()
    string(LENGTH "${_pinned}" _length)
    if(NOT _length EQUAL 32)
        message(SEND_ERROR "${_key}ImageDigest \"${_pinned}\" has ${_length} digits, not 32")
        set(_failed TRUE)
        continue()
    endif()

    if(NOT EXISTS "${IMAGES_DIR}/${_file}" OR IS_DIRECTORY "${IMAGES_DIR}/${_file}")
        message(SEND_ERROR "${IMAGES_DIR}/${_file} is missing")
        set(_failed TRUE)
        continue()
    endif()

    file(MD5 "${IMAGES_DIR}/${_file}" _actual)
    if(NOT _actual STREQUAL _pinned)
        message(SEND_ERROR "${_file}: MD5 is ${_actual}, but ${_key}ImageDigest pins ${_pinned}")
        set(_failed TRUE)
    endif()
endforeach()

if(_failed)
    message(FATAL_ERROR "The firmware images do not match their pinned digests (firmware/ProductSettings.h).")
endif()
