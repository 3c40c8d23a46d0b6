# The SysEx fuzz target: the codecs, message assembly and reply decoding, which
# depend on nothing but the product settings, with libFuzzer, ASan and UBSan.
# Needs clang (Debian: clang-14 and libclang-rt-14-dev). Expects
# UPDATER_SOURCE_ROOT to name the repository's root.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz target needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()

# The same source lists as the main build.
include("${UPDATER_SOURCE_ROOT}/cmake/Sources.cmake")

set(_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

add_executable(sysex_fuzz "${UPDATER_SOURCE_ROOT}/tests/fuzz/SysExFuzz.cpp" ${UPDATER_CODEC_SOURCES})
target_include_directories(sysex_fuzz PRIVATE "${UPDATER_SOURCE_ROOT}")
target_compile_options(sysex_fuzz PRIVATE -Wall -Wextra ${_fuzz_flags})
target_link_options(sysex_fuzz PRIVATE ${_fuzz_flags})

# What a MIDI input does with what its driver hands over: the record queue
# and the message assembler, header-only and free of JUCE.
add_executable(input_records_fuzz "${UPDATER_SOURCE_ROOT}/tests/fuzz/InputRecordsFuzz.cpp")
target_include_directories(input_records_fuzz PRIVATE "${UPDATER_SOURCE_ROOT}")
target_compile_options(input_records_fuzz PRIVATE -Wall -Wextra ${_fuzz_flags})
target_link_options(input_records_fuzz PRIVATE ${_fuzz_flags})

# Comparison tracing guides the fuzzer to the magic bytes of the reply
# decoding and the header checks of the unpacker; in the byte loops of packing,
# CRC and the harness's own checks it finds nothing and costs most of the
# executions.
set_source_files_properties(
    "${UPDATER_SOURCE_ROOT}/tests/fuzz/SysExFuzz.cpp"
    "${UPDATER_SOURCE_ROOT}/sysex/SysExCodec.cpp"
    "${UPDATER_SOURCE_ROOT}/sysex/SysExMessages.cpp"
    PROPERTIES COMPILE_OPTIONS "-fno-sanitize-coverage=trace-cmp")

# The virtual pedal's message parser. The pedal lives on JUCE's MIDI types, so
# this target takes the JUCE modules it needs, compiled once with ASan and
# UBSan but without coverage: the fuzzer's guidance stays on our code.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

add_library(fuzz_juce_modules STATIC)
target_link_libraries(fuzz_juce_modules PRIVATE juce::juce_audio_devices)
target_compile_definitions(fuzz_juce_modules PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_MODAL_LOOPS_PERMITTED=1)
target_compile_definitions(fuzz_juce_modules INTERFACE
    $<TARGET_PROPERTY:fuzz_juce_modules,COMPILE_DEFINITIONS>)
target_include_directories(fuzz_juce_modules SYSTEM INTERFACE
    $<TARGET_PROPERTY:fuzz_juce_modules,INCLUDE_DIRECTORIES>)
target_compile_options(fuzz_juce_modules PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -w)

add_executable(pedal_fuzz "${UPDATER_SOURCE_ROOT}/tests/fuzz/PedalFuzz.cpp" ${UPDATER_SIM_SOURCES} ${UPDATER_CODEC_SOURCES})
target_include_directories(pedal_fuzz PRIVATE "${UPDATER_SOURCE_ROOT}")
target_link_libraries(pedal_fuzz PRIVATE fuzz_juce_modules)
target_compile_options(pedal_fuzz PRIVATE -Wall -Wextra ${_fuzz_flags})
target_link_options(pedal_fuzz PRIVATE ${_fuzz_flags})
