set(UPDATER_INSTALL_NAME "toskel-updater")

add_executable(toskel_updater app/Main.cpp)
target_link_libraries(toskel_updater PRIVATE updater_core project_warnings)
set_target_properties(toskel_updater PROPERTIES OUTPUT_NAME "${UPDATER_INSTALL_NAME}")

include(GNUInstallDirs)
install(TARGETS toskel_updater RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" BUNDLE DESTINATION .)
if(WIN32)
    include(WindowsApp)
endif()
include(Resources)
