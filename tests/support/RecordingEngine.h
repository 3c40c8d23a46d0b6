#pragma once

#include "support/BoxRecord.h"
#include "update/UpdateEngine.h"

#include <mutex>
#include <vector>

// A box an engine asked its owner for.
struct EngineBox
{
    BoxIcon icon;
    juce::String message;
};

// What an engine told its owner, recorded instead of shown: its boxes, its
// progress and how its runs ended. It outlives the engine, so that what a
// stopped engine said can be read after it has gone. Safe from any thread.
class RecordedOwner : public BoxRecord<EngineBox>
{
public:
    // Every byte count the engine's progress gave, in order.
    std::vector<int> getProgress() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return progress;
    }

    // Every outcome a run ended with: one per run that has ended.
    std::vector<RunOutcome> getConcluded() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return concluded;
    }

    void progressMoved (int bytes)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        progress.push_back (bytes);
    }

    void runConcluded (RunOutcome outcome)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        concluded.push_back (outcome);
    }

private:
    mutable std::mutex mutex;
    std::vector<int> progress;
    std::vector<RunOutcome> concluded;
};

// An update engine with no window, its owner's side recorded in a
// RecordedOwner, whose steps of the conversation can also be driven one by one.
class RecordingEngine final : public UpdateEngine
{
public:
    // Over the images that `services` finds, as the product loads them.
    RecordingEngine (const UpdaterServices& services, RecordedOwner& o)
        : UpdateEngine (services)
        , owner (o)
    {
    }

    RecordingEngine (const UpdaterServices& services, RecordedOwner& o, FirmwareImages images)
        : UpdateEngine (services, std::move (images))
        , owner (o)
    {
    }

    ~RecordingEngine() override { stopRunAndClosePorts(); }

    using UpdateEngine::codePacketImageBytes;
    using UpdateEngine::createCodePacketMessage;
    using UpdateEngine::createRomEraseMessage;
    using UpdateEngine::createRomProcessList;
    using UpdateEngine::exchange;
    using UpdateEngine::getRecord;
    using UpdateEngine::romProcedure;
    using UpdateEngine::update_RomErase;
    using UpdateEngine::update_RomWrite;

private:
    void progressMoved (int bytes) override { owner.progressMoved (bytes); }
    void showBox (BoxIcon icon, const juce::String& text) override { owner.add ({ icon, text }); }
    void runConcluded (RunOutcome outcome) override { owner.runConcluded (outcome); }

    RecordedOwner& owner;
};
