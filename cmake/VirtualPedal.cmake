# The virtual pedal on real ALSA sequencer ports: a simulation tool, never
# linked into the updater (the MIDI probe beside it: cmake/Tools.cmake).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    find_package(ALSA REQUIRED)
    find_package(Threads REQUIRED)

    add_executable(toskel_virtual_pedal
        tools/virtual_pedal/VirtualPedalMain.cpp
        tools/virtual_pedal/AlsaRawMidiPort.cpp
        tools/virtual_pedal/AlsaRawMidiPort.h
        tools/virtual_pedal/AlsaSeqPort.cpp
        tools/virtual_pedal/AlsaSeqPort.h
        tools/virtual_pedal/MidiMessageAssembler.cpp
        tools/virtual_pedal/MidiMessageAssembler.h
        tools/virtual_pedal/PedalPort.h
        tools/virtual_pedal/PedalOptions.cpp
        tools/virtual_pedal/PedalOptions.h)
    target_link_libraries(toskel_virtual_pedal PRIVATE updater_sim ALSA::ALSA Threads::Threads project_warnings)
    set_target_properties(toskel_virtual_pedal PROPERTIES OUTPUT_NAME "toskel-virtual-pedal")
endif()
