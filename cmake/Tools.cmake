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
