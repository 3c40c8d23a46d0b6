// The page's side of the engine: the same UpdateEngine as the desktop's
// window, run on its own worker thread, with the page's main thread in the
// window's place. The page (web/page/page.js) calls the functions at the end
// of this file on its main thread; none of them waits for the worker except
// pagePanelExit, which the page calls only when no run is underway. The
// engine's hooks run on the worker and reach the page by calls queued to the
// main thread, never waited for: a box is a page dialog the worker waits for
// on an event that the page's dismissal signals.
//
// Every record reaches the page as soon as it is written, before the box that
// ends its run, and the page keeps it in the browser's storage; the record of
// a run still going is kept here as far as it has got, for the page to store
// when its tab goes mid-run.

#include "firmware/ImageTexts.h"
#include "platform/JuceImagePlatform.h"
#include "platform/MachineHold.h"
#include "ui/PanelLayout.h"
#include "ui/PanelTexts.h"
#include "update/RunRecord.h"
#include "update/UpdateEngine.h"
#include "web/PageMidi.h"
#include "web/WebPollSleeper.h"

#include <emscripten.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>

namespace
{
// In emscripten's file system (in memory): the page offers each record for
// download and keeps the latest in the browser's storage itself.
const char* const recordFolderPath = "/records";
// Where the record of a run just begun is written once, for the name its
// file will have when the run ends.
const char* const nameFolderPath = "/records-named";
// How often the worker copies the record of the run underway for the page,
// at most: the copy is the whole text, and a packet is acknowledged every
// few milliseconds.
constexpr juce::uint32 recordCopyEveryMs = 1000;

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

WebPollSleeper sleeper;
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
        {
            // The refused run's record is written already.
            handOverRecord();
            return refusal;
        }

        // The worker is not running yet: the record, begun, is this thread's
        // to read.
        nameUnderway = nameForRecord();
        copyRecordSoFar();
        bytesToShow = 0;
        startThread();
        return {};
    }

    // Main thread: the devices as "Rescan Device" lists them now, as a JSON
    // array (a name may hold a line break).
    juce::String listDevices (bool outputs)
    {
        auto& names = outputs ? outputNames : inputNames;
        names = outputs ? services.midi.getOutputDeviceNames() : services.midi.getInputDeviceNames();
        juce::Array<juce::var> list;
        for (const auto& name : names)
            list.add (name);
        return juce::JSON::toString (juce::var (list), true);
    }

    int getBytesToShow() const noexcept { return bytesToShow.load(); }

    // Main thread, when the page's dialog for the worker's box has closed.
    void boxDismissed() { boxClosed.signal(); }

    // Main thread, any time: the record of the run underway as the worker
    // last copied it, and the name its file will have.
    juce::String getRecordSoFar() const
    {
        const std::lock_guard<std::mutex> lock (recordSoFarLock);
        return recordSoFar;
    }

    const juce::String& getNameUnderway() const noexcept { return nameUnderway; }

private:
    // The record is copied at the write's first packet (every step before
    // it has ended then) and then at most once a second.
    void progressMoved (int bytes) override
    {
        const auto firstPacket = bytesToShow.exchange (bytes) == 0;
        if (firstPacket || juce::Time::getMillisecondCounter() - lastRecordCopyMs >= recordCopyEveryMs)
            copyRecordSoFar();
    }

    void showBox (BoxIcon icon, const juce::String& text) override
    {
        // The record is written before the box: the page keeps it before it
        // shows the box, so that a tab closed on the box keeps it too.
        handOverRecord();
        boxClosed.reset();
        MAIN_THREAD_ASYNC_EM_ASM ({ pagePanel.showEngineBox ($0, $1, $2); }, pageCopy (boxTitle (icon)),
                                  pageCopy (text), pageCopy (PanelTexts::boxButton));

        // The box gives way to the exit request, as the desktop's does: who
        // stops the run is then waiting for this thread.
        while (! boxClosed.wait (50))
            if (threadShouldExit())
                return;
    }

    void runConcluded (RunOutcome how) override
    {
        // A run that ended without a box has its record handed over here,
        // before the page is told of the end.
        handOverRecord();
        MAIN_THREAD_ASYNC_EM_ASM ({ pagePanel.runEnded ($0, $1); }, (int) how, bytesToShow.load());
    }

    // The newest record in the folder, when it is one the page has not been
    // given yet: the one the engine has just written. On the worker, or on
    // the main thread while no worker runs.
    void handOverRecord()
    {
        const auto written = RunRecord::findRecords (juce::File (recordFolderPath));
        if (written.isEmpty() || written.getLast() == lastHandedOver)
            return;
        lastHandedOver = written.getLast();
        MAIN_THREAD_ASYNC_EM_ASM ({ pagePanel.keepRecord ($0, $1); }, pageCopy (lastHandedOver.getFileName()),
                                  pageCopy (lastHandedOver.loadFileAsString()));
    }

    // The name the record's file will have, by writing the record as begun
    // once where nothing else is written: the engine names its files.
    juce::String nameForRecord() const
    {
        const juce::File folder (nameFolderPath);
        folder.deleteRecursively();
        const auto written = RunRecord::write (folder, getRecord().getText(), getRecord().getStartTime());
        folder.deleteRecursively();
        return written.file.getFileName();
    }

    // On the worker, or on the main thread before it starts.
    void copyRecordSoFar()
    {
        lastRecordCopyMs = juce::Time::getMillisecondCounter();
        const auto text = getRecord().getText();
        const std::lock_guard<std::mutex> lock (recordSoFarLock);
        recordSoFar = text;
    }

    // Published by the worker after every acknowledged packet; the page reads
    // it four times a second, so the worker never waits for a paint.
    std::atomic<int> bytesToShow { 0 };
    juce::WaitableEvent boxClosed;
    // The lists as last shown; main thread only.
    juce::StringArray inputNames;
    juce::StringArray outputNames;
    // The record last handed to the page; the worker's while it runs, else
    // the main thread's.
    juce::File lastHandedOver;
    // Set on the main thread before the worker starts, read there after.
    juce::String nameUnderway;
    // The worker's, and the main thread's before it starts.
    juce::uint32 lastRecordCopyMs = 0;
    // Written by the worker, read by the page's main thread at any time.
    mutable std::mutex recordSoFarLock;
    juce::String recordSoFar;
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

    // The devices as a JSON array of names, as "Rescan Device" lists them.
    EMSCRIPTEN_KEEPALIVE const char* pagePanelDeviceNames (int outputs)
    {
        return forPage (panel->listDevices (outputs != 0));
    }

    EMSCRIPTEN_KEEPALIVE const char* pagePanelExecute (int inputIndex, int outputIndex)
    {
        return forPage (panel->execute (inputIndex, outputIndex));
    }

    EMSCRIPTEN_KEEPALIVE void pagePanelBoxDismissed() { panel->boxDismissed(); }

    // The record of the run underway as far as it has got, and its name; the
    // page stores them as the run goes and when its tab goes.
    EMSCRIPTEN_KEEPALIVE const char* pagePanelRecordSoFar() { return forPage (panel->getRecordSoFar()); }

    EMSCRIPTEN_KEEPALIVE const char* pagePanelRecordNameUnderway() { return forPage (panel->getNameUnderway()); }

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
}
