# Headless tools: the real panel driven against the virtual pedal.
add_executable(simulate_update tools/simulate_update.cpp)
target_link_libraries(simulate_update PRIVATE updater_sim project_warnings)

# What the worker's 1 ms pause really lasts on this machine.
add_executable(pause_probe tools/pause_probe.cpp)
target_link_libraries(pause_probe PRIVATE updater_core project_warnings)

# The MIDI system as the updater sees it: device lists, bursts and each
# output's route. On Linux for measuring the sequencer; the Windows build's
# shows the lists of Windows' MIDI API (winmm), Wine's over a real ALSA
# sequencer in the guest (scripts/alsa/windows-probes).
add_executable(toskel_midi_probe tools/virtual_pedal/MidiProbe.cpp)
target_link_libraries(toskel_midi_probe PRIVATE updater_core project_warnings)
set_target_properties(toskel_midi_probe PROPERTIES OUTPUT_NAME "toskel-midi-probe")

# The facts of this build that the guest driver (scripts/guest) reads: the
# window's title, the panel's layout, the flash map, the packets of a whole
# update and the record's format, from the product's own constants
# (tools/ProductFacts.cpp), into product-facts.json at the top of the build
# folder. Written again whenever those constants or the images change, and
# built with the updater, so that no build of the updater goes without them.
# Not in a cross build: the generator runs where it is built.
if(NOT CMAKE_CROSSCOMPILING)
    add_executable(product_facts tools/ProductFacts.cpp)
    target_include_directories(product_facts PRIVATE "${CMAKE_SOURCE_DIR}")
    target_compile_definitions(product_facts PRIVATE UPDATER_APP_NAME="${UPDATER_APP_NAME}")
    target_link_libraries(product_facts PRIVATE project_warnings)
    set(UPDATER_PRODUCT_FACTS "${CMAKE_BINARY_DIR}/product-facts.json")
    add_custom_command(OUTPUT "${UPDATER_PRODUCT_FACTS}"
        COMMAND product_facts "${UPDATER_PRODUCT_FACTS}" "${CMAKE_SOURCE_DIR}/resources"
        DEPENDS product_facts ${UPDATER_IMAGE_FILES}
        COMMENT "Writing the product's facts for the guest driver"
        VERBATIM)
    add_custom_target(product_facts_json ALL DEPENDS "${UPDATER_PRODUCT_FACTS}")
    add_dependencies(toskel_updater product_facts_json)
endif()
