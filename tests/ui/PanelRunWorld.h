#pragma once

#include "support/MainComponentProbe.h"
#include "support/PedalWorld.h"
#include "support/Pump.h"
#include "support/RecordingAlerts.h"

#include <memory>

// The window's panel over the virtual pedal (see PedalWorld), with the small
// test images (TestImages::small, 18,096 bytes) and recorded boxes: what the
// window shows of a run.
struct PanelRunWorld : PedalWorld
{
    RecordingAlerts alerts;
    std::unique_ptr<MainComponent> panel;

    PanelRunWorld() { panel = std::make_unique<MainComponent> (services, alerts, TestImages::small()); }
    ~PanelRunWorld() { panel.reset(); } // the worker goes before the pedal and the MIDI system

    MainComponentProbe probe() { return { *panel }; }

    // Presses "Execute" and runs the message loop until the run has ended.
    bool runUpdate()
    {
        probe().executeButton().triggerClick();
        if (! pumpUntil ([this] { return ! probe().exitButton().isEnabled() || ! alerts.getBoxes().empty(); }))
            return false;
        return pumpUntil ([this] { return probe().exitButton().isEnabled() && ! panel->isThreadRunning(); }, 300000);
    }
};
