#pragma once

#include "midi/MidiSystem.h"

// The MIDI system behind the page's engine (web/PageBridge.cpp), alive for
// the whole page: the browser's Web MIDI in the page that ships
// (web/PageMidiWeb.cpp); the virtual pedal in the page the tests build
// (tests/web/PageMidiVirtualPedal.cpp), which runs whole updates.
MidiSystem& pageMidiSystem();
