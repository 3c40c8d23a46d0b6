/*
 * Turns a tool's command line into a PedalSetup, which reaches a pedal only when applyTo() is
 * called. readToolCommandLine() deals with help and bad usage and leaves the walk over the
 * arguments to readToolOptions(). That offers an argument to the pedal's options first and to the
 * tool's own second, so a pedal option wins over a tool option of the same name. Options take
 * effect in the order given, and a bad one ends the reading with the earlier ones already stored.
 */
#include "sim/PedalSetup.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>

const char* const pedalSetupUsage =
    "  --capture FILE        every message the pedal received, as a .syx stream\n"
    "  --flash FILE          the pedal's whole 4 MiB flash\n"
    "  --link none|usb|din   link model (default none; usb: 48000 B/s, 1 ms; din: 3125 B/s)\n"
    "  --link-rate B         bytes per second each way, 0 for no limit\n"
    "  --latency-ms MS       fixed latency per message\n"
    "  --model CODE          model code of the identity reply (default: the first accepted)\n"
    "  --no-version-up-mode  the pedal is not in its version-up mode\n"
    "  --silent-packet N:K   silent for the first K sends of code packet N\n"
    "  --silent-from N       silent from received message N on\n"
    "  --silent TARGET       silent to TARGET\n"
    "  --status TARGET=X     answer status X to TARGET\n"
    "  --wrong-code TARGET   replies to TARGET carry another device code\n"
    "  --late TARGET=MS      answer TARGET MS milliseconds late\n"
    "  --noise               notes, clock and foreign SysEx before every reply\n"
    "  --twice               every reply comes twice\n"
    "  --blank-only-flash    the pedal programs only erased flash (default: NOR flash,\n"
    "                        where the same bytes again verify)\n"
    "TARGET is KIND[:N] (KIND: identity, versionup, erase, packet, processed; the N-th\n"
    "of that kind, every one when N is left out) or a number N, the N-th message.\n";

std::optional<long> parseNumber (const std::string& text)
{
    if (text.empty())
        return std::nullopt;

    char* end = nullptr;
    // Base 0 lets the prefix choose the base, so "0x10" reads as 16.
    const long value = std::strtol (text.c_str(), &end, 0);
    // strtol stops at the first character it cannot use: "12x" leaves end on the x and is refused,
    // and so is text without digits, where end stays at the start. "-1" is read whole but refused
    // for its sign.
    if (*end != '\0' || value < 0)
        return std::nullopt;
    return value;
}

namespace
{
std::optional<VirtualPedal::Target> parseTarget (const std::string& text)
{
    using Kind = VirtualPedal::CommandKind;

    // A bare number is tried first; none of the kind names reads as a number, so the two forms
    // cannot be confused. 0 is refused because the pedal numbers its messages from 1.
    if (auto number = parseNumber (text))
    {
        if (*number == 0)
            return std::nullopt;
        return VirtualPedal::Target { Kind::any, (int) *number };
    }

    const auto colon = text.find (':');
    // Without a colon, find() gives npos and substr() takes the whole text as the name.
    const auto name = text.substr (0, colon);
    VirtualPedal::Target target;

    if (name == "identity")
        target.kind = Kind::identity;
    else if (name == "versionup")
        target.kind = Kind::versionUp;
    else if (name == "erase")
        target.kind = Kind::erase;
    else if (name == "packet")
        target.kind = Kind::codePacket;
    else if (name == "processed")
        target.kind = Kind::processed;
    else
        return std::nullopt;

    // "packet:3" gives the kind codePacket and the occurrence 3. "packet:" is refused, since
    // parseNumber() takes no empty text, and 0 is refused because VirtualPedal::matches() reads it
    // as every occurrence.
    if (colon != std::string::npos)
    {
        const auto occurrence = parseNumber (text.substr (colon + 1));
        if (! occurrence || *occurrence == 0)
            return std::nullopt;
        target.occurrence = (int) *occurrence;
    }

    return target;
}

bool splitAt (const std::string& text, char separator, std::string& a, std::string& b)
{
    // Splits at the last separator: "packet:3=0x10" at '=' gives "packet:3" and "0x10". Either
    // half may come out empty, which parseNumber() and parseTarget() then refuse. Without a
    // separator a and b keep what they held.
    const auto at = text.rfind (separator);
    if (at == std::string::npos)
        return false;
    a = text.substr (0, at);
    b = text.substr (at + 1);
    return true;
}
} // namespace

// Link, version-up mode and faults overwrite what the pedal had; the flash model and the model
// code are set only when an option asked for them, so otherwise the pedal keeps its own.
void PedalSetup::applyTo (VirtualPedal& pedal) const
{
    pedal.setLinkModel (link);
    pedal.setVersionUpMode (versionUpMode);
    pedal.setFaults (faults);
    if (blankOnlyFlash)
        pedal.setFlashModel (VirtualPedal::FlashModel::blankOnly);
    if (model)
        pedal.setModelCode (*model);
}

OptionRead readPedalOption (PedalSetup& o, int argc, char** argv, int& i)
{
    const std::string option = argv[i];

    if (option == "--noise")
    {
        o.faults.interleaveNoise = true;
        return OptionRead::taken;
    }
    if (option == "--twice")
    {
        o.faults.answerTwice = true;
        return OptionRead::taken;
    }
    if (option == "--no-version-up-mode")
    {
        o.versionUpMode = false;
        return OptionRead::taken;
    }
    if (option == "--blank-only-flash")
    {
        o.blankOnlyFlash = true;
        return OptionRead::taken;
    }

    static const char* const withValue[] = { "--capture",    "--flash",      "--link",          "--link-rate",
                                             "--latency-ms", "--model",      "--silent-packet", "--silent-from",
                                             "--silent",     "--wrong-code", "--status",        "--late" };
    // The name is checked before a value is taken, so that an unknown option leaves i where it was
    // for the tool's own options. A name added to this list needs a branch below as well: without
    // one its value would be dropped and the option still reported as taken.
    if (std::find (std::begin (withValue), std::end (withValue), option) == std::end (withValue))
        return OptionRead::notOurs;
    if (i + 1 >= argc)
        return OptionRead::bad;
    const std::string value = argv[++i];
    std::string a, b;

    if (option == "--capture")
        o.captureFile = value;
    else if (option == "--flash")
        o.flashFile = value;
    else if (option == "--link")
    {
        // This replaces the whole link model, so --link-rate and --latency-ms count only when they
        // come after --link: "--latency-ms 5 --link usb" ends with the latency of the usb model.
        if (value == "none")
            o.link = VirtualPedal::LinkModel::none();
        else if (value == "usb")
            o.link = VirtualPedal::LinkModel::usbMidi();
        else if (value == "din")
            o.link = VirtualPedal::LinkModel::dinMidi();
        else
            return OptionRead::bad;
    }
    else if (option == "--link-rate")
    {
        const auto rate = parseNumber (value);
        if (! rate)
            return OptionRead::bad;
        o.link.bytesPerSecond = (double) *rate;
    }
    else if (option == "--latency-ms")
    {
        const auto ms = parseNumber (value);
        if (! ms)
            return OptionRead::bad;
        // Widened before the multiplication, because long has only 32 bits on Windows; 5 ms
        // becomes 5000 microseconds.
        o.link.latencyMicros = (int64_t) *ms * 1000;
    }
    else if (option == "--model")
    {
        const auto code = parseNumber (value);
        // The model code travels as a MIDI data byte, which has 7 bits.
        if (! code || *code > 0x7F)
            return OptionRead::bad;
        o.model = (int) *code;
    }
    else if (option == "--silent-packet")
    {
        std::optional<long> n, k;
        // "3:2" leaves the first two sends of the third distinct code packet unanswered and
        // answers its third send. N starts at 1, while a K of 0 is accepted and silences nothing.
        if (! splitAt (value, ':', a, b) || ! (n = parseNumber (a)) || ! (k = parseNumber (b)) || *n == 0)
            return OptionRead::bad;
        o.faults.silentPacket = (int) *n;
        o.faults.silentSends = (int) *k;
    }
    else if (option == "--silent-from")
    {
        const auto n = parseNumber (value);
        if (! n || *n == 0)
            return OptionRead::bad;
        o.faults.silentFrom = (int) *n;
    }
    else if (option == "--silent" || option == "--wrong-code")
    {
        const auto target = parseTarget (value);
        if (! target)
            return OptionRead::bad;
        (option == "--silent" ? o.faults.silent : o.faults.wrongDeviceCode) = *target;
    }
    else if (option == "--status" || option == "--late")
    {
        std::optional<VirtualPedal::Target> target;
        std::optional<long> number;
        if (! splitAt (value, '=', a, b) || ! (target = parseTarget (a)) || ! (number = parseNumber (b)))
            return OptionRead::bad;

        if (option == "--status")
        {
            // The status fills a single byte of the reply.
            if (*number > 0xFF)
                return OptionRead::bad;
            o.faults.statusTarget = *target;
            o.faults.status = (int) *number;
        }
        else
        {
            o.faults.late = *target;
            o.faults.lateByMicros = (int64_t) *number * 1000;
        }
    }
    return OptionRead::taken;
}

bool readToolOptions (PedalSetup& setup, const std::vector<ToolOption>& own, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const auto read = readPedalOption (setup, argc, argv, i);

        if (read == OptionRead::taken)
            continue;
        if (read == OptionRead::bad)
            return false;

        // The pedal's reader answered notOurs, so argv[i] is still the option's name.
        const std::string name = argv[i];
        const auto option =
            std::find_if (own.begin(), own.end(), [&name] (const ToolOption& o) { return o.name == name; });

        if (option == own.end() || (option->takesValue && i + 1 >= argc))
            return false;
        // An option without a value gets an empty string. The increment steps over the value, so
        // that the loop does not read it as the next option.
        if (! option->take (option->takesValue ? std::string (argv[++i]) : std::string()))
            return false;
    }

    return true;
}

std::optional<int> readToolCommandLine (PedalSetup& setup, const std::vector<ToolOption>& own, int argc, char** argv,
                                        void (*printUsage) (std::ostream&))
{
    // Help is recognised only as the sole argument; beside others, "--help" goes through
    // readToolOptions() like any option.
    if (argc == 2 && std::string (argv[1]) == "--help")
    {
        printUsage (std::cout);
        return 0;
    }

    if (! readToolOptions (setup, own, argc, argv))
    {
        printUsage (std::cerr);
        return 2;
    }

    return std::nullopt;
}
