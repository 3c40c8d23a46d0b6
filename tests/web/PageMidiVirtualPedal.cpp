// The page's engine over the virtual pedal instead of Web MIDI, for the page
// tests' whole updates: the page, its bridge, the engine and its worker are
// the product's; only the devices are the simulation's, named as a pedal's.
#include "web/PageMidi.h"

#include "sim/VirtualMidiSystem.h"
#include "sim/VirtualPedal.h"

MidiSystem& pageMidiSystem()
{
    struct World
    {
        World()
        {
            midi.setInputDevices ({ "Virtual Pedal In" });
            midi.setOutputDevices ({ "Virtual Pedal Out" });
        }

        VirtualMidiSystem midi;
        VirtualPedal pedal { midi, 0, VirtualPedal::TimeBase::realTime };
    };
    static World world;
    return world.midi;
}
