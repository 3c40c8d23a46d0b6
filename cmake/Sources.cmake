# The sources of each library, by name: what ships, what simulates, and the
# codecs both share with the fuzz targets. A new source file is added here, in
# its folder's list. Included by the main build and by the standalone fuzz
# build (tests/fuzz), so both compile the same files.
get_filename_component(UPDATER_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The SysEx codecs, message templates and reply decoding: free of JUCE, so the
# fuzz targets build them alone.
set(UPDATER_CODEC_SOURCES
    sysex/SysExCodec.cpp
    sysex/SysExCodec.h
    sysex/SysExDecode.cpp
    sysex/SysExDecode.h
    sysex/SysExMessages.cpp
    sysex/SysExMessages.h)

# The update engine and what it stands on, the same on every platform: the
# conversation (update/), the codecs, the profile and the images (firmware/),
# and the seams it is handed (midi/MidiSystem.h, the platform/ interfaces)
# with the services that are plain C++ and JUCE's core. The web build (web/)
# compiles this same list for WebAssembly, so a source added here reaches
# both, and one left out of it is missed by the web build's link.
set(UPDATER_ENGINE_SOURCES
    firmware/DeviceFirmData.cpp
    firmware/DeviceFirmData.h
    firmware/FirmwareImages.cpp
    firmware/FirmwareImages.h
    firmware/ImageLoading.cpp
    firmware/ImageLoading.h
    firmware/ImageTexts.h
    firmware/ProductSettings.h

    midi/DeviceCloser.h
    midi/MidiSystem.h
    midi/OpenRefusal.cpp
    midi/OpenRefusal.h
    midi/RawMidiRoute.h

    ${UPDATER_CODEC_SOURCES}

    update/Exchange.cpp
    update/FirstIdentityReply.h
    update/ReplyInput.cpp
    update/ReplyLedger.cpp
    update/ReplyLedger.h
    update/RomProcedure.cpp
    update/RomProcess.h
    update/RunEnding.cpp
    update/RunRecord.cpp
    update/RunRecord.h
    update/RunRecordFormat.h
    update/StepResults.h
    update/UpdateEngine.cpp
    update/UpdateEngine.h
    update/UpdateRun.cpp
    update/UpdaterServices.h

    platform/ImagePlatform.h
    platform/JuceImagePlatform.cpp
    platform/JuceImagePlatform.h
    platform/MachineHold.h
    platform/Md5Digest.h
    platform/PollSleeper.h
    platform/SystemDescription.cpp
    platform/SystemDescription.h
    platform/ThreadPollSleeper.cpp
    platform/ThreadPollSleeper.h)

# Everything the updater ships (updater_core), folder by folder; the entry
# point (app/Main.cpp) belongs to the application target alone.
set(UPDATER_CORE_SOURCES
    app/CommandLine.cpp
    app/CommandLine.h
    app/ProductServices.cpp
    app/UpdaterApplication.cpp
    app/UpdaterApplication.h

    ${UPDATER_ENGINE_SOURCES}

    midi/CardOutput.h
    midi/DeviceCloser.cpp
    midi/InputRecords.h
    midi/RawMidiRoute.cpp
    midi/RawMidiWrite.cpp
    midi/RawMidiWrite.h

    ui/AlertPresenter.cpp
    ui/AlertPresenter.h
    ui/ClassicLookAndFeel.cpp
    ui/ClassicLookAndFeel.h
    ui/MainComponent.cpp
    ui/MainComponent.h
    ui/PanelControls.cpp
    ui/PanelControls.h
    ui/PanelLayout.h
    ui/ProgressBarLookAndFeel.cpp
    ui/ProgressBarLookAndFeel.h
    ui/QuietProgressBar.cpp
    ui/QuietProgressBar.h

    platform/Console.h
    platform/QueuedWindowInput.h
    platform/TimerPeriod.cpp
    platform/TimerPeriod.h)

# What differs by platform: MD5 from Windows' CNG there and from OpenSSL
# everywhere else; the command line's signals and console; the MIDI devices,
# on Windows the updater's own WinMM ports (midi/WinMmMidiSystem.h; JUCE's
# are never opened there), elsewhere JUCE's; on Linux, sending
# to a sound card's port through its raw MIDI device (midi/CardOutput.h; the
# rules that decide the route and the write, midi/RawMidiRoute and
# midi/RawMidiWrite, are free of the sound system and built everywhere, as are
# their tests), window input that Xlib has already read is delivered, and
# logind is asked for an inhibitor of sleep while a run writes the pedal. On
# Windows, too, the execution state that keeps the machine awake during a run
# and the main window's answer when the session is to end (both over
# platform/WindowsPowerApi.h).
if(WIN32)
    list(APPEND UPDATER_CORE_SOURCES
        platform/Md5DigestWindows.cpp
        platform/ConsoleWindows.cpp
        platform/WindowsConsole.h
        midi/WinMmApi.cpp
        midi/WinMmApi.h
        midi/WinMmInput.cpp
        midi/WinMmMidiSystem.cpp
        midi/WinMmMidiSystem.h
        midi/WinMmOutput.cpp
        midi/WinMmPorts.h
        platform/MachineHoldWindows.cpp
        platform/SessionEndGuard.cpp
        platform/SessionEndGuard.h
        platform/WindowsPowerApi.cpp
        platform/WindowsPowerApi.h)
else()
    list(APPEND UPDATER_CORE_SOURCES
        platform/Md5DigestOpenSsl.cpp
        platform/ConsolePosix.cpp
        midi/JuceMidiSystem.cpp)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND UPDATER_CORE_SOURCES
        platform/MachineHoldLinux.cpp
        platform/QueuedWindowInputX11.cpp
        midi/AlsaRawMidiOutput.cpp
        midi/AlsaRawMidiOutput.h
        midi/CardOutputAlsa.cpp)
else()
    list(APPEND UPDATER_CORE_SOURCES
        platform/QueuedWindowInputNone.cpp
        midi/CardOutputNone.cpp)
endif()
# The hold on sleep: Windows keeps the system required for the worker's
# thread, Linux asks logind; a platform without a hold of its own keeps none.
if(NOT WIN32 AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND UPDATER_CORE_SOURCES platform/MachineHoldNone.cpp)
endif()

# The engine's platform services in the web build (web/): MD5 from JUCE's own,
# since neither OpenSSL nor CNG is there.
set(UPDATER_WEB_PLATFORM_SOURCES
    platform/Md5DigestJuce.cpp)

# The simulation (updater_sim): the virtual MIDI system and the virtual pedal
# with its clock and options, for the tests and the tools only.
set(UPDATER_SIM_SOURCES
    sim/PanelButtons.h
    sim/PedalClock.h
    sim/PedalPollSleeper.h
    sim/PedalSetup.cpp
    sim/PedalSetup.h
    sim/VirtualMidiSystem.cpp
    sim/VirtualMidiSystem.h
    sim/VirtualPedal.cpp
    sim/VirtualPedal.h)

foreach(_list UPDATER_CODEC_SOURCES UPDATER_ENGINE_SOURCES UPDATER_CORE_SOURCES UPDATER_WEB_PLATFORM_SOURCES
              UPDATER_SIM_SOURCES)
    list(TRANSFORM ${_list} PREPEND "${UPDATER_SOURCE_ROOT}/")
endforeach()
