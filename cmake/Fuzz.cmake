# The SysEx fuzz target: the codecs, message assembly and reply decoding, which
# depend on nothing but the product settings, with libFuzzer, ASan and UBSan.
# Needs clang (Debian: clang-14 and libclang-rt-14-dev). Expects
# UPDATER_SOURCE_ROOT to name the repository's root.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "The fuzz target needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()

set(_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

add_executable(sysex_fuzz
    "${UPDATER_SOURCE_ROOT}/tests/fuzz/SysExFuzz.cpp"
    "${UPDATER_SOURCE_ROOT}/sysex/SysExCodec.cpp"
    "${UPDATER_SOURCE_ROOT}/sysex/SysExDecode.cpp"
    "${UPDATER_SOURCE_ROOT}/sysex/SysExMessages.cpp")
target_include_directories(sysex_fuzz PRIVATE "${UPDATER_SOURCE_ROOT}")
target_compile_options(sysex_fuzz PRIVATE -Wall -Wextra ${_fuzz_flags})
target_link_options(sysex_fuzz PRIVATE ${_fuzz_flags})

# Comparison tracing guides the fuzzer to the magic bytes of the reply
# decoding and the header checks of the unpacker; in the byte loops of packing,
# CRC and the harness's own checks it finds nothing and costs most of the
# executions.
set_source_files_properties(
    "${UPDATER_SOURCE_ROOT}/tests/fuzz/SysExFuzz.cpp"
    "${UPDATER_SOURCE_ROOT}/sysex/SysExCodec.cpp"
    "${UPDATER_SOURCE_ROOT}/sysex/SysExMessages.cpp"
    PROPERTIES COMPILE_OPTIONS "-fno-sanitize-coverage=trace-cmp")
