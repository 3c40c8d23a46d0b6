#include "app/CommandLine.h"
#include "platform/JuceImagePlatform.h"
#include "platform/MachineHold.h"
#include "sim/PedalPollSleeper.h"
#include "sim/VirtualMidiSystem.h"
#include "sim/VirtualPedal.h"
#include "support/Pump.h"
#include "support/RecordLines.h"
#include "update/RunRecord.h"
#include "update/RunRecordFormat.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// The command line's update, in this process, with the product's own Linux
// hold: logind (python-dbusmock's logind on a private system bus that the
// test starts) must show exactly the updater's blocking inhibitor of sleep,
// idle and shutdown while code packets go out, none once the run has ended,
// and the record must name it. Without a system bus the update still runs
// and its record says why nothing held the machine.

namespace
{
constexpr int waitLimitMs = 30000; // for the daemons to start, even on a loaded machine

// A program the test started. Ended (SIGKILL, and reaped) when the test ends,
// however it ends; and if this process dies first, by the kernel (setpriv
// --pdeathsig), so that no daemon outlives a crashed test.
class Child
{
public:
    ~Child() { stop(); }

    // Starts `argv` with the environment plus `extraEnv`, its stdout on
    // `outFd` and its stderr on `errFd`. Empty when started, else why not.
    std::string start (const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int outFd,
                       int errFd)
    {
        std::vector<std::string> env (extraEnv);
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto name = entry.substr (0, entry.find ('=') + 1);
            bool replaced = false;
            for (const auto& extra : extraEnv)
                replaced = replaced || extra.compare (0, name.size(), name) == 0;
            if (! replaced)
                env.push_back (entry);
        }

        std::vector<char*> args { const_cast<char*> ("setpriv"), const_cast<char*> ("--pdeathsig"),
                                  const_cast<char*> ("KILL"), const_cast<char*> ("--") };
        std::vector<char*> envp;
        for (const auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));
        args.push_back (nullptr);
        for (const auto& e : env)
            envp.push_back (const_cast<char*> (e.c_str()));
        envp.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, outFd, 1);
        posix_spawn_file_actions_adddup2 (&actions, errFd, 2);
        const int r = posix_spawnp (&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        if (r != 0)
        {
            pid = -1;
            return argv[0] + ": " + std::strerror (r);
        }
        return {};
    }

    bool hasEnded()
    {
        if (pid > 0 && waitpid (pid, nullptr, WNOHANG) == pid)
            pid = -1;
        return pid <= 0;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }

private:
    pid_t pid = -1;
};

struct BusClose
{
    void operator() (sd_bus* bus) const { sd_bus_flush_close_unref (bus); }
};
struct MessageUnref
{
    void operator() (sd_bus_message* message) const { sd_bus_message_unref (message); }
};
struct ErrorFree
{
    void operator() (sd_bus_error* error) const { sd_bus_error_free (error); }
};
using Bus = std::unique_ptr<sd_bus, BusClose>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// The test's own connection to the private bus, by its address: not through
// the environment, which is what the product's hold reads.
Bus connectTo (const std::string& address)
{
    sd_bus* bus = nullptr;
    if (sd_bus_new (&bus) < 0)
        return {};
    Bus owned (bus);
    if (sd_bus_set_address (bus, address.c_str()) < 0 || sd_bus_set_bus_client (bus, 1) < 0
        || sd_bus_set_method_call_timeout (bus, 10 * 1000 * 1000) < 0 || sd_bus_start (bus) < 0)
        return {};
    return owned;
}

std::string errorText (const sd_bus_error& error, int r)
{
    return error.name != nullptr ? std::string (error.name) + ": " + (error.message != nullptr ? error.message : "")
                                 : std::string (std::strerror (-r));
}

struct Inhibitor
{
    std::string what, who, why, mode;
    uint32_t uid = 0, pid = 0;
};

// logind's answer to ListInhibitors, or why there is none.
struct InhibitorList
{
    std::string error;
    std::vector<Inhibitor> inhibitors;

    // As busctl prints the answer.
    std::string text() const
    {
        if (! error.empty())
            return "error: " + error;
        std::ostringstream out;
        out << "a(ssssuu) " << inhibitors.size();
        for (const auto& i : inhibitors)
            out << " \"" << i.what << "\" \"" << i.who << "\" \"" << i.why << "\" \"" << i.mode << "\" " << i.uid << " "
                << i.pid;
        return out.str();
    }
};

InhibitorList listInhibitors (const std::string& address)
{
    InhibitorList list;
    const auto bus = connectTo (address);
    if (bus == nullptr)
        return { "no connection to the test's bus", {} };

    sd_bus_error error = SD_BUS_ERROR_NULL;
    const std::unique_ptr<sd_bus_error, ErrorFree> errorOwner (&error);
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method (bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "");
    const Message replyOwner (reply);
    if (r < 0)
        return { errorText (error, r), {} };

    if (sd_bus_message_enter_container (reply, 'a', "(ssssuu)") < 0)
        return { "the answer is not a(ssssuu)", {} };
    const char *what, *who, *why, *mode;
    uint32_t uid, pid;
    int read;
    while ((read = sd_bus_message_read (reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid)) > 0)
        list.inhibitors.push_back ({ what, who, why, mode, uid, pid });
    if (read < 0)
        return { "the answer could not be read", {} };
    return list;
}

// Waits until org.freedesktop.login1 has an owner on the bus, woken by the
// bus's NameOwnerChanged; gives up when the mock has ended or after
// `limitMs`. Empty when it is there, else why not.
std::string waitForLogind (const std::string& address, Child& mock, int limitMs)
{
    const auto bus = connectTo (address);
    if (bus == nullptr)
        return "no connection to the test's bus at " + address;

    bool appeared = false;
    const auto noteOwner = [] (sd_bus_message*, void* userdata, sd_bus_error*)
    {
        *static_cast<bool*> (userdata) = true;
        return 0;
    };
    if (sd_bus_add_match (bus.get(), nullptr,
                          "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                          "arg0='org.freedesktop.login1'",
                          noteOwner, &appeared)
        < 0)
        return "the bus refused the match";

    // It may have come before the match.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const std::unique_ptr<sd_bus_error, ErrorFree> errorOwner (&error);
    sd_bus_message* reply = nullptr;
    if (const int r =
            sd_bus_call_method (bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", &error, &reply, "s", "org.freedesktop.login1");
        r < 0)
        return "NameHasOwner: " + errorText (error, r);
    const Message replyOwner (reply);
    int owned = 0;
    if (sd_bus_message_read (reply, "b", &owned) > 0 && owned != 0)
        return {};

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (! appeared)
    {
        if (mock.hasEnded())
            return "the mock logind ended before it was on the bus";
        if (juce::Time::getMillisecondCounter() > end)
            return "the mock logind was not on the bus within " + std::to_string (limitMs) + " ms";
        const int r = sd_bus_process (bus.get(), nullptr);
        if (r < 0)
            return std::string ("the test's bus failed: ") + std::strerror (-r);
        if (r == 0)
            sd_bus_wait (bus.get(), 100 * 1000); // wakes for the signal; looks at the mock now and then
    }
    return {};
}

// The first line that `fd` gives within `limitMs`, without its newline.
std::string readLine (int fd, int limitMs)
{
    std::string line;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;
    while (line.find ('\n') == std::string::npos)
    {
        const auto now = juce::Time::getMillisecondCounter();
        pollfd p { fd, POLLIN, 0 };
        if (now > end || poll (&p, 1, (int) (end - now)) <= 0)
            return {};
        char buffer[256];
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n <= 0)
            return {};
        line.append (buffer, (size_t) n);
    }
    return line.substr (0, line.find ('\n'));
}

// The command line over the virtual MIDI system with the virtual pedal behind
// the first ports, the shipped images, a record folder of its own, and the
// product's own hold.
struct HeldWorld
{
    VirtualMidiSystem midi;
    VirtualPedal pedal { midi, 0, VirtualPedal::TimeBase::pollClock };
    PedalPollSleeper pause { pedal };
    JuceImagePlatform images;
    std::unique_ptr<MachineHold> hold = createPlatformMachineHold();
    juce::File records;
    std::ostringstream out, err;
    CommandLineConsole console { out, err, false, {} };

    explicit HeldWorld (const juce::File& recordFolder)
        : records (recordFolder)
    {
        midi.setInputDevices ({ "Virtual Pedal" });
        midi.setOutputDevices ({ "Virtual Pedal" });
    }

    int update()
    {
        const UpdaterServices services { midi, pause, images, records, RunRecordFormat::originWindow, hold.get() };
        return runCommandLine ({ "--update", "--input", "1", "--output", "1" }, services, console);
    }

    juce::String heldAwakeLine() const
    {
        const auto files = RunRecord::findRecords (records);
        if (files.size() != 1)
            return "(" + juce::String (files.size()) + " records)";
        return linesStartingWith (recordFileLines (files[0]), RunRecordFormat::heldAwake).joinIntoString ("\n");
    }
};

// What answers on the system bus.
enum class SystemBus
{
    none,     // DBUS_SYSTEM_BUS_ADDRESS names a socket that is not there
    noLogind, // a bus, but nobody owns org.freedesktop.login1
    logind    // the bus with the mock logind
};

struct HoldCase
{
    const char* name;
    SystemBus bus;
    void (*setUp) (HeldWorld&);
    int status;            // the command line's exit status
    int sampleAtSend;      // logind is asked for its inhibitors at this send (from 1)
    const char* heldAwake; // the record's line, after "Held awake: "
};

void PrintTo (const HoldCase& c, std::ostream* out) { *out << c.name; }

constexpr const char* logindHold = "logind inhibitor of sleep:idle:shutdown (block): \"Updating the pedal's firmware\"";

const HoldCase holdCases[] = {
    { "completed", SystemBus::logind, [] (HeldWorld&) {}, ExitStatus::completed, 5, logindHold },
    { "refused_model", SystemBus::logind, [] (HeldWorld& w) { w.pedal.setModelCode (0x11); }, ExitStatus::refused, 1,
      logindHold },
    { "exit_request", SystemBus::logind,
      [] (HeldWorld& w)
      {
          // The pedal keeps the third packet's answer back, with real pauses,
          // so that the request comes while the worker waits mid-write.
          VirtualPedal::Faults faults;
          faults.silentFrom = 7;
          w.pedal.setFaults (faults);
          w.pedal.setRealPauses (true);
          w.console.exitRequested = [&w] { return w.pedal.getCodePacketCount() >= 3; };
      },
      ExitStatus::interrupted, 5, logindHold },
    { "no_system_bus", SystemBus::none, [] (HeldWorld&) {}, ExitStatus::completed, 0,
      "no: no system bus (No such file or directory)" },
    { "no_logind", SystemBus::noLogind, [] (HeldWorld&) {}, ExitStatus::completed, 0,
      "no: logind is not on the system bus (org.freedesktop.DBus.Error.ServiceUnknown: The name "
      "org.freedesktop.login1 was not provided by any .service files)" },
};

// A system bus of the test's own, named by DBUS_SYSTEM_BUS_ADDRESS in this
// process while the test runs; the daemons are ended when it ends.
class PrivateSystemBus : public ::testing::Test
{
protected:
    void startBus (SystemBus bus)
    {
        ASSERT_TRUE (folder.createDirectory());
        if (const char* old = std::getenv ("DBUS_SYSTEM_BUS_ADDRESS"))
            savedAddress = std::make_unique<std::string> (old);

        if (bus == SystemBus::none)
        {
            address = "unix:path=" + folder.getChildFile ("no-bus-here").getFullPathName().toStdString();
            setenv ("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
            return;
        }

        // A bus of its own that lets everyone own and call everything.
        const auto config = folder.getChildFile ("bus.conf");
        ASSERT_TRUE (config.replaceWithText (
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>custom</type>\n"
            "  <listen>unix:path="
            + folder.getChildFile ("system_bus_socket").getFullPathName()
            + "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow user=\"*\"/>\n"
              "    <allow own=\"*\"/>\n"
              "    <allow send_destination=\"*\"/>\n"
              "    <allow receive_sender=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n"));

        const auto log = folder.getChildFile ("daemons.log").getFullPathName();
        logFd = open (log.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE (logFd, 0) << std::strerror (errno);
        int addressPipe[2];
        ASSERT_EQ (pipe2 (addressPipe, O_CLOEXEC), 0) << std::strerror (errno);

        const auto started =
            busDaemon.start ({ "dbus-daemon", "--config-file=" + config.getFullPathName().toStdString(), "--nofork",
                               "--nopidfile", "--print-address=1" },
                             {}, addressPipe[1], logFd);
        close (addressPipe[1]);
        if (started.empty())
            address = readLine (addressPipe[0], waitLimitMs);
        close (addressPipe[0]);
        ASSERT_EQ (started, "");
        ASSERT_NE (address, "") << "dbus-daemon printed no address: " << daemonLog();
        setenv ("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1); // where the product's hold looks for it
        if (bus == SystemBus::noLogind)
            return;

        // Debian's own Python, which has python3-dbusmock, whatever else PATH holds.
        ASSERT_EQ (mock.start ({ "/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--system" },
                               { "DBUS_SYSTEM_BUS_ADDRESS=" + address }, logFd, logFd),
                   "");
        ASSERT_EQ (waitForLogind (address, mock, waitLimitMs), "") << daemonLog();
        ASSERT_EQ (listInhibitors (address).text(), "a(ssssuu) 0");
    }

    void TearDown() override
    {
        mock.stop();
        busDaemon.stop();
        if (logFd >= 0)
            close (logFd);
        // JUCE's deleteRecursively passes over the daemon's socket.
        ::unlink (folder.getChildFile ("system_bus_socket").getFullPathName().toRawUTF8());
        if (savedAddress != nullptr)
            setenv ("DBUS_SYSTEM_BUS_ADDRESS", savedAddress->c_str(), 1);
        else
            unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
        folder.deleteRecursively();
    }

    std::string daemonLog() const { return folder.getChildFile ("daemons.log").loadFileAsString().toStdString(); }

    juce::File folder = juce::File::createTempFile ("hold");
    std::unique_ptr<std::string> savedAddress;
    std::string address;
    Child busDaemon, mock;
    int logFd = -1;
};

class LinuxMachineHold : public PrivateSystemBus, public ::testing::WithParamInterface<HoldCase>
{
protected:
    void SetUp() override { startBus (GetParam().bus); }
};
} // namespace

TEST_P (LinuxMachineHold, LogindHoldsTheMachineWhileCodeIsSentAndTheRecordNamesIt)
{
    const auto& c = GetParam();
    HeldWorld world (folder.getChildFile ("records"));
    c.setUp (world);

    std::mutex lock;
    bool sampled = false;
    InhibitorList during;
    world.midi.setSendOutcomes (
        [&] (int sendNumber, const juce::MidiMessage&)
        {
            if (sendNumber == c.sampleAtSend)
            {
                auto list = listInhibitors (address);
                const std::lock_guard<std::mutex> l (lock);
                during = std::move (list);
                sampled = true;
            }
            return MidiSendResult::sent();
        });

    EXPECT_EQ (world.update(), c.status) << world.err.str();

    const auto heldAwake = world.heldAwakeLine();
    std::printf ("[%s] record: %s\n", c.name, heldAwake.toRawUTF8());
    EXPECT_EQ (heldAwake, juce::String (RunRecordFormat::heldAwake) + c.heldAwake);

    if (c.bus != SystemBus::logind)
        return;

    {
        const std::lock_guard<std::mutex> l (lock);
        std::printf ("[%s] ListInhibitors at send %d: %s\n", c.name, c.sampleAtSend, during.text().c_str());
        ASSERT_TRUE (sampled);
        ASSERT_EQ (during.error, "");
        ASSERT_EQ (during.inhibitors.size(), 1u);
        const auto& held = during.inhibitors[0];
        EXPECT_EQ (held.what, "sleep:idle:shutdown");
        EXPECT_EQ (held.who, "Toskel Effector System Updater");
        EXPECT_EQ (held.why, "Updating the pedal's firmware");
        EXPECT_EQ (held.mode, "block");
    }

    // Given back when the run ended, while this process (and the hold) lives
    // on. The mock drops an inhibitor when it sees its descriptor closed.
    InhibitorList after;
    EXPECT_TRUE (waitUntil (
        [&]
        {
            after = listInhibitors (address);
            return after.error.empty() && after.inhibitors.empty();
        },
        5000));
    std::printf ("[%s] ListInhibitors after the run: %s\n", c.name, after.text().c_str());
}

INSTANTIATE_TEST_SUITE_P (Linux, LinuxMachineHold, ::testing::ValuesIn (holdCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// A logind that takes the question and never answers: the hold gives way to
// the run's exit request as every wait of a run does (the window's close waits
// for the worker), and otherwise counts logind as absent after its bound.
TEST_F (PrivateSystemBus, ALogindThatNeverAnswersGivesWayToTheExitRequestOrCountsAsAbsent)
{
    startBus (SystemBus::noLogind);
    ASSERT_FALSE (HasFatalFailure());

    // Says "asked" for every Inhibit call and keeps it waiting.
    const char* silentLogind = R"(
import os, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
class Manager(dbus.service.Object):
    @dbus.service.method('org.freedesktop.login1.Manager', in_signature='ssss', out_signature='h',
                         async_callbacks=('reply', 'fail'))
    def Inhibit(self, what, who, why, mode, reply, fail):
        print('asked', flush=True)
name = dbus.service.BusName('org.freedesktop.login1', bus)
manager = Manager(bus, '/org/freedesktop/login1')
GLib.MainLoop().run()
)";
    int asked[2];
    ASSERT_EQ (pipe2 (asked, O_CLOEXEC), 0) << std::strerror (errno);
    const auto started = mock.start ({ "/usr/bin/python3", "-c", silentLogind }, {}, asked[1], logFd);
    close (asked[1]);
    const std::unique_ptr<int, void (*) (int*)> askedOwner (&asked[0], [] (int* fd) { close (*fd); });
    ASSERT_EQ (started, "");
    ASSERT_EQ (waitForLogind (address, mock, waitLimitMs), "") << daemonLog();

    const auto hold = createPlatformMachineHold();
    struct Worker final : juce::Thread
    {
        explicit Worker (MachineHold& h)
            : juce::Thread ("run")
            , hold (h)
        {
        }
        void run() override { said = hold.take(); }
        MachineHold& hold;
        juce::String said;
    } worker (*hold);

    worker.startThread();
    const auto question = readLine (asked[0], waitLimitMs);
    worker.signalThreadShouldExit();
    ASSERT_TRUE (worker.waitForThreadToExit (waitLimitMs));
    ASSERT_EQ (question, "asked") << daemonLog();
    std::printf ("stopped while logind is silent: %s\n", worker.said.toRawUTF8());
    EXPECT_EQ (worker.said, juce::String ("no: the update was stopped before logind answered"));

    const auto said = hold->take(); // this thread has no exit request to give way to
    std::printf ("logind silent: %s\n", said.toRawUTF8());
    EXPECT_EQ (said, juce::String ("no: logind did not answer within 5 s"));
    hold->release();
}
