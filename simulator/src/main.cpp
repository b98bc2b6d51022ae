// talvo-sim: the simulated terminal.

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/gpio.h"
#include "devices/ps2.h"
#include "diag/decode.h"
#include "sandbox.h"

namespace {

const char kUsage[] =
    "usage: talvo-sim run [--transcript FILE] [--pcap FILE] [--replay FILE] [--pace] [--keep DIR]\n"
    "                     -- COMMAND [ARGS...]\n"
    "       talvo-sim serve [--transcript FILE] [--pcap FILE] [--pace] [--control PATH]\n"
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
    "       runner was killed are removed by the next run). The driver stand-ins\n"
    "       libtalvo-flash-torch.so and libtalvo-gpio.so are preloaded into COMMAND when they\n"
    "       sit beside this program. The exit status is COMMAND's\n"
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
    "  --transcript FILE  write every frame in both directions, decoded, with its bytes\n"
    "                     (- for standard output)\n"
    "  --pace             both directions at 115200 baud 8N1: the firmware's bytes go out\n"
    "                     86.8 us apart and the library's are taken no faster (the rest waits\n"
    "                     in the pseudo-terminal, whose bounded buffer holds back its writes);\n"
    "                     by default bytes cross at once\n"
    "  --keep DIR         (run) use DIR for sdcard/, data/, system/, kmsg and printer/ (the\n"
    "                     printed sheets, receipt-N.png) and keep them after the run; a later\n"
    "                     run with the same DIR starts from what it holds, and numbers its\n"
    "                     sheets after those there (remove DIR for a fresh terminal)\n"
    "  --keep DIR         (run) use DIR for sdcard/, data/, system/, kmsg and printer/ (the\n"
    "                     printed sheets, receipt-N.png) and keep them after the run; a later\n"
    "                     run with the same DIR starts from what it holds, and numbers its\n"
    "                     sheets after those there (remove DIR for a fresh terminal)\n"
    "  --control PATH     (serve) where to create the control socket\n"
    "  --pcap FILE        a capture of both lines in both directions for Wireshark and decode:\n"
    "                     pcap, link type 147 (USER0), each packet a 4-byte pseudo-header (line\n"
    "                     0 MCU / 1 PS2, direction 0 to the device / 1 from it, kind 0 frame /\n"
    "                     1 bytes of no frame, 0) and the bytes; written as FILE.part, renamed\n"
    "                     when the run ends\n"
    "  --replay FILE      answer the library's requests with the replies a log or a capture\n"
    "                     recorded, in the recorded order for each type/command, with the\n"
    "                     capture's delays (a log has no times); masked bytes are replayed as\n"
    "                     00; a request the recording has no reply for gets none; the requests\n"
    "                     that departed from the recording are listed on standard error at the\n"
    "                     end\n"
    "\n"
    "The firmware answers 0001 handshake, 0002 version, 0004 battery, 0005 manufacturer code,\n"
    "0201 buzzer, 0202 LED and the printer's 0601, 0604-0609 and 060B with a reply of the\n"
    "request's type and command; the printer's sheets are PNGs in /run/talvo-sim/printer\n"
    "(\"printer cut\" names each; what is left is cut at the end of the run); requests with a\n"
    "bad CRC or length are journalled and not answered, other commands are journalled and not\n"
    "answered unless a fault supplies a reply. Control protocol (send \"help\" for details):\n"
    "\n";

// A usage error: why, the short usage, and where the rest is.
int usage_error(const std::string &why)
{
    fprintf(stderr, "talvo-sim: %s\n", why.c_str());
    const char *end = strstr(kUsage, "\n\n");
    fwrite(kUsage, 1, end ? static_cast<size_t>(end - kUsage) + 1 : strlen(kUsage), stderr);
    fputs("(talvo-sim --help tells more)\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty())
        return usage_error("missing command: run or serve");
    if (a[0] == "--help" || a[0] == "-h" || a[0] == "help") {
        fputs(kUsage, stdout);
        std::vector<talvosim::Output> none;
        talvosim::Firmware fw(nullptr);
        std::string help = fw.control("help", 0, true, none).reply;
        if (help.size() >= 2)
            help.resize(help.size() - 2);  // without the closing "."
        fputs(help.c_str(), stdout);
        fputs(talvosim::Ps2Device::help(), stdout);
        fputs(talvosim::GpioDevice::help(), stdout);
        return 0;
    }
    if (a[0] == "--version") {
        printf("talvo-sim %s\n", TALVO_VERSION);
        return 0;
    }
    const std::string mode = a[0];
    if (mode == "decode")
        return talvosim::diag::decode_main({a.begin() + 1, a.end()});
    if (mode != "run" && mode != "serve")
        return usage_error("unknown command: " + mode);
    talvosim::RunOptions opt;
    std::string control;
    size_t i = 1;
    for (; i < a.size(); ++i) {
        const std::string &o = a[i];
        const bool has_value = i + 1 < a.size();
        const bool takes_value =
            o == "--transcript" || o == "--keep" || o == "--control" || o == "--pcap" || o == "--replay";
        if (o == "--") {
            ++i;
            break;
        }
        if (takes_value && !has_value)
            return usage_error("option " + o + " needs a value");
        if (o == "--pace") {
            opt.terminal.pace = true;
        } else if (o == "--transcript") {
            opt.terminal.transcript = a[++i];
        } else if (o == "--replay") {
            opt.terminal.replay = a[++i];
        } else if (o == "--pcap") {
            opt.terminal.pcap = a[++i];
        } else if (o == "--keep" && mode == "run") {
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
            break;  // COMMAND without a "--" before it
        }
    }
    if (mode == "serve")
        return talvosim::serve_plain(opt.terminal, control);
    opt.command.assign(a.begin() + static_cast<long>(i), a.end());
    if (opt.command.empty())
        return usage_error("run needs a COMMAND after its options");
    return talvosim::run_sandboxed(opt);
}
