# The virtual pedal on real ALSA sequencer ports, and a probe of the MIDI system for
# measuring the sequencer: simulation tools, never linked into the updater.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(ALSA REQUIRED)
    find_package(Threads REQUIRED)

    add_executable(toskel_virtual_pedal
        tools/virtual_pedal/VirtualPedalMain.cpp
        tools/virtual_pedal/AlsaSeqPort.cpp
        tools/virtual_pedal/AlsaSeqPort.h
        tools/virtual_pedal/PedalOptions.cpp
        tools/virtual_pedal/PedalOptions.h)
    target_link_libraries(toskel_virtual_pedal PRIVATE updater_sim ALSA::ALSA Threads::Threads project_warnings)
    set_target_properties(toskel_virtual_pedal PROPERTIES OUTPUT_NAME "toskel-virtual-pedal")

    add_executable(toskel_midi_probe tools/virtual_pedal/MidiProbe.cpp)
    target_link_libraries(toskel_midi_probe PRIVATE updater_core project_warnings)
    set_target_properties(toskel_midi_probe PROPERTIES OUTPUT_NAME "toskel-midi-probe")
endif()
