"""The guest driver: drives the shipped updater through its window and its
command line, as a person would, against the virtual pedal on its own ALSA
sequencer port or behind a USB-MIDI device, inside the qemu guest of
scripts/alsa-vm (or on a desktop with ALSA). Debian's Python 3, standard
library only, but for the browser scenarios' Selenium (Debian's python3-selenium,
imported by them alone). Run from scripts/ as `python3 -m guest` (see __main__.py).

    facts       the product's facts, as the build wrote them from its constants
    log         what a run says, and its trace
    processes   helper programs, bounded waits, an updater's threads
    display     the X server, clicks and keys, pictures of the screen
    window      the updater's window, its lists and boxes
    commandline the updater's command line
    record      the record each run leaves
    pedal       the virtual pedal, its capture and counts
    rig         the pedal behind the USB-MIDI device; the kernel's log
    checks      what an update must show
    wine        the Windows build under Wine
    browser     headless Chromium over Web MIDI, udevd, the page's server
    session     one scenario's devices and the steps a person takes
    scenarios   the scenarios, by kind, and their table
    runner      running scenarios, the in-process captures to compare with
    usb_pedal   the USB-MIDI gadget and its bridge (runs as root)
    x_client    the X protocol spoken directly (XTEST clicks, DAMAGE counts)
"""
