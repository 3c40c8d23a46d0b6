#include "platform/QueuedWindowInput.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// Added to the message loop by the build's patch of juce_events; the loop
// calls hasBufferedInput on the message thread, before it sleeps and in every
// pass, and calls fd's own callback while it answers true.
void setLinuxBufferedInputCheck (int fd, std::function<bool()> hasBufferedInput);
} // namespace juce

void startDeliveringQueuedWindowInput()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return;

    auto* x11 = juce::X11Symbols::getInstance();
    juce::setLinuxBufferedInputCheck (x11->xConnectionNumber (display),
                                      [display, x11]
                                      {
                                          // QueuedAlready: counts what Xlib holds, reads nothing.
                                          const juce::XWindowSystemUtilities::ScopedXLock lock;
                                          return x11->xEventsQueued (display, QueuedAlready) > 0;
                                      });
}
