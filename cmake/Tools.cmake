# Headless tools: the real panel driven against the virtual pedal.
add_executable(simulate_update tools/simulate_update.cpp)
target_link_libraries(simulate_update PRIVATE updater_sim project_warnings)
