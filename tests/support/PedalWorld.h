#pragma once

#include "firmware/DeviceFirmData.h"
#include "firmware/FirmwareImages.h"
#include "platform/JuceImagePlatform.h"
#include "sim/PedalPollSleeper.h"
#include "sim/VirtualMidiSystem.h"
#include "sim/VirtualPedal.h"
#include "support/HeldSendMidiSystem.h"
#include "support/TestImages.h"
#include "update/UpdaterServices.h"

#include <algorithm>
#include <vector>

// The virtual pedal behind one virtual input and output, both named "Pedal",
// with the pedal's poll clock as the wait's pause: a run takes no real time
// beyond the work itself, and every time limit is counted exactly as the
// product counts it. Whoever runs the update (a bare engine, the window) is
// built over `services`.
struct PedalWorld
{
    VirtualMidiSystem midi;
    // What the ports are opened through: the virtual system, with a send that
    // may be held (see HeldSendMidiSystem).
    HeldSendMidiSystem sends { midi };
    VirtualPedal pedal;
    PedalPollSleeper pedalPause { pedal };
    JuceImagePlatform images; // the shipped images beside the test program
    UpdaterServices services { sends, pedalPause, images };

    PedalWorld()
        : PedalWorld ({ "Pedal" }, { "Pedal" })
    {
    }

    // The pedal among other devices: it answers through the input named
    // "Pedal" (every output reaches it; what was opened is in the MIDI
    // system's record).
    PedalWorld (const juce::StringArray& inputs, const juce::StringArray& outputs)
        : pedal { midi, inputs.indexOf ("Pedal"), VirtualPedal::TimeBase::pollClock }
    {
        midi.setInputDevices (inputs);
        midi.setOutputDevices (outputs);
    }

    static FirmwareImages shippedImages()
    {
        JuceImagePlatform shipped;
        return loadFirmwareImages (shipped);
    }

    // The pedal's flash holds `firmware` in all three regions.
    bool flashHolds (const FirmwareImages& firmware) const
    {
        const auto flash = pedal.getFlash();
        const auto holds = [&flash] (int address, const juce::MemoryBlock& image)
        {
            return std::equal (flash.begin() + address, flash.begin() + address + (long) image.getSize(),
                               static_cast<const uint8_t*> (image.getData()));
        };
        return holds (DeviceFirmData::getBootRomDataAddress(), firmware.boot)
               && holds (DeviceFirmData::getFSRomDataAddress(), firmware.fs)
               && holds (DeviceFirmData::getMainRomDataAddress(), firmware.main);
    }

    // The pedal accepted "processed", and received it after every code packet.
    bool processedAfterEveryPacket() const
    {
        const auto received = pedal.getReceived();
        int lastPacket = -1, lastProcessed = -1;
        for (int i = 0; i < (int) received.size(); ++i)
        {
            const auto& m = received[(size_t) i];
            if (m.size() > 4 && m[1] == ProductSettings::manufacturerId && m[4] == 0x02)
                lastPacket = i;
            if (m.size() > 4 && m[1] == ProductSettings::manufacturerId && m[4] == 0x04)
                lastProcessed = i;
        }
        return pedal.wasProcessed() && lastProcessed > lastPacket;
    }
};
