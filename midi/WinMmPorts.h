#pragma once

#include "midi/MidiSystem.h"
#include "midi/WinMmApi.h"

#include <memory>

// The updater's own WinMM ports, which WinMmMidiSystem opens by the device's
// real winmm id. Both outlive nothing of the driver: what the driver may
// still hold when they go is parked (midi/WinMmApi.h).

// An output whose sends hand each message to the driver and wait, bounded and
// open to the sending thread's exit request, until the driver is done with it
// (midi/WinMmOutput.cpp). nullptr when winmm cannot open the device, and
// then `whyNot`, when given, says why (winMmOpenRefusal).
// What the driver refuses where no send waits for it goes to `report`.
std::unique_ptr<MidiOutputPort> openWinMmOutput (const WinMmApi& api, WinMmReport& report, UINT deviceId,
                                                 juce::String* whyNot = nullptr);

// An input that gathers what the driver hands over on a thread of its own and
// calls `callback` there with whole messages (midi/WinMmInput.cpp). nullptr
// when winmm cannot open the device or take its buffers, and then `whyNot`,
// when given, says why. Every refusal of the driver's goes to `report` too.
std::unique_ptr<MidiInputPort> openWinMmInput (const WinMmApi& api, WinMmReport& report, UINT deviceId,
                                               juce::MidiInputCallback* callback, juce::String* whyNot = nullptr);

// How many System Exclusive buffers an input keeps queued, and their size:
// Windows drops an incoming System Exclusive message that finds no buffer
// queued, so there are enough that the driver always finds one while our
// thread hands the returned ones back.
constexpr int winMmInputBufferCount = 32;
constexpr int winMmInputBufferBytes = 512;
