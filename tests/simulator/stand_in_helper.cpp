// What the report stand-ins are tested with, run inside `talvo-sim run`:
//   stand_in_helper log        logs records of every kind, from itself and a child; prints the pids
//   stand_in_helper log-closed logs, closes every descriptor but the standard ones, makes a socket
//                              pair and logs again; prints what came out of the pair
//   stand_in_helper refused    holds /dev/tcc-uart1 while a child's opening of it fails (as
//                              root TIOCEXCL refuses nobody, so the child asks for a directory)
#include <android/log.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int log_records()
{
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_print(ANDROID_LOG_DEBUG, "jni_debug", "Get Psam Apdu Fail:%d", 49);
    __android_log_write(ANDROID_LOG_INFO, "tag_a", "two\nlines");
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "cpy(%d):no tag", 7);
    __android_log_buf_print(LOG_ID_MAIN, ANDROID_LOG_WARN, "buffered", "%s", "in a buffer");
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        __android_log_write(ANDROID_LOG_VERBOSE, "child", "from the child");
        _exit(0);
    }
    int st = 0;
    waitpid(child, &st, 0);
    printf("pid %d child %d\n", static_cast<int>(getpid()), static_cast<int>(child));
    return 0;
}

int log_closed()
{
    __android_log_write(ANDROID_LOG_INFO, "before", "the first record");
    for (int fd = 3; fd < 1024; ++fd)  // a daemon's clean slate
        close(fd);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0)
        return 1;
    __android_log_write(ANDROID_LOG_INFO, "after", "its own socket");
    char buf[256];
    const ssize_t n = recv(pair[1], buf, sizeof buf, 0);
    printf("in its socket %zd\n", n < 0 ? 0 : n);
    return 0;
}

int refused()
{
    const int fd = open("/dev/tcc-uart1", O_RDWR | O_NOCTTY);
    if (fd < 0)
        return 1;
    const pid_t child = fork();
    if (child == 0) {
        const int second = open("/dev/tcc-uart1", O_RDWR | O_NOCTTY | O_DIRECTORY);
        _exit(second < 0 && errno == ENOTDIR ? 0 : 1);
    }
    int st = 0;
    waitpid(child, &st, 0);
    printf("pid %d child %d refused %d\n", static_cast<int>(getpid()), static_cast<int>(child),
           WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // Held a while longer, as an application holds its line: the terminal takes a holder's close
    // before an opening it has not read yet, so the refusal must reach it while the line is held.
    usleep(200000);
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "log") == 0)
        return log_records();
    if (argc == 2 && strcmp(argv[1], "log-closed") == 0)
        return log_closed();
    if (argc == 2 && strcmp(argv[1], "refused") == 0)
        return refused();
    fprintf(stderr, "usage: stand_in_helper log|log-closed|refused\n");
    return 2;
}
