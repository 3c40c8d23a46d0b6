# Headless tools: the real panel driven against the virtual pedal.
add_executable(simulate_update tools/simulate_update.cpp)
target_link_libraries(simulate_update PRIVATE updater_sim project_warnings)

# What the worker's 1 ms pause really lasts on this machine.
add_executable(pause_probe tools/pause_probe.cpp)
target_link_libraries(pause_probe PRIVATE updater_core project_warnings)
