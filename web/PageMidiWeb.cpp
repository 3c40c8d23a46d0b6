/*
 * Gives every caller one shared Web MIDI system, built on first call.
 */
#include "web/PageMidi.h"

#include "web/WebMidiSystem.h"

MidiSystem& pageMidiSystem()
{
    static WebMidiSystem midi;
    return midi;
}
