# What `cmake --install` puts beside the binary and the images (App.cmake,
# Resources.cmake) for a desktop: a menu entry and the icon, in the usual
# freedesktop places; and the Debian package that CPack makes of it all
# (cpack -G DEB in a Release build folder; scripts/package-check).
include(GNUInstallDirs)

if(NOT APPLE AND NOT WIN32)
    install(FILES "${CMAKE_SOURCE_DIR}/packaging/toskel-updater.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
    install(FILES "${CMAKE_SOURCE_DIR}/packaging/toskel-updater.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

    # The manual page, and the copyright and changelog that every Debian
    # package carries, gzipped as Debian has them: -9 for the size, -n so that
    # the same text makes the same bytes whenever it is built.
    configure_file("${CMAKE_SOURCE_DIR}/packaging/toskel-updater.1.in"
        "${CMAKE_BINARY_DIR}/packaging/toskel-updater.1" @ONLY)
    string(TIMESTAMP UPDATER_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in"
        "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
    foreach(_text toskel-updater.1 changelog)
        execute_process(COMMAND gzip -9 -n -c "${CMAKE_BINARY_DIR}/packaging/${_text}"
            OUTPUT_FILE "${CMAKE_BINARY_DIR}/packaging/${_text}.gz"
            RESULT_VARIABLE _gzip_result)
        if(NOT _gzip_result EQUAL 0)
            message(FATAL_ERROR "gzip of packaging/${_text} failed: ${_gzip_result}")
        endif()
    endforeach()
    install(FILES "${CMAKE_BINARY_DIR}/packaging/toskel-updater.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${UPDATER_INSTALL_NAME}")
endif()

# Installing (and so packaging) takes what has been built, and does not build
# the tests and tools first: the package holds only the application.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${UPDATER_INSTALL_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Toskel")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for the Pelvaro effects pedal (USB-MIDI)")
# The package's long description (Debian's extended description), in lines
# of under 80 characters as dpkg shows them.
set(CPACK_PACKAGE_DESCRIPTION [[
Toskel Effector System Updater installs the firmware it carries,
Pelvaro System v3.00, on the Pelvaro effects pedal, connected by USB-MIDI
or through a MIDI interface. It verifies the firmware images before it
sends anything and holds the computer awake while it writes the pedal.
It runs as a window or from the command line (toskel-updater --help),
and leaves a record of every update.]])
set(CPACK_PACKAGE_CONTACT "Toskel <support@toskel.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_LICENSE "GPL-3+")
# Libraries the binary links are found by dpkg-shlibdeps (libasound2, libssl3,
# libsystemd0 for logind's inhibitor, ...); JUCE opens the X libraries with
# dlopen and reads fonts at run time, which no tool sees.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1, libxrender1, fontconfig-config, fonts-dejavu-core")

include(CPack)
