#pragma once

#include "support/PedalWorld.h"
#include "support/RecordingEngine.h"
#include "support/UpdateEngineProbe.h"

#include <memory>

// A bare update engine, with no window, wired to the virtual pedal (see
// PedalWorld), what it tells its owner recorded: the conversation as the
// engine holds it, whoever owns it.
struct UpdateWorld : PedalWorld
{
    enum class Images
    {
        small,  // TestImages::small(): a whole run is 12 messages
        shipped // loaded by the engine itself, as the product does
    };

    // The images the engine was given, for what the tests expect of the pedal.
    FirmwareImages firmware;
    RecordedOwner owner;
    std::unique_ptr<RecordingEngine> engine;

    // With a record folder, the engine's runs leave their records there.
    explicit UpdateWorld (Images which = Images::small, const juce::File& recordFolder = {})
    {
        services.recordFolder = recordFolder;

        if (which == Images::shipped)
        {
            firmware = shippedImages();
            engine = std::make_unique<RecordingEngine> (services, owner);
        }
        else
        {
            firmware = TestImages::small();
            engine = std::make_unique<RecordingEngine> (services, owner, firmware);
        }
    }

    explicit UpdateWorld (const FirmwareImages& images)
        : firmware (images)
    {
        engine = std::make_unique<RecordingEngine> (services, owner, firmware);
    }

    ~UpdateWorld() { engine.reset(); } // the worker goes before the pedal and the MIDI system

    UpdateEngineProbe probe() { return { *engine }; }

    // Opens the pedal's ports and starts a run, as the window's "Execute" does.
    bool startUpdate()
    {
        if (engine->openPorts (0, "Pedal", 0, "Pedal").isNotEmpty())
            return false;
        engine->startThread();
        return true;
    }

    // Runs one whole update; true once it has ended.
    bool runUpdate() { return startUpdate() && engine->waitForThreadToExit (300000); }

    bool flashHoldsImages() const { return flashHolds (firmware); }

    // The run ended once, told as `outcome`.
    bool concludedOnceAs (RunOutcome outcome) const
    {
        return owner.getConcluded() == std::vector<RunOutcome> { outcome };
    }
};
