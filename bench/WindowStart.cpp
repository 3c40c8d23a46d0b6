// bench_window_start APP TITLE: starts the application and prints, as
// "key value" lines, the time from the start of the process to the mapping of
// its top-level window named TITLE, and the application's peak RSS once the
// window has been up for a moment. Any other top-level window (a box) is a
// failure. Needs an X display (scripts/bench gives it Xvfb).

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
// The window's WM_NAME, whatever its encoding (JUCE writes UTF8_STRING, which
// XFetchName does not return).
std::string windowName (Display* display, Window window)
{
    XTextProperty property {};
    std::string result;
    if (XGetWMName (display, window, &property) != 0 && property.value != nullptr)
    {
        result.assign (reinterpret_cast<const char*> (property.value), property.nitems);
        XFree (property.value);
    }
    return result;
}

double peakRssMb (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) / 1024.0;
    return -1.0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: bench_window_start APP TITLE\n");
        return 2;
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "no X display\n");
        return 2;
    }

    const Window root = DefaultRootWindow (display);
    XSelectInput (display, root, SubstructureNotifyMask);
    XSync (display, False);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
    {
        // The application's own stderr is not ours to judge here.
        execl (argv[1], argv[1], (char*) nullptr);
        _exit (127);
    }

    // The window may get its name just after it is mapped: every mapped
    // top-level window is looked at again until it has one.
    std::vector<Window> unnamed;
    int status = 1;
    const auto deadline = start + std::chrono::seconds (30);
    while (status != 0 && std::chrono::steady_clock::now() < deadline)
    {
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == MapNotify)
                unnamed.push_back (event.xmap.window);
        }

        bool failed = false;
        for (auto it = unnamed.begin(); it != unnamed.end();)
        {
            const auto name = windowName (display, *it);
            if (name.empty())
            {
                ++it;
                continue;
            }
            it = unnamed.erase (it);

            if (name == argv[2])
            {
                const double ms =
                    std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
                std::printf ("start_to_window_ms %.3f\n", ms);
                // Idle: the first paints are over.
                std::this_thread::sleep_for (std::chrono::milliseconds (1500));
                std::printf ("idle_peak_rss_mb %.3f\n", peakRssMb (pid));
                status = 0;
                break;
            }

            std::fprintf (stderr, "a window \"%s\" came up before the main window\n", name.c_str());
            failed = true;
            break;
        }
        if (failed)
            break;
        if (status != 0)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    kill (pid, SIGTERM);
    waitpid (pid, nullptr, 0);
    XCloseDisplay (display);
    return status;
}
