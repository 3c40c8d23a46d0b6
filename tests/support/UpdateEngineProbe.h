#pragma once

#include "update/UpdateEngine.h"

// Tests read and set the engine's reply state through this one friend: what
// the MIDI input callback stores, and the buffer the worker sends from.
struct UpdateEngineProbe
{
    UpdateEngine& engine;

    int replyStatus() const { return engine.replyStatus.load(); }
    void setReplyStatus (int v) { engine.replyStatus = v; }
    int deviceCode() const { return engine.deviceCode.load(); }
    void setDeviceCode (int v) { engine.deviceCode = v; }
    const ReplyLedger& replyLedger() const { return engine.replyLedger; }
    // As openPorts leaves it: for tests that run several steps by hand, each
    // as if it were the first of a run.
    void resetReplyLedger() { engine.replyLedger.reset(); }
    unsigned char* sendBuffer() { return engine.sendBuffer.get(); }
};
