#pragma once

// Input that the window system's library has already read, delivered before
// the message loop sleeps.
//
// Xlib reads every event that has arrived into a queue of its own whenever it
// reads anything from the X server: the reply to a round trip, or the
// completion event that a shared-memory paint waits for. JUCE's loop reads the
// X connection only when its descriptor polls readable, so a click or a key
// read away that way waited for the next byte from the server, which after an
// update may never come. Once started, the loop asks Xlib's queue before it
// sleeps and hands what is there to JUCE's reader (the loop is patched for it:
// cmake/JucePatches.cmake).
//
// Started once the display is open, for as long as the application runs; the
// display's closing ends it. On other platforms, and with no display, nothing
// happens.
void startDeliveringQueuedWindowInput();
