#pragma once
// `talvo-sim run`: a terminal plus COMMAND in a bubblewrap sandbox that sees the terminal's paths.

#include <sys/types.h>

#include <string>
#include <vector>

#include "terminal.h"

namespace talvosim {

// Paths inside the sandbox.
constexpr const char *kUartPath = "/dev/tcc-uart1";
constexpr const char *kPs2Path = "/dev/tcc-uart5";
constexpr const char *kStateDir = "/run/talvo-sim";
constexpr const char *kControlPath = "/run/talvo-sim/control";
constexpr const char *kControlEnv = "TALVO_SIM_CONTROL";
// The printer's sheets, read-only inside; kept in DIR/printer with --keep DIR.
constexpr const char *kPaperPath = "/run/talvo-sim/printer";
// Stand-ins preloaded into COMMAND from beside the talvo-sim executable, each with what a run
// lacks without it.
struct StandIn {
    const char *name;
    const char *provides;
};
constexpr StandIn kStandIns[] = {
    {"libtalvo-flash-torch.so", "flash/torch driver"},
    {"libtalvo-gpio.so", "/dev/gpiod11 (the GPIO driver)"},
    {"libtalvo-log.so", "Android log in its transcript and logcat.txt"},
    {"libtalvo-lines.so", "report of a second opener of /dev/tcc-uart1 or /dev/tcc-uart5"},
};
// The run's Android log, in logcat's brief layout, in its directory (DIR with --keep DIR).
constexpr const char *kLogcatName = "logcat.txt";
// Where the stand-ins appear inside: LD_PRELOAD cannot name a path holding a space or a colon.
constexpr const char *kStandInDir = "/run/talvo-sim-preload";

struct RunOptions {
    TerminalOptions terminal;
    std::string keep_dir;  // storage and kernel log kept here instead of the temporary directory
    std::vector<std::string> command;
};

// Returns COMMAND's exit status, 128+n when it was killed by signal n, 127 when it cannot be run,
// 125 when the run could not be set up.
int run_sandboxed(const RunOptions &opt);

// The start time of process pid (field 22 of its /proc stat), "" when there is none: with the
// pid it names a run's owner, so that a reused pid is not taken for it.
std::string process_start(pid_t pid);

// `talvo-sim serve`: the terminal without a sandbox, until SIGINT or SIGTERM.
int serve_plain(const TerminalOptions &opt, const std::string &control_path);

}  // namespace talvosim
