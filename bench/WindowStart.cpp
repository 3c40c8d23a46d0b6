// bench_window_start APP TITLE: starts the application and prints, as
// "key value" lines, the time from the start of the process to the mapping of
// its top-level window named TITLE, and the application's peak RSS once the
// window has been up for a moment. Any other top-level window (a box) is a
// failure. Needs an X display (scripts/bench gives it Xvfb).

#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string windowName (Display* display, Window window)
{
    char* name = nullptr;
    std::string result;
    if (XFetchName (display, window, &name) && name != nullptr)
    {
        result = name;
        XFree (name);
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

    int status = 1;
    const auto deadline = start + std::chrono::seconds (30);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (XPending (display) == 0)
        {
            std::this_thread::sleep_for (std::chrono::microseconds (200));
            continue;
        }

        XEvent event;
        XNextEvent (display, &event);
        if (event.type != MapNotify)
            continue;

        const auto name = windowName (display, event.xmap.window);
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();

        if (name == argv[2])
        {
            std::printf ("start_to_window_ms %.3f\n", ms);
            // Idle: the first paints and the splash-free start are over.
            std::this_thread::sleep_for (std::chrono::milliseconds (1500));
            std::printf ("idle_peak_rss_mb %.3f\n", peakRssMb (pid));
            status = 0;
            break;
        }

        if (! name.empty())
        {
            std::fprintf (stderr, "a window \"%s\" came up before the main window\n", name.c_str());
            break;
        }
    }

    kill (pid, SIGTERM);
    waitpid (pid, nullptr, 0);
    XCloseDisplay (display);
    return status;
}
