#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    // With no JUCEApplication, JUCE installs no X error handler, and Xlib's
    // default one ends the process on the first harmless error under Xvfb.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
