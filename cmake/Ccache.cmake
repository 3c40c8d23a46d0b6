# ccache, when present. JUCE's juce_Time.cpp uses __DATE__/__TIME__ and -g
# hashes the working directory, so without these settings every build of
# JUCE's modules misses; with them a build in another folder reuses the cache.
# The base is the repository's root, whichever build (the desktop's, web/)
# includes this.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    get_filename_component(_ccache_base "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
    set(_ccache_launcher
        ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
        CCACHE_BASEDIR=${_ccache_base}
        CCACHE_NOHASHDIR=1
        ${CCACHE_PROGRAM})
    set(CMAKE_C_COMPILER_LAUNCHER ${_ccache_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_ccache_launcher})
endif()
