// talvo-sim: the simulated terminal.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/gpio.h"
#include "doc_tables.h"
#include "devices/ps2.h"
#include "diag/decode.h"
#include "sandbox.h"

namespace {

// Two places depend on the shape of this text. usage_error prints it only up to the first blank
// line, so the synopsis must come first and hold no blank line itself; --help prints the
// firmware's command list straight after the last line, which therefore ends in a colon.
const char kUsage[] =
    "usage: talvo-sim run [--transcript FILE] [--pcap FILE] [--replay FILE] [--pace] [--keep DIR]\n"
    "                     [--panel[=PORT]]\n"
    "                     -- COMMAND [ARGS...]\n"
    "       talvo-sim serve [--transcript FILE] [--pcap FILE] [--pace] [--control PATH] [--panel[=PORT]]\n"
    "       talvo-sim decode [--json] FILE...\n"
    "       talvo-sim --help | --version\n"
    "\n"
    "A simulated terminal: the microcontroller firmware on a pseudo-terminal, the storage and a\n"
    "control socket through which tests script the firmware and read what was sent to it.\n"
    "\n"
    "run    Starts a terminal and runs COMMAND in a bubblewrap sandbox where the terminal's own\n"
    "       paths are the terminal's: /dev/tcc-uart1 is the line to the firmware, /dev/tcc-uart5\n"
    "       the line to the PS2 scanner, /dev/gpiod11 the GPIO driver; /mnt/sdcard,\n"
    "       /data and /system are writable directories of this run; /dev/kmsg is a plain file\n"
    "       that collects kernel-log lines; /run/talvo-sim holds the control socket\n"
    "       /run/talvo-sim/control, named in COMMAND's environment as TALVO_SIM_CONTROL.\n"
    "       The host's root is visible read-only, except a private /tmp and the current\n"
    "       directory, which stays writable; the /tmp entry that holds the current directory\n"
    "       or this program stays visible, read-only. Nothing outside the run's temporary directory is\n"
    "       created, and that directory is removed at the end (and the directories of runs whose\n"
    "       runner was killed are removed by the next run). The stand-ins beside this program\n"
    "       are preloaded into COMMAND: libtalvo-flash-torch.so and libtalvo-gpio.so (the\n"
    "       drivers), libtalvo-log.so (every Android-log record of the run's processes goes to\n"
    "       the transcript and, as logcat -v brief shows it, to logcat.txt in the run's\n"
    "       directory) and libtalvo-lines.so (a process opening /dev/tcc-uart1 or\n"
    "       /dev/tcc-uart5 while another holds it is named in the transcript); a missing one is\n"
    "       named at the start. The exit status is COMMAND's\n"
    "       (128+n if a signal n ended it; 127 if COMMAND cannot be run; 125 if the run could\n"
    "       not be set up).\n"
    "serve  Runs the terminal without a sandbox and prints the paths of the line, the PS2 line\n"
    "       and the control socket (the GPIO socket sits beside it); ends on SIGINT or SIGTERM,\n"
    "       removing the sockets.\n"
    "decode Tells a diagnostic log (mylog.txt) or a capture (--pcap) as the session it records:\n"
    "       each request with its reply, decoded; frames without a reply, damaged frames, noise,\n"
    "       link events and the lines it does not understand (with their line numbers); then a\n"
    "       summary per command. --json: one JSON object per exchange or event, then the summary.\n"
    "\n"
    "options:\n"
    "  --transcript FILE  write every frame in both directions, decoded, with its bytes, the\n"
    "                     PS2 line, the GPIO calls and the Android log (- for standard output);\n"
    "                     each line begins with [milliseconds since the terminal started]\n"
    "  --pace             both directions at 115200 baud 8N1: the firmware's bytes go out\n"
    "                     86.8 us apart and the library's are taken no faster (the rest waits\n"
    "                     in the pseudo-terminal, whose bounded buffer holds back its writes);\n"
    "                     by default bytes cross at once\n"
    "  --keep DIR         (run) use DIR for sdcard/, data/, system/, kmsg, printer/ (the\n"
    "                     printed sheets, receipt-N.png) and logcat.txt, and keep them after the\n"
    "                     run; a later run with the same DIR starts from what it holds, and\n"
    "                     numbers its sheets after those there (remove DIR for a fresh terminal);\n"
    "                     logcat.txt is this run's alone\n"
    "  --panel[=PORT]     the terminal in a browser: serves a page on 127.0.0.1:PORT (a free port\n"
    "                     by default) whose URL, printed at the start, carries this run's token;\n"
    "                     the page's every action is a control line, shown as it is sent\n"
    "  --control PATH     (serve) where to create the control socket\n"
    "  --pcap FILE        a capture of both lines in both directions for Wireshark and decode:\n"
    "                     pcap, link type 147 (USER0), each packet a 4-byte pseudo-header (line\n"
    "                     0 MCU / 1 PS2, direction 0 to the device / 1 from it, kind 0 frame /\n"
    "                     1 bytes of no frame, 0) and the bytes; written as FILE.XXXXXX.part (a\n"
    "                     name of its own for each run), renamed when the run ends\n"
    "  --replay FILE      answer the library's requests with the replies a log or a capture\n"
    "                     recorded, in the recorded order for each type/command, with the\n"
    "                     capture's delays (a log has no times); masked bytes are replayed as\n"
    "                     00; a request the recording has no reply for gets none; the requests\n"
    "                     that departed from the recording are listed on standard error at the\n"
    "                     end\n"
    "\n"
    "The firmware answers each of these commands (TTCC: type and command in hex) with a reply of\n"
    "the request's type and command:\n";
// Follows the generated command list in --help and leads into the control help, which main prints
// right after it.
const char kUsageAfterCommands[] =
    "The printer's sheets are PNGs in /run/talvo-sim/printer (\"printer cut\" names each; what\n"
    "is left is cut at the end of the run); requests with a bad CRC or length are journalled and\n"
    "not answered, other commands are journalled and not answered unless a fault supplies a\n"
    "reply. Control protocol (send \"help\" for details):\n"
    "\n";

// A usage error: why, the short usage, and where the rest is.
int usage_error(const std::string &why)
{
    fprintf(stderr, "talvo-sim: %s\n", why.c_str());
    // The match begins at the first of the two newlines, and the extra 1 keeps that newline so the
    // synopsis ends its line. Without a blank line the whole text would be printed.
    const char *end = strstr(kUsage, "\n\n");
    fwrite(kUsage, 1, end ? static_cast<size_t>(end - kUsage) + 1 : strlen(kUsage), stderr);
    fputs("(talvo-sim --help tells more)\n", stderr);
    // main returns this value as the exit status for a command line it rejects.
    return 2;
}

}  // namespace

// Takes the first argument as the mode. Help, doc-tables, version and decode finish without
// reaching the option loop; run and serve share it, and a mistake found there returns 2 before
// either has started.
int main(int argc, char **argv)
{
    // With SIGPIPE ignored, writing to a pipe or socket whose reader has gone fails with EPIPE
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty())
        return usage_error("missing command: run or serve");
    if (a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
        fputs(kUsage, stdout);
        std::vector<talvosim::Output> none;
        // This firmware serves no line and has no transcript. It is created so that the command
        // list and the control help can be asked of it rather than written out a second time here.
        talvosim::Firmware fw(nullptr);
        fputs(talvosim::answered_commands(fw, 90).c_str(), stdout);
        fputs(kUsageAfterCommands, stdout);
        std::string help = fw.control("help", 0, true, none).reply;
        // The size test keeps the subtraction from wrapping on a shorter reply. Two characters go:
        // the dot and its newline.
        if (help.size() >= 2)
            help.resize(help.size() - 2);  // without the closing "."
        fputs(help.c_str(), stdout);
        fputs(talvosim::Ps2Device::help(), stdout);
        fputs(talvosim::GpioDevice::help(), stdout);
        return 0;
    }
    // Matches only when it stands alone; with further arguments it falls through to the
    // unknown-command error.
    if (a[0] == "doc-tables" && a.size() == 1) {  // for the build: the guide's companion page
        fputs(talvosim::doc_tables().c_str(), stdout);
        return 0;
    }
    if (a[0] == "--version") {
        printf("talvo-sim %s\n", TALVO_VERSION);
        return 0;
    }
    const std::string mode = a[0];
    // decode reads its own arguments, so it must leave before the option loop, which would reject
    // --json as unknown.
    if (mode == "decode")
        return talvosim::diag::decode_main({a.begin() + 1, a.end()});
    if (mode != "run" && mode != "serve")
        return usage_error("unknown command: " + mode);
    talvosim::RunOptions opt;
    std::string control;
    // Outlives the loop: for run it ends on the first word of COMMAND, or at a.size() when there
    // is none.
    size_t i = 1;
    for (; i < a.size(); ++i) {
        const std::string &o = a[i];
        // Tells only that another argument follows, not that it looks like a value: "--transcript
        // --pace" takes --pace as the file name.
        const bool has_value = i + 1 < a.size();
        const bool takes_value =
            o == "--transcript" || o == "--keep" || o == "--control" || o == "--pcap" || o == "--replay";
        if (o == "--") {
            // Steps over the -- itself, so that in run mode everything after it belongs to
            // COMMAND, even words that begin with a dash.
            ++i;
            break;
        }
        // Checked ahead of the branches below, so that their a[++i] cannot run past the end.
        if (takes_value && !has_value)
            return usage_error("option " + o + " needs a value");
        if (o == "--panel" || o.compare(0, 8, "--panel=") == 0) {
            // Digits alone: strtol would take "+80", " 80" and "" as ports.
            const auto digits = [](const std::string &w) {
                // Five digits are enough for 65535 and keep strtol far from overflow; 99999 passes
                // here and is refused by the range check.
                return !w.empty() && w.size() <= 5 && w.find_first_not_of("0123456789") == std::string::npos;
            };
            // Without this, "run --panel 8080 ls" would take 8080 as COMMAND and ls as its
            // argument.
            if (o == "--panel" && has_value && digits(a[i + 1]))
                return usage_error("--panel takes its port as --panel=PORT: --panel " + a[i + 1]);
            const std::string value = o == "--panel" ? "" : o.substr(8);
            // A value that is not all digits becomes 0, which the next test refuses, as it does
            // the empty value of "--panel=". Plain --panel also yields 0 but is exempt from that
            // test, and the 0 is passed on as "no port chosen".
            const long port = digits(value) ? strtol(value.c_str(), nullptr, 10) : 0;
            if (o != "--panel" && (port <= 0 || port > 65535))
                return usage_error("--panel=PORT takes a port from 1 to 65535: " + o);
            opt.terminal.panel_port = static_cast<int>(port);
        } else if (o == "--pace") {
            opt.terminal.pace = true;
        } else if (o == "--transcript") {
            // This increment consumes the value; the loop's own then moves on to the next option.
            opt.terminal.transcript = a[++i];
        } else if (o == "--replay") {
            opt.terminal.replay = a[++i];
        } else if (o == "--pcap") {
            opt.terminal.pcap = a[++i];
        } else if (o == "--keep" && mode == "run") {
            // The mode is part of the condition, so --keep under serve drops to the takes_value
            // branch and is reported as not an option of serve. --control under run goes the same
            // way.
            opt.keep_dir = a[++i];
        } else if (o == "--control" && mode == "serve") {
            control = a[++i];
        } else if (takes_value) {
            return usage_error("option " + o + " is not an option of " + mode);
        } else if (o.compare(0, 1, "-") == 0) {
            return usage_error("unknown option: " + o);
        } else if (mode == "serve") {
            return usage_error("serve takes no command: " + o);
        } else {
            // Leaves i on this word. For "run --pace ls -l" i is 2, COMMAND is "ls -l", and -l is
            // never examined as an option here.
            break;  // COMMAND without a "--" before it
        }
    }
    // control is still empty here when --control was not given.
    if (mode == "serve")
        return talvosim::serve_plain(opt.terminal, control);
    // After a trailing -- i equals a.size(), so the range is empty and the check below reports the
    // missing COMMAND.
    opt.command.assign(a.begin() + static_cast<long>(i), a.end());
    if (opt.command.empty())
        return usage_error("run needs a COMMAND after its options");
    return talvosim::run_sandboxed(opt);
}
