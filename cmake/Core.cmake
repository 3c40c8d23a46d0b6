# All of the updater's own code: one library that the application, the tests,
# the tools and the benchmarks link.
set(_core_dirs app firmware sysex update ui midi pedal)
set(_core_sources)
foreach(_dir IN LISTS _core_dirs)
    file(GLOB _found CONFIGURE_DEPENDS
        "${CMAKE_SOURCE_DIR}/${_dir}/*.cpp"
        "${CMAKE_SOURCE_DIR}/${_dir}/*.h")
    list(APPEND _core_sources ${_found})
endforeach()
# The entry point belongs to the application target alone.
list(FILTER _core_sources EXCLUDE REGEX "/app/Main\\.cpp$")

find_package(OpenSSL REQUIRED)

add_library(updater_core STATIC ${_core_sources})
target_include_directories(updater_core PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(updater_core
    PUBLIC juce_modules OpenSSL::Crypto
    PRIVATE project_warnings)
