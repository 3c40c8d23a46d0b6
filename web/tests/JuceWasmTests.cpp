// JUCE as the web build mends it (cmake/juce/juce_core-wasm.patch and
// web/JuceWasmNative.cpp): what the engine relies on, checked where JUCE 7.0.5
// alone gets it wrong or lacks it in WebAssembly.

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

// JUCE names no byte order for WebAssembly, and without the patch takes it
// for big-endian: every conversion below then comes out reversed, and
// juce::MD5, the engine's digest here, gives no reference digest.
TEST (JuceByteOrder, IsLittleEndianAsWebAssemblyIs)
{
    const unsigned char bytes[] = { 0x01, 0x02, 0x03, 0x04 };
    EXPECT_FALSE (juce::ByteOrder::isBigEndian());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x04030201u);
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes), 0x01020304u);

    uint32_t native = 0;
    std::memcpy (&native, bytes, sizeof (native));
    EXPECT_EQ (juce::ByteOrder::swapIfBigEndian (native), 0x04030201u);

    // RFC 1321's "abc".
    EXPECT_EQ (juce::MD5 ("abc", 3).toHexString(), "900150983cd24fb0d6963f7d28e17f72");
}

// Without the patch, _DEBUG does not reach JUCE_DEBUG here, and JUCE's
// assertions, on in every desktop Debug build, say nothing.
TEST (JuceAssertions, SpeakInADebugBuild)
{
#ifdef _DEBUG
    ::testing::internal::CaptureStderr();
    jassertfalse;
    const auto said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE (said.find ("JUCE Assertion failure"), std::string::npos) << said;
#else
    GTEST_SKIP() << "a release build has no assertions";
#endif
}

// juce::Thread is the engine's worker: started as a pthread, it runs on a
// thread of its own, sees the exit request and ends.
TEST (JuceThreads, StartRunAndStopOnThreadsOfTheirOwn)
{
    struct Worker final : juce::Thread
    {
        Worker()
            : juce::Thread ("worker")
        {
        }

        void run() override
        {
            ranOn = getCurrentThreadId();
            while (! threadShouldExit())
                wait (1);
            sawExit = true;
        }

        std::atomic<juce::Thread::ThreadID> ranOn { nullptr };
        std::atomic<bool> sawExit { false };
    };

    for (const auto priority : { juce::Thread::Priority::normal, juce::Thread::Priority::high })
    {
        Worker worker;
        ASSERT_TRUE (worker.startThread (priority));
        for (int i = 0; i < 5000 && worker.ranOn.load() == nullptr; ++i)
            juce::Thread::sleep (1);

        EXPECT_NE (worker.ranOn.load(), nullptr) << "never ran";
        EXPECT_NE (worker.ranOn.load(), juce::Thread::getCurrentThreadId());
        EXPECT_TRUE (worker.stopThread (5000));
        EXPECT_TRUE (worker.sawExit.load());
        EXPECT_FALSE (worker.isThreadRunning());
    }
}

// Time::formatted goes through wcsftime, which emscripten's C library lacks:
// the records' times and file names are made with it. Local fields in, local
// fields out, so the machine's zone does not matter.
TEST (JuceTime, FormatsAsStrftimeDoes)
{
    const juce::Time t (2024, 1, 29, 13, 5, 9, 371, true); // 29 February 2024, 13:05:09.371

    struct Case
    {
        const char* format;
        juce::String expected;
    };
    const Case cases[] = {
        { "%Y-%m-%dT%H:%M:%S", "2024-02-29T13:05:09" },
        { "%Y-%m-%d_%H-%M-%S", "2024-02-29_13-05-09" }, // a record's file name
        { "%A %d %B", "Thursday 29 February" },
        { "%%", "%" },
        { "", "" },
        // Wide text in, wide text out: the conversions on the way keep it.
        { "fin de f\xc3\xa9vrier %Y", juce::String::fromUTF8 ("fin de f\xc3\xa9vrier 2024") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (t.formatted (juce::String::fromUTF8 (c.format)), c.expected) << c.format;

    // Longer than JUCE's first buffer: the answer "too small" must be right,
    // and the text whole once the buffer has grown.
    const auto padding = juce::String::repeatedString ("x", 1000);
    EXPECT_EQ (t.formatted (padding + "%Y"), padding + "2024");
}

// The files the engine uses for its records: the temporary folder, a folder's
// records found by their pattern, a file copied.
TEST (JuceFiles, FindListAndCopyInEmscriptensFileSystem)
{
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    ASSERT_TRUE (temp.isDirectory()) << temp.getFullPathName();

    const auto folder = temp.getNonexistentChildFile ("juce-files", "");
    ASSERT_TRUE (folder.createDirectory());
    for (const auto* name : { "update-1.txt", "update-2.txt", "other.txt", ".update-hidden.txt" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText (name));
    ASSERT_TRUE (folder.getChildFile ("update-folder.txt").createDirectory());

    auto found = folder.findChildFiles (juce::File::findFiles, false, "update-*.txt");
    found.sort();
    ASSERT_EQ (found.size(), 2);
    EXPECT_EQ (found[0].getFileName(), "update-1.txt");
    EXPECT_EQ (found[1].getFileName(), "update-2.txt");
    EXPECT_EQ (folder.findChildFiles (juce::File::findDirectories, false, "*").size(), 1);
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*").size(), 3);
    EXPECT_EQ (folder.getChildFile ("update-1.txt").getSize(), 12);

    const auto copy = folder.getChildFile ("copy.txt");
    ASSERT_TRUE (folder.getChildFile ("update-2.txt").copyFileTo (copy));
    EXPECT_EQ (copy.loadFileAsString(), "update-2.txt");
    EXPECT_FALSE (copy.isSymbolicLink());

    EXPECT_TRUE (folder.deleteRecursively());
}
