// Starts `talvo-sim run` from outside and checks what the sandbox shows and what it leaves behind.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "talvo/host_log.h"

namespace {

// What a finished run leaves: its exit status, or 128 plus the signal that ended it, and the
// output collected. The status stays -1 until finish() has reaped the process.
struct Result {
    int status = -1;
    std::string out;
};

// Runs talvo-sim with args, with TMPDIR set to tmpdir when given; collects standard output.
// With errors_too, standard error goes into the same pipe.
pid_t start(const std::vector<std::string> &args, const std::string &tmpdir, int &out_fd, const std::string &cwd = "",
            bool errors_too = false, const std::string &exe = TALVO_SIM_EXE)
{
    int p[2];
    if (pipe(p) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies are made before the originals are closed, so the command keeps the pipe only
        // as its standard output, and as standard error when asked.
        dup2(p[1], 1);
        if (errors_too)
            dup2(p[1], 2);
        close(p[0]);
        close(p[1]);
        if (!tmpdir.empty())
            setenv("TMPDIR", tmpdir.c_str(), 1);
        // A failed change of directory and a failed exec both end with 126, so neither looks like
        // an ordinary success of the command.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        // The pointers lead into the strings of `all`, so that vector must be complete before they
        // are taken and must live until execv.
        std::vector<char *> argv;
        std::vector<std::string> all = {exe};
        all.insert(all.end(), args.begin(), args.end());
        for (std::string &a : all)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
        // copied from the test process, which would otherwise be run and flushed twice.
        _exit(126);
    }
    // The parent must give up its write end, or finish() would never see the end of the output.
    close(p[1]);
    // The read end passes to the caller, and finish() closes it.
    out_fd = p[0];
    return pid;
}

// Reads to the end before it waits: a child blocked on a full pipe would never exit if the order
// were turned round. The end comes when every process holding the write end has closed it, so a
// background process that kept standard output delays the return.
Result finish(pid_t pid, int out_fd)
{
    Result r;
    char buf[512];
    ssize_t n;
    while ((n = read(out_fd, buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(out_fd);
    int st = 0;
    waitpid(pid, &st, 0);
    // The shell's convention for signals: SIGTERM is 15, so a process ended by it gives 143.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Runs the script under `talvo-sim run`. The options go before "--", which parts them from the
// command, so a script's words are not taken for options. Standard error is not collected.
Result run_sh(const std::string &script, const std::vector<std::string> &opts = {}, const std::string &tmpdir = "",
              const std::string &cwd = "")
{
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), opts.begin(), opts.end());
    args.insert(args.end(), {"--", "sh", "-c", script});
    int fd = -1;
    const pid_t pid = start(args, tmpdir, fd, cwd);
    return finish(pid, fd);
}

// mkdtemp replaces the X's in place, so it gets a writable copy with its closing zero. On failure
// the result is empty, which is why callers assert on it before building paths from it.
std::string temp_dir()
{
    const char *t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/sim-sandbox-test.XXXXXX";
    std::vector<char> b(tmpl.begin(), tmpl.end());
    b.push_back('\0');
    return mkdtemp(b.data()) ? std::string(b.data()) : std::string();
}

// "." and ".." are part of the result, so an empty directory is those two names. One that cannot
// be opened gives "<absent>", which keeps it apart from an empty one in comparisons.
std::set<std::string> listing(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            names.insert(e->d_name);
        closedir(d);
    } else {
        names.insert("<absent>");
    }
    return names;
}

// A file that cannot be opened reads as an empty string, so callers that poll for a file need no
// separate check for its existence.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An empty name, as temp_dir() gives on failure, is skipped. The quotes keep a path with spaces in
// one piece, and the odd cast discards a result that the library marks as not to be ignored.
void remove_all(const std::string &dir)
{
    if (!dir.empty())
        (void)!system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

TEST(Sandbox, ExitStatusIsTheCommands)
{
    // The shell kills itself in the last two cases, so the statuses expected are 143 and 137.
    struct Case {
        const char *script;
        int status;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
    for (const Case &c : cases)
        EXPECT_EQ(run_sh(c.script).status, c.status) << c.script;
}

TEST(Sandbox, TheTerminalsPathsAreThere)
{
    // The tests are chained with &&, so "fine" is printed only if all hold. The -t check reads the
    // line as standard input, which shows that it is a terminal and not merely a character device.
    const Result r = run_sh("test -c /dev/tcc-uart1 && test -t 0 < /dev/tcc-uart1 && test -S \"$TALVO_SIM_CONTROL\" && "
                            "test \"$TALVO_SIM_CONTROL\" = /run/talvo-sim/control && test -f /dev/kmsg && "
                            "test -w /mnt/sdcard && test -w /data && test -w /system && test -w . && echo fine");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "fine\n");
}

TEST(Sandbox, HostRootIsReadOnlyAndTmpIsPrivate)
{
    // The process id keeps the name apart from other test runs on the same host, whose files would
    // otherwise upset the checks at the end.
    const std::string probe = "sim-sandbox-probe-" + std::to_string(getpid());
    // The current directory stays writable, so run from one that is not the host's /tmp itself.
    const std::string cwd = temp_dir();
    ASSERT_FALSE(cwd.empty());
    // The first part prints "writable" if either touch succeeds, and the second prints "tmp" if
    // the private /tmp takes the file. Expecting exactly "tmp" covers both.
    const Result r = run_sh("if touch /etc/" + probe + " 2>/dev/null || touch /usr/" + probe +
                                " 2>/dev/null; then echo writable; fi; touch /tmp/" + probe + " && echo tmp",
                            {}, "", cwd);
    remove_all(cwd);
    EXPECT_EQ(r.out, "tmp\n");
    // Looks from the host's side: neither the refused file nor the one made in the sandbox's /tmp
    // may exist here.
    struct stat st {};
    EXPECT_NE(stat(("/etc/" + probe).c_str(), &st), 0);
    EXPECT_NE(stat(("/tmp/" + probe).c_str(), &st), 0);
}

TEST(Sandbox, StorageAndKernelLogLandInTheRunsDirectory)
{
    const std::string keep = temp_dir();
    ASSERT_FALSE(keep.empty());
    // Each place written inside has its counterpart under the --keep directory: the card as
    // sdcard, then data, system and kmsg. The kernel log keeps the "<3>" prefix as written.
    const Result r = run_sh("echo card > /mnt/sdcard/a && echo data > /data/b && mkdir /system/etc && "
                            "echo sys > /system/etc/c && echo '<3>hello kernel' > /dev/kmsg",
                            {"--keep", keep});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(slurp(keep + "/sdcard/a"), "card\n");
    EXPECT_EQ(slurp(keep + "/data/b"), "data\n");
    EXPECT_EQ(slurp(keep + "/system/etc/c"), "sys\n");
    EXPECT_EQ(slurp(keep + "/kmsg"), "<3>hello kernel\n");
    remove_all(keep);
}

TEST(Sandbox, PaperLeftAtTheEndIsKeptAndNumberedAfterEarlierSheets)
{
    const std::string keep = temp_dir();
    ASSERT_FALSE(keep.empty());
    // One print block "A", written on the line as octal escapes; the terminal cuts it at the end.
    std::string frame;
    for (uint8_t b : talvosim::build_frame(0x06, 0x0B, {0xCC, 0x02, 0x00, 0x41, 0x00, 0xDD})) {
        char e[8];
        // Four characters for each byte, so 0x41 becomes \101. The shell's printf turns them back,
        // which also lets zero bytes through, as a shell string could not hold them.
        snprintf(e, sizeof e, "\\%03o", b);
        frame += e;
    }
    // The pause gives the terminal time to take in the frame before the run ends. No feed follows,
    // so the sheet is still unfinished then.
    const std::string script = "printf '" + frame + "' > /dev/tcc-uart1 && sleep 0.5";
    // Both rounds use the same directory. The second finds receipt-1.png there and must number its
    // own sheet 2 without overwriting.
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(run_sh(script, {"--keep", keep}).status, 0);
    EXPECT_EQ(listing(keep + "/printer"), (std::set<std::string>{".", "..", "receipt-1.png", "receipt-2.png"}));
    remove_all(keep);
}

TEST(Sandbox, NothingIsLeftInTheTemporaryDirectory)
{
    const std::string tmp = temp_dir();
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(run_sh("echo x > /mnt/sdcard/x", {}, tmp).status, 0);
    EXPECT_EQ(listing(tmp), (std::set<std::string>{".", ".."}));
    // Also when the run is ended by a signal.
    int fd = -1;
    // exec makes the shell become the sleep, so there is no second process in the command to
    // outlive it.
    const pid_t pid = start({"run", "--", "sh", "-c", "echo up; exec sleep 30"}, tmp, fd);
    char c = 0;
    // Without this read the signal could arrive before the sandbox is set up, and the test would
    // not reach the clean-up it is about.
    ASSERT_EQ(read(fd, &c, 1), 1);  // the command is running
    kill(pid, SIGTERM);
    const Result r = finish(pid, fd);
    // The runner cleans up and still reports the signal, where serve ends with 0 for the same one.
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(listing(tmp), (std::set<std::string>{".", ".."}));
    remove_all(tmp);
}

TEST(Sandbox, ParallelRunsHaveTheirOwnTerminals)
{
    // -L follows a link to the device itself, and %t:%T prints its major and minor numbers. The
    // sleep keeps both runs alive together, since a terminal given back by one could be handed to
    // the other under the same number.
    const std::string script = "stat -L -c %t:%T /dev/tcc-uart1; sleep 0.4";
    int fa = -1, fb = -1;
    // Both are started before either is waited for; run_sh() would run them one after the other.
    const pid_t a = start({"run", "--", "sh", "-c", script}, "", fa);
    const pid_t b = start({"run", "--", "sh", "-c", script}, "", fb);
    const Result ra = finish(a, fa), rb = finish(b, fb);
    EXPECT_EQ(ra.status, 0);
    EXPECT_EQ(rb.status, 0);
    // Two different outputs prove little if one is empty, so the first must hold a device number;
    // the statuses above show that both commands ended well.
    EXPECT_FALSE(ra.out.empty());
    EXPECT_NE(ra.out, rb.out);
}

TEST(Sandbox, HostDevicesAndStorageAreUnchanged)
{
    const char *dirs[] = {"/dev", "/mnt", "/data", "/system"};
    // Names only, taken before the run. A directory the host lacks is recorded as "<absent>" and
    // must still be absent afterwards.
    std::vector<std::set<std::string>> before;
    for (const char *d : dirs)
        before.push_back(listing(d));
    // The reader of the line runs in the background because it would not end by itself. The
    // script's status is that of the final kill, so 0 also means that the reader was still there
    // to be killed.
    EXPECT_EQ(run_sh("echo a > /mnt/sdcard/a; echo b > /data/b; echo c > /system/c; echo d > /dev/kmsg; "
                     "cat /dev/tcc-uart1 >/dev/null & sleep 0.1; kill $!")
                  .status,
              0);
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(listing(dirs[i]), before[i]) << dirs[i];
}

// Takes the arguments as they stand, without adding "run" or a shell, and merges standard error
// into the output, because the usage messages are what the callers check.
Result talvo_sim(const std::vector<std::string> &args, const std::string &tmpdir = "")
{
    int fd = -1;
    const pid_t pid = start(args, tmpdir, fd, "", true);
    return finish(pid, fd);
}

TEST(Sandbox, UsageErrorsSayWhy)
{
    const struct {
        std::vector<std::string> args;
        // Mistakes in the arguments give 2. A command that does not exist gives 127, as a shell
        // would.
        int status;
        const char *says;
    } cases[] = {
        {{}, 2, "talvo-sim: missing command: run or serve\n"},
        {{"bogus"}, 2, "talvo-sim: unknown command: bogus\n"},
        {{"run"}, 2, "talvo-sim: run needs a COMMAND after its options\n"},
        {{"run", "--bogus", "--", "true"}, 2, "talvo-sim: unknown option: --bogus\n"},
        {{"run", "--transcript"}, 2, "talvo-sim: option --transcript needs a value\n"},
        {{"serve", "--keep", "x"}, 2, "talvo-sim: option --keep is not an option of serve\n"},
        {{"run", "--control", "x", "--", "true"}, 2, "talvo-sim: option --control is not an option of run\n"},
        {{"serve", "true"}, 2, "talvo-sim: serve takes no command: true\n"},
        {{"run", "--", "nosuchcmd"}, 127, "talvo-sim: cannot run nosuchcmd: No such file or directory\n"},
        {{"run", "--panel=", "--", "true"}, 2, "talvo-sim: --panel=PORT takes a port from 1 to 65535: --panel=\n"},
        {{"run", "--panel=0", "--", "true"}, 2, "talvo-sim: --panel=PORT takes a port from 1 to 65535: --panel=0\n"},
        {{"run", "--panel=65536", "--", "true"}, 2, "talvo-sim: --panel=PORT takes a port from 1 to 65535: --panel=65536\n"},
        {{"run", "--panel=-1", "--", "true"}, 2, "talvo-sim: --panel=PORT takes a port from 1 to 65535: --panel=-1\n"},
        {{"run", "--panel=+80", "--", "true"}, 2, "talvo-sim: --panel=PORT takes a port from 1 to 65535: --panel=+80\n"},
        {{"run", "--panel= 80", "--", "true"}, 2, "talvo-sim: --panel=PORT takes a port from 1 to 65535: --panel= 80\n"},
        {{"run", "--panel=8o", "--", "true"}, 2, "talvo-sim: --panel=PORT takes a port from 1 to 65535: --panel=8o\n"},
        {{"run", "--panel", "8080", "--", "true"}, 2, "talvo-sim: --panel takes its port as --panel=PORT: --panel 8080\n"},
        {{"serve", "--panel", "8080"}, 2, "talvo-sim: --panel takes its port as --panel=PORT: --panel 8080\n"},
    };
    for (const auto &c : cases) {
        const Result r = talvo_sim(c.args);
        // A label for failure messages: the first argument and, if there is one, the second.
        const std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what;
        // The message must stand at the very start; text may follow it.
        EXPECT_EQ(r.out.rfind(c.says, 0), 0u) << what << ": " << r.out;
    }
    const Result help = talvo_sim({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("talvo-sim run"), std::string::npos);
    EXPECT_NE(help.out.find("wait-journal"), std::string::npos);
    // Each option is described once, and the answered commands include every family's.
    for (const char *option : {"  --transcript FILE", "  --pace", "  --keep DIR", "  --control PATH"})
        EXPECT_EQ(help.out.find(option), help.out.rfind(option)) << option;
    for (const char *command : {"0001 handshake", "0304 psam-apdu", "030F sim-iccid", "060B print-block"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    const Result version = talvo_sim({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("talvo-sim ", 0), 0u);
}

TEST(Sandbox, ServeEndsOnSigintAndSigtermRemovingItsSocket)
{
    const std::string tmp = temp_dir();
    ASSERT_FALSE(tmp.empty());
    // The same path serves both rounds, so a socket file left by the first would be in the way of
    // the second.
    const std::string socket_path = tmp + "/ctl";
    // The second round also shows that the path is free again for the next serve.
    for (int sig : {SIGINT, SIGTERM}) {
        int fd = -1;
        const pid_t pid = start({"serve", "--control", socket_path}, tmp, fd);
        std::string out;
        char c = 0;
        // Waits for the whole line, so the path is complete when it is compared. back() is reached
        // only once "control " has been found, so out is not empty there.
        while (out.find("control ") == std::string::npos || out.back() != '\n') {
            // The end of the output means serve has quit early; the assertion after the loop then
            // reports what it printed.
            if (read(fd, &c, 1) != 1)
                break;
            out += c;
        }
        ASSERT_NE(out.find("control " + socket_path), std::string::npos) << out;
        struct stat st {};
        // The socket must exist before the signal, or its absence afterwards would show nothing.
        ASSERT_EQ(stat(socket_path.c_str(), &st), 0);
        kill(pid, sig);
        // Both signals are an orderly end for serve, so the status is 0 and not 128 plus the
        // signal.
        EXPECT_EQ(finish(pid, fd).status, 0) << strsignal(sig);
        EXPECT_NE(stat(socket_path.c_str(), &st), 0) << strsignal(sig);
    }
    EXPECT_EQ(listing(tmp), (std::set<std::string>{".", ".."}));
    remove_all(tmp);
}

TEST(Sandbox, NextRunRemovesTheDirectoryOfAKilledRunnerOnly)
{
    const std::string tmp = temp_dir();
    ASSERT_FALSE(tmp.empty());
    // Gives its results through references because an ASSERT needs a function that returns
    // nothing. The byte read shows that the command is up, so the run's directory exists by then.
    const auto running = [&](pid_t &pid, int &fd) {
        pid = start({"run", "--", "sh", "-c", "echo up; exec sleep 30"}, tmp, fd);
        char c = 0;
        ASSERT_EQ(read(fd, &c, 1), 1);
    };
    pid_t killed = -1, live = -1;
    int killed_fd = -1, live_fd = -1;
    running(killed, killed_fd);
    // Taken while the runner lives, to know which entry must still be there after the kill.
    const std::set<std::string> killed_only = listing(tmp);
    kill(killed, SIGKILL);  // no clean-up: its directory stays
    // Reaps the runner and waits until the pipe is closed, so nothing of that run holds the output
    // any longer when the next one starts.
    finish(killed, killed_fd);
    ASSERT_EQ(listing(tmp), killed_only);
    // The next run removes it on its way in; its own directory and a later run's leave alone.
    running(live, live_fd);
    const std::set<std::string> live_only = listing(tmp);
    // Equal sizes and different names together mean that one directory went and another came: the
    // killed run's was removed and the live run's was added.
    EXPECT_EQ(live_only.size(), killed_only.size());
    EXPECT_NE(live_only, killed_only);
    EXPECT_EQ(run_sh("true", {}, tmp).status, 0);
    // The third run has removed its own directory and has not mistaken the live one for a
    // leftover.
    EXPECT_EQ(listing(tmp), live_only);
    kill(live, SIGTERM);
    finish(live, live_fd);
    EXPECT_EQ(listing(tmp), (std::set<std::string>{".", ".."}));
    remove_all(tmp);
}

TEST(Sandbox, TranscriptShowsBothDirectionsDecoded)
{
    const std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    const std::string file = dir + "/wire.txt";
    // A raw handshake request written from inside the sandbox.
    const std::string script =
        "exec 3<>/dev/tcc-uart1; stty raw -echo <&3; "
        "printf '\\125\\125\\125\\125\\125\\125\\125\\125\\004\\006\\000\\000\\000\\001\\123\\106\\324\\006' >&3; "
        "sleep 0.2";
    EXPECT_EQ(run_sh(script, {"--transcript", file}).status, 0);
    const std::string t = slurp(file);
    EXPECT_NE(t.find("-> 00/01 handshake request 'S'"), std::string::npos) << t;
    EXPECT_NE(t.find("<- 00/01 handshake reply result=0 (ok)"), std::string::npos) << t;
    EXPECT_NE(t.find("55 55 55 55 55 55 55 55 04 06 00 00 00 01 53 46 D4 06"), std::string::npos) << t;
    remove_all(dir);
}

// Installed, talvo-sim sits wherever the prefix is, spaces and all, and may have lost a stand-in.
TEST(Sandbox, StandInsLoadFromAnyFolderAndAMissingOneIsNamed)
{
    const std::string exe = TALVO_SIM_EXE;
    const std::string built = exe.substr(0, exe.rfind('/'));
    const std::vector<std::string> all = {"libtalvo-flash-torch.so", "libtalvo-gpio.so", "libtalvo-log.so",
                                          "libtalvo-lines.so"};
    // missing: the stand-in left out, and what its start-up line says the run lacks.
    const struct {
        const char *name;
        const char *missing;
        const char *lacks;
        // Whether the script's write reaches a device and not a plain file.
        bool gpio;
    } cases[] = {
        {"all stand-ins", nullptr, nullptr, true},
        {"no GPIO stand-in", "libtalvo-gpio.so", "/dev/gpiod11 (the GPIO driver)", false},
        {"no flash/torch stand-in", "libtalvo-flash-torch.so", "flash/torch driver", true},
        {"no Android-log stand-in", "libtalvo-log.so", "Android log in its transcript and logcat.txt", true},
    };
    for (const auto &c : cases) {
        const std::string tmp = temp_dir();
        ASSERT_FALSE(tmp.empty());
        const std::string dir = tmp + "/a prefix:with colon";
        // Joined with && so that one failed copy fails the whole command and the assertion after
        // it.
        std::string cp = "mkdir '" + dir + "' && cp '" + exe + "' '" + dir + "/'";
        for (const std::string &lib : all)
            if (!c.missing || lib != c.missing)
                cp += " && cp '" + built + "/" + lib + "' '" + dir + "/'";
        ASSERT_EQ(system(cp.c_str()), 0) << cp;
        int fd = -1;
        const pid_t pid =
            start({"run", "--", "sh", "-c", "printf 1 >/dev/gpiod11; test -f /dev/gpiod11 || echo written"}, "", fd, "",
                  true, dir + "/talvo-sim");
        const Result r = finish(pid, fd);
        // The dynamic loader's own complaint about a library it could not load, which it prints on
        // standard error; hence the merged output.
        EXPECT_EQ(r.out.find("cannot be preloaded"), std::string::npos) << c.name << r.out;
        EXPECT_EQ(r.out.find("written") != std::string::npos, c.gpio) << c.name << r.out;
        if (c.missing)
            EXPECT_NE(r.out.find(std::string("talvo-sim: ") + c.missing + " is missing beside " + dir +
                                 "/talvo-sim: this run has no " + c.lacks + "\n"),
                      std::string::npos)
                << c.name << r.out;
        else
            EXPECT_EQ(r.out.find("is missing"), std::string::npos) << c.name << r.out;
        remove_all(tmp);
    }
}

namespace {

// The resident size from /proc, in KiB. atol skips the blanks before the number and stops at the
// unit. -1 means that the process or the line was not found.
long rss_kib(pid_t pid)
{
    std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0)
            return atol(line.c_str() + 6);
    return -1;
}

// Non-blocking, so a full queue of waiting clients gives -1 at once and the caller decides whether
// to try again. On success the caller owns the descriptor and has to read and write it with EAGAIN
// in mind.
int connect_to(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends `unit` over and over, up to total bytes, until the terminal stops taking them.
size_t flood(int fd, const std::string &unit, size_t total)
{
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The total is checked before a send and not within it, so a total of 1 sends the unit once,
    // whole. The 20 seconds bound a terminal that takes nothing more but keeps the connection.
    while (sent < total && std::chrono::steady_clock::now() < end) {
        // MSG_NOSIGNAL turns a closed connection into an error return; a SIGPIPE would end the
        // test program. After a partial send the next one starts the unit again from its
        // beginning.
        const ssize_t n = send(fd, unit.data(), unit.size(), MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EAGAIN)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            break;
    }
    return sent;
}

// What the terminal sent until it closed the connection, went quiet for a few seconds, or sent
// `until`.
std::string drain(int fd, const std::string &until = "")
{
    std::string got;
    char buf[65536];
    for (;;) {
        // The descriptor is non-blocking, so poll does the waiting. Three quiet seconds add
        // "<still open>", which makes a connection that was not closed fail an exact comparison.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0)
            return got + "<still open>";
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        // A reset counts as closed, like an orderly end, and what came before it is still
        // returned.
        if (n <= 0)
            return got;
        got.append(buf, static_cast<size_t>(n));
        if (!until.empty() && got.find(until) != std::string::npos)
            return got;
    }
}

// Reads what `talvo-sim serve` prints until it names its control socket.
void serving(int out)
{
    std::string paths;
    char ch = 0;
    // Read byte by byte up to the end of the line. Once the socket is named, clients can connect;
    // if the output ends first, the loop stops and the caller's connect fails.
    while (paths.find("control ") == std::string::npos || paths.back() != '\n')
        if (read(out, &ch, 1) == 1)
            paths += ch;
        else
            break;
}

// A new client of the terminal at path is taken, within two seconds, and answered.
void expect_served(const std::string &path)
{
    int fd = -1;
    // A hundred tries 20 ms apart make the two seconds. They are needed because a refused or full
    // queue shows as -1 at once.
    for (int i = 0; i < 100 && (fd = connect_to(path)) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(fd, 0);
    flood(fd, "journal\n", 1);
    // A lone dot ends the listing, so this is an empty journal: the terminal has served no
    // requests on its line.
    EXPECT_EQ(drain(fd, "\n"), ".\n");
    close(fd);
}

// The processor time a process has had, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::istringstream stat(slurp("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 are the user and system time. They are counted by blanks, and field 2 is
    // the program's name, so this holds only for a name without spaces.
    for (int i = 1; i <= 15 && stat >> field; ++i)
        if (i == 14 || i == 15)
            ticks += atol(field.c_str());
    return ticks;
}

}  // namespace

// More clients at once than the terminal serves: the others wait their turn, and the terminal
// neither runs out of descriptors nor spins on the ones it cannot take.
TEST(Sandbox, ControlClientsPastTheLimitWaitTheirTurn)
{
    const std::string tmp = temp_dir();
    ASSERT_FALSE(tmp.empty());
    int out = -1;
    // The shell lowers the descriptor limit to 256 and then becomes the terminal through exec, so
    // pid is the terminal itself when its ticks are read and when it is signalled. The word after
    // the script is $0, the program to run, and the rest are its arguments.
    const pid_t pid = start({"-c", "ulimit -n 256 && exec \"$0\" \"$@\"", TALVO_SIM_EXE, "serve", "--control", tmp + "/ctl"},
                            tmp, out, "", false, "/bin/sh");
    serving(out);
    std::vector<int> clients;
    // More attempts than the terminal may have descriptors. Those that find the queue full give -1
    // and are left out.
    for (int i = 0; i < 300; ++i)
        if (const int fd = connect_to(tmp + "/ctl"); fd >= 0)
            clients.push_back(fd);
    ASSERT_FALSE(clients.empty());
    // Lets the burst of accepting settle, so the second measured below is an idle one with clients
    // still waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A fifth of a second of processor time at most: with 100 ticks in a second, fewer than 20. A
    // loop that kept waking for clients it cannot take would use nearly all 100.
    EXPECT_LT(cpu_ticks(pid) - before, sysconf(_SC_CLK_TCK) / 5) << "ticks in a second, idle";
    flood(clients.front(), "journal\n", 1);
    // The first client connected is among those taken, and it is still answered while the others
    // wait.
    EXPECT_EQ(drain(clients.front(), "\n"), ".\n");
    for (int fd : clients)
        close(fd);
    // Once the queue has room again, a new client is taken.
    expect_served(tmp + "/ctl");
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(pid, out).status, 0);
    remove_all(tmp);
}

// A client that never reads its replies, and one that sends a line with no end while it waits:
// each is cut off, and the terminal does not grow with what they send.
TEST(Sandbox, ControlClientsThatFloodAreCutOffAndTheTerminalStaysSmall)
{
    const std::string tmp = temp_dir();
    ASSERT_FALSE(tmp.empty());
    int out = -1;
    const pid_t pid = start({"serve", "--transcript", tmp + "/t.txt", "--control", tmp + "/ctl"}, tmp, out);
    serving(out);
    // The size before the clients come, so that both checks below measure growth over the whole
    // test.
    const long rss_before = rss_kib(pid);

    const int reader_never = connect_to(tmp + "/ctl");
    ASSERT_GE(reader_never, 0);
    // About 40,000 requests of five bytes, whose replies nobody reads. The terminal would have to
    // store them if it did not cut the client off.
    flood(reader_never, "help\n", 200 * 1024);
    EXPECT_LT(rss_kib(pid) - rss_before, 32 * 1024) << "KiB grown";
    // The transcript is written by another process, so its line may come later; this waits up to
    // two seconds for it.
    for (int i = 0; i < 100 && slurp(tmp + "/t.txt").find("unread; disconnected") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(slurp(tmp + "/t.txt").find("-- control: a client left"), std::string::npos) << slurp(tmp + "/t.txt");
    close(reader_never);

    const int waiter = connect_to(tmp + "/ctl");
    ASSERT_GE(waiter, 0);
    // The whole command is 24 bytes, sent once. It waits for 1000 entries for up to 30 seconds, so
    // this client is still waiting when the endless line arrives.
    ASSERT_EQ(flood(waiter, "wait-journal 1000 30000\n", 1), 24u);
    // Up to 4 MiB without a line end. The amount sent is not checked, because the terminal is
    // expected to close the connection part of the way.
    flood(waiter, std::string(4096, 'x'), 4 << 20);
    // The exact reply also shows the close: a connection left open would add "<still open>", and
    // an answer to the wait would stand before it.
    EXPECT_EQ(drain(waiter), "err line too long\n");
    EXPECT_LT(rss_kib(pid) - rss_before, 32 * 1024) << "KiB grown";
    close(waiter);

    // Others are still served.
    expect_served(tmp + "/ctl");
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(pid, out).status, 0);
    remove_all(tmp);
}

// Every Android-log record of the run's processes, whatever its priority, lands in the transcript
// and in DIR/logcat.txt in logcat's brief layout; standard error shows what it showed before.
TEST(Sandbox, AndroidLogGoesToTheTranscriptAndLogcatFile)
{
    const std::string tmp = temp_dir();
    ASSERT_FALSE(tmp.empty());
    // Standard error of the run is this test's: catch it.
    const Result r = [&] {
        talvo::host_log::StderrCapture cap;
        int fd = -1;
        const pid_t pid = start(
            {"run", "--keep", tmp + "/keep", "--transcript", tmp + "/t.txt", "--", STAND_IN_HELPER, "log"}, "", fd);
        // The run has to end first; only then is everything it wrote to standard error there to be
        // read.
        Result res = finish(pid, fd);
        res.out += "\n--stderr--\n" + cap.text();
        return res;
    }();
    ASSERT_EQ(r.status, 0) << r.out;
    int me = 0, child = 0;
    // The helper prints its own process id and its child's, which the expected log lines need.
    ASSERT_EQ(sscanf(r.out.c_str(), "pid %d child %d", &me, &child), 2) << r.out;
    char p[16], c[16];
    // The process id is padded to five places, so 42 gives "(   42): ".
    snprintf(p, sizeof p, "(%5d): ", me);
    snprintf(c, sizeof c, "(%5d): ", child);
    const std::string P = p;
    // Tags are filled up to eight characters, and longer ones are not cut. A message of two lines
    // becomes two records under the same tag and process id.
    EXPECT_EQ(slurp(tmp + "/keep/logcat.txt"), "D/jni_debug" + P + "Get Psam Apdu Fail:49\n" + "I/tag_a   " + P +
                                                   "two\n" + "I/tag_a   " + P + "lines\n" + "E/stand_in_helper" + P +
                                                   "cpy(7):no tag\n" + "W/buffered" + P + "in a buffer\n" +
                                                   "V/child   " + c + "from the child\n");
    const std::string t = slurp(tmp + "/t.txt");
    EXPECT_NE(t.find("] -- log D/jni_debug" + P + "Get Psam Apdu Fail:49\n"), std::string::npos) << t;
    EXPECT_NE(t.find("] -- log V/child   " + std::string(c) + "from the child\n"), std::string::npos) << t;
    // The host logger still prints each record once.
    const std::string err = r.out.substr(r.out.find("--stderr--"));
    int jni = 0, buffered = 0;
    for (const auto &rec : talvo::host_log::parse(err)) {
        // The comparison adds 1 or 0, so the totals below catch a record printed twice as well as
        // a missing one.
        jni += rec.tag == "jni_debug" && rec.message == "Get Psam Apdu Fail:49";
        buffered += rec.tag == "buffered";
    }
    EXPECT_EQ(jni, 1) << err;
    EXPECT_EQ(buffered, 1) << err;
    remove_all(tmp);
}

// A program that closes every descriptor it did not open, the log's among them, gets no record in a
// socket of its own that takes the number, and its records still reach the terminal.
TEST(Sandbox, AndroidLogOfAProgramThatClosedItsSocketStaysOutOfItsFiles)
{
    const std::string tmp = temp_dir();
    ASSERT_FALSE(tmp.empty());
    int fd = -1;
    const pid_t pid = start({"run", "--keep", tmp + "/keep", "--", STAND_IN_HELPER, "log-closed"}, "", fd);
    const Result r = finish(pid, fd);
    ASSERT_EQ(r.status, 0) << r.out;
    // The helper reports how much turned up in its own socket after that socket took over the
    // number.
    EXPECT_EQ(r.out, "in its socket 0\n");
    const std::string logcat = slurp(tmp + "/keep/logcat.txt");
    // One record from before the descriptors were closed and one from after, so the second shows
    // that logging found its way back.
    EXPECT_NE(logcat.find("I/before  "), std::string::npos) << logcat;
    EXPECT_NE(logcat.find("I/after   "), std::string::npos) << logcat;
    remove_all(tmp);
}

// A second process opening a line that another holds is one transcript line naming both, whether
// its opening succeeds or the line refuses it; a line that was let go, or one process opening
// twice, is not reported.
TEST(Sandbox, SecondOpenerOfALineIsNamed)
{
    const struct {
        const char *name;
        // The inner shells are in single quotes, so $$ there is the inner process's id and not the
        // outer one's. The closing sleeps give the report time to be written.
        std::string script;
        std::string expected;  // with FIRST and SECOND for the pids the script prints
    } cases[] = {
        {"both open uart1",
         "exec 3<>/dev/tcc-uart1; echo first $$; sh -c 'exec 4<>/dev/tcc-uart1; echo second $$'; sleep 0.2",
         "-- /dev/tcc-uart1: process SECOND opened it while process FIRST holds it\n"},
        {"both open uart5",
         "exec 3</dev/tcc-uart5; echo first $$; sh -c 'exec 4</dev/tcc-uart5; echo second $$'; sleep 0.2",
         "-- /dev/tcc-uart5: process SECOND opened it while process FIRST holds it\n"},
        {"refused", std::string(STAND_IN_HELPER) + " refused | sed 's/pid/first/;s/child/second/'",
         "-- /dev/tcc-uart1: process SECOND opened it while process FIRST holds it (the opening failed: Not a "
         "directory)\n"},
        {"one after the other", "exec 3<>/dev/tcc-uart1; exec 3>&-; echo first $$; sh -c 'exec 4<>/dev/tcc-uart1'; sleep 0.2",
         ""},
        // The line went to a child that let go of it after an exec, and then the parent let go.
        {"let go after an exec",
         "exec 3<>/dev/tcc-uart1; echo first $$; sh -c 'exec 3>&-; sleep 0.5' & sleep 0.2; exec 3>&-; "
         "sh -c 'exec 4<>/dev/tcc-uart1'; wait",
         ""},
        {"twice in one process", "exec 3<>/dev/tcc-uart1 4<>/dev/tcc-uart1; echo first $$; sleep 0.2", ""},
        {"a line and the other line", "exec 3<>/dev/tcc-uart1; echo first $$; sh -c 'exec 4<>/dev/tcc-uart5'; sleep 0.2",
         ""},
    };
    for (const auto &c : cases) {
        // A transcript of its own for each case, so a report cannot be counted in the next one.
        const std::string tmp = temp_dir();
        ASSERT_FALSE(tmp.empty());
        const Result r = run_sh(c.script, {"--transcript", tmp + "/t.txt"});
        EXPECT_EQ(r.status, 0) << c.name << r.out;
        std::string expected = c.expected;
        // Puts the printed ids in place of the two words. If an id was not printed the word stays,
        // and the comparison fails; where no report is expected there is nothing to replace.
        for (const char *who : {"first", "second"}) {
            const size_t at = r.out.find(std::string(who) + " ");
            const std::string key = std::string(who) == "first" ? "FIRST" : "SECOND";
            const size_t k = expected.find(key);
            if (k != std::string::npos && at != std::string::npos)
                expected.replace(k, key.size(), std::to_string(atoi(r.out.c_str() + at + strlen(who) + 1)));
        }
        // Gathers all reports about either line, without the time in front, so an extra or
        // repeated one fails the comparison just as a missing one does.
        std::string reported;
        std::istringstream t(slurp(tmp + "/t.txt"));
        for (std::string line; std::getline(t, line);)
            if (line.find("] -- /dev/tcc-uart") != std::string::npos)
                reported += line.substr(line.find("] ") + 2) + "\n";
        EXPECT_EQ(reported, expected) << c.name << "\n" << r.out;
        remove_all(tmp);
    }
}
