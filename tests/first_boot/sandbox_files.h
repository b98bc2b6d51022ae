// Files and program runs inside a simulator run, where "/system", "/data" and
// "/mnt/sdcard" belong to the run.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace sandbox {

inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline bool isLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

inline mode_t mode(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline void makeDirs(const std::string &path)
{
    for (size_t pos = 1; pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

inline void writeFile(const std::string &path, const std::string &content)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        makeDirs(path.substr(0, slash));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Compares without printing what may be a large file.
inline bool holds(const std::string &path, const std::string &expected)
{
    return readFile(path) == expected;
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> names(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Puts a tmpfs of `size` (as mount's size= takes it) at path, or resizes the one there; it lasts
// as long as this test process, whose sandbox is its own. Without the right to mount there, the
// process takes a user and mount namespace of its own first. An empty result means done.
inline std::string mountStorage(const std::string &path, const std::string &size)
{
    const std::string opts = "size=" + size;
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, opts.c_str()) == 0)
        return "";
    if (errno == EPERM) {
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare: ") + strerror(errno);
        auto put = [](const char *file, const std::string &text) {
            std::ofstream f(file);
            f << text;
            f.close();
            return !f.fail();
        };
        // Unmapped, the copiers could create nothing there and would wait for the storage for ever.
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return "cannot map this user in a namespace of its own";
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, opts.c_str()) == 0)
            return "";
    }
    return "mount tmpfs on " + path + ": " + strerror(errno);
}

inline std::string resizeStorage(const std::string &path, const std::string &size)
{
    const std::string opts = "size=" + size;
    if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT, opts.c_str()) == 0)
        return "";
    return "remount " + path + ": " + strerror(errno);
}

// A storage fault a copier meets mid-copy, made by fault_preload.cpp.
struct Fault {
    const char *op;  // write, read, fsync: EIO; kill: SIGKILL
    bool atSource;   // hits the files read, not those written
};

inline const Fault kFaults[] = {{"write", false}, {"read", true}, {"fsync", false}, {"kill", false}};

inline void PrintTo(const Fault &f, std::ostream *os)
{
    *os << f.op;
}

inline bool killed(const Fault &f)
{
    return strcmp(f.op, "kill") == 0;
}

// A cross build's programs run under the emulator that runs the tests: PROGRAM_LAUNCHER holds its
// command line, words separated by blanks.
#ifndef PROGRAM_LAUNCHER
#define PROGRAM_LAUNCHER ""
#endif

// The environment of a run that meets f once 100,000 bytes of the files in folder src or dst
// went through, its stand-in ahead of the sandbox's own.
inline std::vector<std::string> faultEnv(const Fault &f, const std::string &src, const std::string &dst)
{
    std::string preload = FAULT_PRELOAD;
    if (const char *old = getenv("LD_PRELOAD"); old != nullptr && *old != '\0' && !*PROGRAM_LAUNCHER)
        preload += std::string(":") + old;
    const std::string plan = std::string(f.op) + " " + (f.atSource ? src : dst) + "/ 100000";
    return {"LD_PRELOAD=" + preload, "FIRST_BOOT_FAULT=" + plan};
}

// A file of n bytes that differs from its neighbours.
inline std::string content(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 7 + i / 1000);
    return s;
}

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string err;  // standard error
};

// Runs a program without arguments, with env's NAME=VALUE entries added to its environment
// (handed to the emulator for the program, when there is one), and collects its standard error.
inline Outcome run(const std::string &program, const std::vector<std::string> &env = {})
{
    Outcome result;
    std::vector<std::string> words;
    std::istringstream launcher(PROGRAM_LAUNCHER);
    for (std::string w; launcher >> w;)
        words.push_back(w);
    const bool emulated = !words.empty();
    for (const std::string &e : env)
        if (emulated) {
            words.push_back("-E");
            words.push_back(e);
        }
    words.push_back(program);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (!emulated)
            for (const std::string &e : env)
                putenv(strdup(e.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buf[4096];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        result.err.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return result;
}

}  // namespace sandbox
