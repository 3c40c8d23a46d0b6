// The page's side of the engine: the same UpdateEngine as the desktop's
// window, run on its own worker thread, with the page's main thread in the
// window's place. The page (web/page/page.js) calls the functions at the end
// of this file on its main thread; none of them waits for the worker except
// pagePanelExit, which the page calls only when no run is underway. The
// engine's hooks run on the worker and reach the page by calls queued to the
// main thread, never waited for: a box is a page dialog the worker waits for
// on an event that the page's dismissal signals.

#include "firmware/ImageTexts.h"
#include "platform/JuceImagePlatform.h"
#include "platform/MachineHold.h"
#include "platform/ThreadPollSleeper.h"
#include "ui/PanelLayout.h"
#include "ui/PanelTexts.h"
#include "update/RunRecord.h"
#include "update/UpdateEngine.h"
#include "web/PageMidi.h"

#include <emscripten.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>

namespace
{
// In emscripten's file system (in memory): the page offers each record for
// download and keeps the latest in the browser's storage itself.
const char* const recordFolderPath = "/records";

// A copy of `text` that the page's side frees once it has read it, so that a
// call queued to the main thread never reads a text its sender let go.
char* pageCopy (const juce::String& text) { return strdup (text.toRawUTF8()); }

// The screen kept on while a run writes the pedal: the browser's screen wake
// lock, which the page asks for on the main thread (a hidden tab loses it;
// the page asks again when it is shown). The answer comes later, so the
// record says that it was asked for, or that this browser has none.
class ScreenWakeHold final : public MachineHold
{
public:
    juce::String take() override
    {
        const auto asked = MAIN_THREAD_EM_ASM_INT ({ return pagePanel.holdScreen() ? 1 : 0; });
        held = asked != 0;
        return held ? "the browser's screen wake lock, asked for" : "none: this browser has no screen wake lock";
    }

    void release() override
    {
        if (held)
            MAIN_THREAD_ASYNC_EM_ASM ({ pagePanel.releaseScreen(); });
        held = false;
    }

private:
    bool held = false;
};

ThreadPollSleeper sleeper;
JuceImagePlatform images;
ScreenWakeHold screenHold;

class PagePanel final : public UpdateEngine
{
public:
    PagePanel()
        : UpdateEngine (UpdaterServices { pageMidiSystem(), sleeper, images, juce::File (recordFolderPath),
                                          RunRecordFormat::originPage, &screenHold })
    {
    }

    ~PagePanel() override { stopRunAndClosePorts(); }

    // Main thread: "Execute" with these devices chosen. The box's text when
    // the run cannot start, else empty and the worker runs.
    juce::String execute (int inputIndex, int outputIndex)
    {
        if (! imagesLoaded())
            return imagesNotLoadedText;

        // The devices by the list the user chose from: a port gone since then
        // is refused by the MIDI system, not replaced.
        const auto refusal = openPorts (inputIndex, inputNames[inputIndex], outputIndex, outputNames[outputIndex]);
        if (refusal.isNotEmpty())
            return refusal;

        bytesToShow = 0;
        startThread();
        return {};
    }

    // Main thread: the devices as "Rescan Device" lists them now, one a line.
    juce::String listDevices (bool outputs)
    {
        auto& names = outputs ? outputNames : inputNames;
        names = outputs ? services.midi.getOutputDeviceNames() : services.midi.getInputDeviceNames();
        return names.joinIntoString ("\n");
    }

    int getBytesToShow() const noexcept { return bytesToShow.load(); }

    // Main thread, when the page's dialog for the worker's box has closed.
    void boxDismissed() { boxClosed.signal(); }

    // Main thread, once the page has been told that the run ended: the
    // record's text and its file's name.
    const juce::String& getRecordText() const noexcept { return recordText; }
    const juce::String& getRecordName() const noexcept { return recordName; }

private:
    void progressMoved (int bytes) override { bytesToShow.store (bytes); }

    void showBox (BoxIcon icon, const juce::String& text) override
    {
        boxClosed.reset();
        MAIN_THREAD_ASYNC_EM_ASM ({ pagePanel.showEngineBox ($0, $1, $2); }, pageCopy (boxTitle (icon)),
                                  pageCopy (text), pageCopy (PanelTexts::boxButton));

        // The box gives way to the exit request, as the desktop's does: who
        // stops the run is then waiting for this thread.
        while (! boxClosed.wait (50))
        {
            if (threadShouldExit())
            {
                MAIN_THREAD_ASYNC_EM_ASM ({ pagePanel.closeEngineBox(); });
                return;
            }
        }
    }

    void runConcluded (RunOutcome how) override
    {
        // The record was written before the box; the newest in the folder is
        // this run's. Read here, before the page is told, so that the page
        // reads it after.
        const auto written = RunRecord::findRecords (juce::File (recordFolderPath));
        recordText = written.isEmpty() ? juce::String() : written.getLast().loadFileAsString();
        recordName = written.isEmpty() ? juce::String() : written.getLast().getFileName();
        MAIN_THREAD_ASYNC_EM_ASM ({ pagePanel.runEnded ($0, $1); }, (int) how, bytesToShow.load());
    }

    // Published by the worker after every acknowledged packet; the page reads
    // it ten times a second, so the worker never waits for a paint.
    std::atomic<int> bytesToShow { 0 };
    juce::WaitableEvent boxClosed;
    // The lists as last shown; main thread only.
    juce::StringArray inputNames;
    juce::StringArray outputNames;
    juce::String recordText;
    juce::String recordName;
};

std::unique_ptr<PagePanel> panel;

// A text for the page, alive until the next call that returns one.
const char* forPage (const juce::String& text)
{
    static juce::String kept;
    kept = text;
    return kept.toRawUTF8();
}
} // namespace

extern "C"
{
    // Loads and checks the images from /Resources, where the page has put the
    // files it fetched; returns how many failed (pagePanelImageProblem tells each).
    EMSCRIPTEN_KEEPALIVE int pagePanelCreate()
    {
        panel = std::make_unique<PagePanel>();
        return panel->getImageProblems().size();
    }

    EMSCRIPTEN_KEEPALIVE const char* pagePanelImageProblem (int index)
    {
        return forPage (panel->getImageProblems()[index]);
    }

    EMSCRIPTEN_KEEPALIVE int pagePanelTotalBytes() { return panel->getTotalImageBytes(); }

    EMSCRIPTEN_KEEPALIVE int pagePanelBytesWritten() { return panel->getBytesToShow(); }

    // The devices one a line, as "Rescan Device" lists them.
    EMSCRIPTEN_KEEPALIVE const char* pagePanelDeviceNames (int outputs)
    {
        return forPage (panel->listDevices (outputs != 0));
    }

    EMSCRIPTEN_KEEPALIVE const char* pagePanelExecute (int inputIndex, int outputIndex)
    {
        return forPage (panel->execute (inputIndex, outputIndex));
    }

    EMSCRIPTEN_KEEPALIVE void pagePanelBoxDismissed() { panel->boxDismissed(); }

    EMSCRIPTEN_KEEPALIVE const char* pagePanelRecordText() { return forPage (panel->getRecordText()); }

    EMSCRIPTEN_KEEPALIVE const char* pagePanelRecordName() { return forPage (panel->getRecordName()); }

    // "Exit": the worker stopped (it has ended when "Exit" is enabled) and the
    // ports closed.
    EMSCRIPTEN_KEEPALIVE void pagePanelExit() { panel.reset(); }

    // The panel's words and the box texts, from the same constants as the
    // desktop's, by name.
    EMSCRIPTEN_KEEPALIVE const char* pagePanelText (const char* name)
    {
        struct Named
        {
            const char* name;
            const char* text;
        };
        static const Named texts[] = {
            { "inputLabel", PanelTexts::inputLabel },
            { "inputTitle", PanelTexts::inputTitle },
            { "outputLabel", PanelTexts::outputLabel },
            { "outputTitle", PanelTexts::outputTitle },
            { "rescanButton", PanelTexts::rescanButton },
            { "counterFormat", PanelTexts::counterFormat },
            { "progressTitle", PanelTexts::progressTitle },
            { "executeButton", PanelTexts::executeButton },
            { "exitButton", PanelTexts::exitButton },
            { "boxButton", PanelTexts::boxButton },
            { "errorBoxTitle", errorBoxTitle },
            { "completionText", completionText },
        };
        if (std::strcmp (name, "windowTitle") == 0)
            return forPage (juce::String (ProductSettings::productName) + PanelLayout::windowTitleSuffix);
        for (const auto& named : texts)
            if (std::strcmp (named.name, name) == 0)
                return named.text;
        return "";
    }

    // The image files the page fetches into /Resources before pagePanelCreate, in
    // loading order; empty past the last.
    EMSCRIPTEN_KEEPALIVE const char* pagePanelImageFile (int index)
    {
        if (! juce::isPositiveAndBelow (index, (int) std::size (imageTexts)))
            return "";
        return forPage (juce::String (imageTexts[index].resourceName) + "." + imageType);
    }

    EMSCRIPTEN_KEEPALIVE int pagePanelRecordsKept() { return RunRecord::recordsKept; }

    EMSCRIPTEN_KEEPALIVE int pagePanelCompletedOutcome() { return (int) RunOutcome::completed; }
}
