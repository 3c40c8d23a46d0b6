# Benchmarks (-DUPDATER_BUILD_BENCHMARKS=ON). They print figures; nothing
# asserts a speed. scripts/bench builds them in Release and prints the table.
find_package(benchmark REQUIRED)
find_package(ZLIB REQUIRED)
find_package(X11 REQUIRED)

# Throughput of the codecs and the code packet assembly (Google Benchmark).
add_executable(bench_codecs bench/CodecBench.cpp)
target_link_libraries(bench_codecs PRIVATE updater_core benchmark::benchmark_main project_warnings)

# The ratios of scripts/bench: codecs, images, whole updates, waiting.
add_executable(bench_ratios bench/RatioBench.cpp)
target_link_libraries(bench_ratios PRIVATE updater_sim ZLIB::ZLIB project_warnings)

# Start of the real application to its window, under X.
add_executable(bench_window_start bench/WindowStart.cpp)
target_link_libraries(bench_window_start PRIVATE X11::X11 project_warnings)
