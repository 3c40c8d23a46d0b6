#pragma once

// The panel's words, in reading order: the labels, the buttons' texts, the
// counter's format and the names a screen reader announces the lists and the
// bar by. Free of JUCE, so that the web page (web/) shows the same words as
// the window.
namespace PanelTexts
{
constexpr const char* inputLabel = "Input Device:";
constexpr const char* inputTitle = "MIDI input";
constexpr const char* outputLabel = "Output Device:";
constexpr const char* outputTitle = "MIDI output";
constexpr const char* rescanButton = "Rescan Device";
// Image bytes acknowledged, of all the images' bytes.
constexpr const char* counterFormat = "%d/%d";
constexpr const char* progressTitle = "Update progress";
constexpr const char* executeButton = "Execute";
constexpr const char* exitButton = "Exit";
// The one button of every box.
constexpr const char* boxButton = "OK";
} // namespace PanelTexts
