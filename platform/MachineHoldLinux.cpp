#include "platform/MachineHold.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <time.h>
#include <unistd.h>

// Linux: a blocking logind inhibitor of sleep, idle and shutdown, asked for
// over the system bus with sd-bus. libsystemd is on every systemd system
// already (elogind answers the same call elsewhere), honours
// DBUS_SYSTEM_BUS_ADDRESS, and brings no main loop or foreign types into the
// program. logind answers with a file descriptor: the inhibitor lasts while
// any copy of it is open, so the hold keeps one copy and closes it to give the
// inhibitor back. A process that ends without release() closes it too, so a
// crash never leaves the machine unable to sleep.
namespace
{
constexpr const char* inhibitWhat = "sleep:idle:shutdown";
constexpr const char* inhibitWho = JUCE_APPLICATION_NAME_STRING;
constexpr const char* inhibitWhy = "Updating the pedal's firmware";
constexpr const char* inhibitMode = "block";

// logind answers within milliseconds; one that has not answered in this long
// is stuck, and the update goes on without it.
constexpr uint64_t answerLimitUs = 5 * 1000 * 1000;
// How often the wait looks at the run's exit request: a window closed while
// logind keeps us waiting stops the run as quickly as any other wait does.
constexpr uint64_t exitLookUs = 20 * 1000;

juce::String errnoText (int error) { return std::strerror (error < 0 ? -error : error); }

uint64_t monotonicUs()
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (uint64_t) now.tv_sec * 1000000u + (uint64_t) now.tv_nsec / 1000u;
}

struct BusClose
{
    // No flush: nothing is left to send once the answer is in, and a flush
    // could wait without bound on a bus that has stopped reading.
    void operator() (sd_bus* bus) const { sd_bus_close_unref (bus); }
};
struct MessageUnref
{
    void operator() (sd_bus_message* message) const { sd_bus_message_unref (message); }
};
struct SlotUnref
{
    void operator() (sd_bus_slot* slot) const { sd_bus_slot_unref (slot); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

int keepAnswer (sd_bus_message* answer, void* userdata, sd_bus_error*)
{
    static_cast<Message*> (userdata)->reset (sd_bus_message_ref (answer));
    return 0;
}

juce::String refusal (const juce::String& why) { return "no: " + why; }

class LogindMachineHold final : public MachineHold
{
public:
    ~LogindMachineHold() override { release(); }

    juce::String take() override
    {
        release();

        sd_bus* opened = nullptr;
        if (const int r = sd_bus_open_system (&opened); r < 0)
            return refusal ("no system bus (" + errnoText (r) + ")");
        const Bus bus (opened);

        // The call goes out asynchronously so that the wait below, for the
        // connection's handshake and for the answer alike, is ours to bound.
        Message answer;
        sd_bus_slot* pending = nullptr;
        if (const int r =
                sd_bus_call_method_async (bus.get(), &pending, "org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", "Inhibit", keepAnswer, &answer, "ssss",
                                          inhibitWhat, inhibitWho, inhibitWhy, inhibitMode);
            r < 0)
            return refusal ("the request could not be sent on the system bus (" + errnoText (r) + ")");
        const Slot call (pending);

        const auto deadline = monotonicUs() + answerLimitUs;
        while (answer == nullptr)
        {
            if (juce::Thread::currentThreadShouldExit())
                return refusal ("the update was stopped before logind answered");

            const int processed = sd_bus_process (bus.get(), nullptr);
            if (processed < 0)
                return refusal ("the system bus connection failed (" + errnoText (processed) + ")");
            if (processed > 0)
                continue;

            const auto now = monotonicUs();
            if (now >= deadline)
                return refusal ("logind did not answer within " + juce::String (answerLimitUs / 1000000) + " s");
            if (const int r = sd_bus_wait (bus.get(), std::min (deadline - now, exitLookUs)); r < 0 && r != -EINTR)
                return refusal ("the system bus connection failed (" + errnoText (r) + ")");
        }

        if (const auto* error = sd_bus_message_get_error (answer.get()); error != nullptr)
        {
            const auto said = juce::String::fromUTF8 (error->name) + ": " + juce::String::fromUTF8 (error->message);
            const bool absent =
                sd_bus_error_has_names (error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
            return refusal ((absent ? "logind is not on the system bus (" : "logind gave no inhibitor (") + said + ")");
        }

        int given = -1;
        if (const int r = sd_bus_message_read (answer.get(), "h", &given); r <= 0)
            return refusal ("logind's answer held no inhibitor (" + (r < 0 ? errnoText (r) : "empty") + ")");

        // The answer owns the descriptor it hands out and closes it with the
        // answer; the copy is ours, and not handed on to programs we start.
        held = fcntl (given, F_DUPFD_CLOEXEC, 3);
        if (held < 0)
            return refusal ("logind's inhibitor could not be kept (" + errnoText (errno) + ")");

        return juce::String ("logind inhibitor of ") + inhibitWhat + " (" + inhibitMode + "): \"" + inhibitWhy + "\"";
    }

    void release() override
    {
        if (held < 0)
            return;
        ::close (held);
        held = -1;
    }

private:
    int held = -1; // the inhibitor; only the run's worker uses it
};
} // namespace

std::unique_ptr<MachineHold> createPlatformMachineHold() { return std::make_unique<LogindMachineHold>(); }
