#include "sandbox.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "panel.h"

namespace talvosim {

namespace {

// Top-level host entries the sandbox does not take from the host: it has its own.
const char *const kOwnTopLevel[] = {"dev", "proc", "tmp", "run", "mnt", "data", "system"};

struct Bind {
    const char *option;  // --bind, --dev-bind, --ro-bind
    std::string host;
    std::string inside;
};

int remove_entry(const char *path, const struct stat *, int, FTW *)
{
    return remove(path);
}

// A command may leave folders it made read-only; open them up before they are emptied.
int open_up(const char *path, const struct stat *, int type, FTW *)
{
    if (type == FTW_D || type == FTW_DNR)
        chmod(path, 0700);
    return 0;
}

void remove_tree(const std::string &dir)
{
    if (dir.empty())
        return;
    nftw(dir.c_str(), open_up, 16, FTW_PHYS);
    nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    if (access(dir.c_str(), F_OK) == 0)
        fprintf(stderr, "talvo-sim: could not remove %s\n", dir.c_str());
}

bool make_dir(const std::string &path)
{
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool touch(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

constexpr const char *kTempPrefix = "talvo-sim.";
constexpr const char *kOwnerFile = "/owner";

std::string temp_root()
{
    const char *tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A runner killed without its clean-up leaves its directory behind; the next run removes the
// directories of this user whose owner process is gone, and no other.
void remove_stale_runs()
{
    const std::string root = temp_root();
    DIR *d = opendir(root.c_str());
    if (!d)
        return;
    std::vector<std::string> stale;
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, kTempPrefix, strlen(kTempPrefix)) != 0)
            continue;
        const std::string dir = root + "/" + e->d_name;
        struct stat st {};
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        FILE *f = fopen((dir + kOwnerFile).c_str(), "r");
        if (!f)
            continue;  // not ours to judge, or still being set up
        long pid = 0;
        char start[32] = {0};
        const bool named = fscanf(f, "%ld %31s", &pid, start) == 2;
        fclose(f);
        if (named && pid > 0 && process_start(static_cast<pid_t>(pid)) != start)
            stale.push_back(dir);
    }
    closedir(d);
    for (const std::string &dir : stale)
        remove_tree(dir);
}

bool make_temp_dir(std::string &dir)
{
    remove_stale_runs();
    std::string tmpl = temp_root() + "/" + kTempPrefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        fprintf(stderr, "talvo-sim: cannot create a temporary directory: %s\n", strerror(errno));
        return false;
    }
    dir = buf.data();
    if (FILE *f = fopen((dir + kOwnerFile).c_str(), "w")) {
        fprintf(f, "%ld %s\n", static_cast<long>(getpid()), process_start(getpid()).c_str());
        fclose(f);
    }
    return true;
}

// Paths that only exist inside the sandbox: a command there cannot be checked from outside.
bool inside_only(const std::string &path)
{
    for (const char *p : {"/mnt/", "/data/", "/system/", "/tmp/", "/run/", "/dev/"})
        if (path.compare(0, strlen(p), p) == 0)
            return true;
    return false;
}

// Whether COMMAND can be started, as the sandbox's execvp will look for it; errno says why not.
bool runnable(const std::string &command)
{
    if (command.find('/') != std::string::npos) {
        if (inside_only(command))
            return true;
        return access(command.c_str(), X_OK) == 0;
    }
    const char *path = getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    int why = ENOENT;
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        const std::string candidate = dir + "/" + command;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0)
                return true;
            why = EACCES;
        }
        at = end + 1;
    }
    errno = why;
    return false;
}

// The sandbox's /tmp is its own, yet a build tree may live under the host's /tmp (a fresh clone,
// say): keep the top-level /tmp entry holding such a path visible, so its programs and
// libraries are found.
std::string host_tmp_entry(const std::string &path)
{
    if (path.compare(0, 5, "/tmp/") != 0)
        return "";
    const size_t end = path.find('/', 5);
    return end == std::string::npos ? path : path.substr(0, end);
}

std::string exe_dir()
{
    char buf[PATH_MAX] = {0};
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "" : p.substr(0, slash);
}

// The host root read-only, entry by entry: binding "/" whole would make bwrap create the mount
// points of the terminal's own paths on the host.
void host_root(std::vector<std::string> &args)
{
    DIR *d = opendir("/");
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool own = false;
        for (const char *o : kOwnTopLevel)
            own = own || name == o;
        if (own)
            continue;
        const std::string path = "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX] = {0};
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            if (n <= 0)
                continue;
            args.insert(args.end(), {"--symlink", std::string(target, static_cast<size_t>(n)), path});
        } else if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            args.insert(args.end(), {"--ro-bind", path, path});
        }
    }
    closedir(d);
}

std::string with_preload(const std::string &lib)
{
    const char *old = getenv("LD_PRELOAD");
    return (old && *old) ? lib + ":" + old : lib;
}

// The panel when asked for, told by the terminal; false (said why) when it cannot listen.
bool start_panel(const TerminalOptions &opt, const std::string &control, Terminal &term, std::unique_ptr<Panel> &panel)
{
    if (opt.panel_port < 0)
        return true;
    panel.reset(new Panel(control, opt.paper_dir));
    std::string err;
    if (!panel->start(opt.panel_port, err)) {
        fprintf(stderr, "talvo-sim: %s\n", err.c_str());
        return false;
    }
    term.watch(panel.get());
    fprintf(stderr, "talvo-sim: panel %s\n", panel->url().c_str());
    return true;
}

}  // namespace

std::string process_start(pid_t pid)
{
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return "";
    char buf[1024] = {0};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    const char *close_paren = strrchr(buf, ')');  // the command name may hold spaces and parentheses
    if (!close_paren || static_cast<size_t>(close_paren - buf) >= n)
        return "";
    // The blank after the name comes before field 3 (state); step to the one before field 22, the
    // start time.
    const char *p = close_paren + 1;
    for (int field = 3; field < 22 && p; ++field)
        p = strchr(p + 1, ' ');
    if (!p)
        return "";
    return std::string(p + 1, strcspn(p + 1, " "));
}

int run_sandboxed(const RunOptions &opt)
{
    if (opt.command.empty()) {
        fprintf(stderr, "talvo-sim: run needs a COMMAND after --\n");
        return 125;
    }
    if (!runnable(opt.command[0])) {
        fprintf(stderr, "talvo-sim: cannot run %s: %s\n", opt.command[0].c_str(), strerror(errno));
        return 127;
    }
    std::string dir;
    if (!make_temp_dir(dir))
        return 125;
    const std::string store = opt.keep_dir.empty() ? dir : opt.keep_dir;
    int status = 125;
    {
        // Everything from here on is undone by leaving this block; the directory goes last.
        std::vector<Bind> binds = {
            {"--bind", store + "/sdcard", "/mnt/sdcard"}, {"--bind", store + "/data", "/data"},
            {"--bind", store + "/system", "/system"},     {"--bind", store + "/kmsg", "/dev/kmsg"},
            {"--bind", dir + "/run", kStateDir},          {"--ro-bind", store + "/printer", kPaperPath},
        };
        bool ready = make_dir(dir + "/run") && make_dir(store) && touch(store + "/kmsg");
        for (const char *s : {"/sdcard", "/data", "/system", "/printer"})
            ready = ready && make_dir(store + s);
        if (!ready) {
            fprintf(stderr, "talvo-sim: cannot prepare %s: %s\n", store.c_str(), strerror(errno));
            remove_tree(dir);
            return 125;
        }

        std::unique_ptr<Panel> panel;  // outlives the terminal that tells it
        Terminal term;
        std::string err;
        TerminalOptions topt = opt.terminal;
        topt.paper_dir = store + "/printer";
        topt.paper_shown = kPaperPath;
        topt.logcat = store + "/" + kLogcatName;
        if (!term.open(topt, dir + "/run/control", err)) {
            fprintf(stderr, "talvo-sim: %s\n", err.c_str());
            remove_tree(dir);
            return 125;
        }
        if (!start_panel(topt, dir + "/run/control", term, panel)) {
            remove_tree(dir);
            return 125;
        }
        // Device nodes: each stand-in adds its own line here.
        binds.push_back({"--dev-bind", term.line_path(), kUartPath});
        binds.push_back({"--dev-bind", term.ps2_path(), kPs2Path});

        std::vector<std::string> args = {"bwrap", "--die-with-parent", "--unshare-pid"};
        host_root(args);
        args.insert(args.end(), {"--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp", "--tmpfs", "/run"});
        char cwd[PATH_MAX] = {0};
        const bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr && std::string(cwd) != "/";
        std::vector<std::string> tmp_entries;
        for (const std::string &p : {std::string(have_cwd ? cwd : ""), exe_dir()}) {
            const std::string entry = host_tmp_entry(p);
            if (!entry.empty() && std::find(tmp_entries.begin(), tmp_entries.end(), entry) == tmp_entries.end())
                tmp_entries.push_back(entry);
        }
        for (const std::string &e : tmp_entries)
            args.insert(args.end(), {"--ro-bind", e, e});
        if (have_cwd)
            args.insert(args.end(), {"--bind", cwd, cwd});
        for (const Bind &b : binds)
            args.insert(args.end(), {b.option, b.host, b.inside});
        args.insert(args.end(), {"--remount-ro", "/"});
        if (have_cwd)
            args.insert(args.end(), {"--chdir", cwd});
        args.insert(args.end(), {"--setenv", kControlEnv, kControlPath});
        std::string preload;
        for (const StandIn &s : kStandIns) {
            const std::string lib = exe_dir() + "/" + s.name;
            if (access(lib.c_str(), R_OK) != 0) {
                fprintf(stderr, "talvo-sim: %s is missing beside %s/talvo-sim: this run has no %s\n", s.name,
                        exe_dir().c_str(), s.provides);
                continue;
            }
            const std::string inside = std::string(kStandInDir) + "/" + s.name;
            args.insert(args.end(), {"--ro-bind", lib, inside});
            preload += (preload.empty() ? "" : ":") + inside;
        }
        if (!preload.empty()) {
            args.insert(args.end(), {"--setenv", "LD_PRELOAD", with_preload(preload)});
#if defined(__SANITIZE_ADDRESS__)
            // In sanitizer builds the preloaded library comes ahead of the sanitizer runtime.
            const char *a = getenv("ASAN_OPTIONS");
            std::string asan = std::string(a && *a ? std::string(a) + ":" : "") + "verify_asan_link_order=0";
            args.insert(args.end(), {"--setenv", "ASAN_OPTIONS", asan});
#endif
        }
        args.push_back("--");
        args.insert(args.end(), opt.command.begin(), opt.command.end());

        sigset_t mask, old;
        sigemptyset(&mask);
        for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&mask, s);
        sigprocmask(SIG_BLOCK, &mask, &old);
        const int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
        const pid_t pid = sfd < 0 ? -1 : fork();
        if (pid == 0) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            signal(SIGPIPE, SIG_DFL);
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execvp("bwrap", argv.data());
            fprintf(stderr, "talvo-sim: cannot run bwrap: %s\n", strerror(errno));
            _exit(125);
        }
        if (pid < 0) {
            fprintf(stderr, "talvo-sim: cannot start the sandbox: %s\n", strerror(errno));
        } else {
            bool done = false;
            auto reap = [&]() {
                int st = 0;
                if (waitpid(pid, &st, WNOHANG) != pid)
                    return;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                done = true;
            };
            term.serve(sfd, [&]() {
                signalfd_siginfo si{};
                while (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                    if (si.ssi_signo == SIGCHLD)
                        reap();
                    else
                        kill(pid, static_cast<int>(si.ssi_signo));  // the sandbox ends, and the run with it
                }
                return !done;
            });
            if (!done) {
                kill(pid, SIGKILL);
                int st = 0;
                waitpid(pid, &st, 0);
            }
        }
        if (sfd >= 0)
            close(sfd);
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    remove_tree(dir);
    return status;
}

int serve_plain(const TerminalOptions &opt, const std::string &control_path)
{
    // Blocked from the start: a signal that comes as soon as the paths are printed must still find
    // the clean-up below.
    sigset_t mask, old;
    sigemptyset(&mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, &old);
    const int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    std::string path = control_path;
    std::string dir;
    int status = 0;
    if (path.empty()) {
        if (make_temp_dir(dir))
            path = dir + "/control";
        else
            status = 125;
    }
    if (status == 0) {
        std::unique_ptr<Panel> panel;  // outlives the terminal that tells it
        Terminal term;
        std::string err;
        TerminalOptions topt = opt;
        // Sheets go beside the control socket.
        topt.paper_dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
        if (topt.paper_dir.empty())
            topt.paper_dir = ".";
        if (!term.open(topt, path, err)) {
            fprintf(stderr, "talvo-sim: %s\n", err.c_str());
            status = 125;
        } else if (!start_panel(topt, path, term, panel)) {
            status = 125;
        } else {
            printf("line %s\nps2 %s\ncontrol %s\n", term.line_path().c_str(), term.ps2_path().c_str(), path.c_str());
            fflush(stdout);
            term.serve(sfd, [sfd] {
                // Taken from the queue, so that unblocking it below does not end the process before the
                // socket and the temporary directory are removed.
                signalfd_siginfo si{};
                while (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                }
                return false;
            });
        }
    }
    remove_tree(dir);
    if (sfd >= 0)
        close(sfd);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return status;
}

}  // namespace talvosim
