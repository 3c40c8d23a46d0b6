#pragma once

#include "firmware/ProductSettings.h"
#include "platform/JuceImagePlatform.h"
#include "sim/PedalPollSleeper.h"
#include "sim/VirtualMidiSystem.h"
#include "sim/VirtualPedal.h"
#include "support/HeldSendMidiSystem.h"
#include "support/MainComponentProbe.h"
#include "support/Pump.h"
#include "support/RecordingAlerts.h"

#include <algorithm>
#include <memory>
#include <vector>

// A panel wired to the virtual pedal through one virtual input and output,
// with recorded boxes and the pedal's poll clock as the wait's pause: a run
// takes no real time beyond the work itself, and every time limit is counted
// exactly as the product counts it.
struct UpdateWorld
{
    // Small images of known layout: boot takes two packets (4096 + 904), FS
    // exactly one full packet, main three (4096 + 4096 + 808). Messages of a
    // whole run, numbered as the pedal receives them: 1 identity, 2 version-up,
    // 3 erase main, 4 erase boot, 5-6 boot packets, 7 erase FS, 8 FS packet,
    // 9-11 main packets, 12 processed.
    static juce::MemoryBlock testImage (size_t size, uint32_t seed)
    {
        juce::MemoryBlock block (size);
        auto* bytes = static_cast<uint8_t*> (block.getData());
        uint32_t x = seed;
        for (size_t i = 0; i < size; ++i)
        {
            x = x * 1664525u + 1013904223u;
            bytes[i] = (uint8_t) (x >> 24); // every value, 0x80 and up and 0xFF included
        }
        return block;
    }

    VirtualMidiSystem midi;
    // What the panel opens its devices through: the virtual system, with a
    // send that may be held (see HeldSendMidiSystem).
    HeldSendMidiSystem sends { midi };
    VirtualPedal pedal { midi, 0, VirtualPedal::TimeBase::pollClock };
    PedalPollSleeper pedalPause { pedal };
    RecordingAlerts alerts;
    JuceImagePlatform images;
    UpdaterServices services { sends, alerts, pedalPause, images };
    std::unique_ptr<MainComponent> panel;

    // With a record folder, the panel's runs leave their records there.
    explicit UpdateWorld (bool shippedImages = false, const juce::File& recordFolder = {})
    {
        midi.setInputDevices ({ "Pedal" });
        midi.setOutputDevices ({ "Pedal" });
        services.recordFolder = recordFolder;
        panel = std::make_unique<MainComponent> (services);

        if (! shippedImages)
        {
            probe().setImages (testImage (5000, 1), testImage (4096, 2), testImage (9000, 3));
            alerts.clear(); // the loader's verdict on the shipped images does not matter here
        }
    }

    ~UpdateWorld() { panel.reset(); } // the worker goes before the pedal and the MIDI system

    MainComponentProbe probe() { return { *panel }; }

    // Presses "Execute" and runs the message loop until the run has ended.
    bool runUpdate()
    {
        probe().executeButton().triggerClick();
        if (! pumpUntil ([this] { return ! probe().exitButton().isEnabled() || ! alerts.getBoxes().empty(); }))
            return false;
        return pumpUntil ([this] { return probe().exitButton().isEnabled() && ! panel->isThreadRunning(); }, 300000);
    }

    // The pedal's flash holds the panel's images in all three regions.
    bool flashHoldsImages()
    {
        const auto flash = pedal.getFlash();
        auto p = probe();
        const auto holds = [&flash] (uint32_t address, const juce::MemoryBlock& image)
        {
            return std::equal (flash.begin() + address, flash.begin() + address + image.getSize(),
                               static_cast<const uint8_t*> (image.getData()));
        };
        return holds (ProductSettings::bootRomAddress, p.bootImage())
               && holds (ProductSettings::fsRomAddress, p.fsImage())
               && holds (ProductSettings::mainRomAddress, p.mainImage());
    }

    // The pedal accepted "processed", and received it after every code packet.
    bool processedAfterEveryPacket()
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

    bool onlyExitEnabled()
    {
        auto p = probe();
        return p.exitButton().isEnabled() && ! p.executeButton().isEnabled() && ! p.rescanButton().isEnabled()
               && ! p.inputBox().isEnabled() && ! p.outputBox().isEnabled();
    }
};
