# Benchmarks of the codecs (Google Benchmark): -DUPDATER_BUILD_BENCHMARKS=ON,
# then run bench_codecs. They print figures; nothing asserts a speed.
find_package(benchmark REQUIRED)

file(GLOB _bench_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/bench/*.cpp")
add_executable(bench_codecs ${_bench_sources})
target_link_libraries(bench_codecs PRIVATE updater_core benchmark::benchmark_main project_warnings)
