#include "platform/QueuedWindowInput.h"

// Only Xlib keeps input of its own where the loop's wait cannot see it: on
// Windows the loop waits on the very queue that the window's input comes in.
void startDeliveringQueuedWindowInput() {}
