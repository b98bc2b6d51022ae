// The diagnostic log and the serial port object, on the sandbox's own storage and a pty of the
// test's own.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "link/usr_com.h"
#include "runtime/logout.h"
#include "test_support.h"

namespace {

// An absent file and an empty one both come back as an empty string, so a caller that must tell
// them apart has to check the path itself.
std::string read_log()
{
    std::ifstream in(LOG_PATH, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the lines with a fresh log and returns what reached the file.
template <typename F> std::string logged(F &&write_lines)
{
    // Starting from a fresh log on each call means the returned text holds this call's lines
    // alone, and the tests can compare it whole instead of searching in it.
    logout_init();
    write_lines();
    // The log is closed before it is read back, so the comparison is made on a finished file.
    logout_deinit();
    return read_log();
}

// Each row's result is the whole file, so a prefix, time stamp or line end added by the logger
// would fail it. A conversion the walk does not know is copied as it stands and takes no argument:
// in "%u%d" with 3, the 3 goes to %d and the file holds "%u3".
TEST(Log, FormatWalk)
{
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // in run; a row that needs a local variable would need another member type.
    const struct {
        const char *name;
        std::string (*run)();
        std::string expected;
    } cases[] = {
        {"decimal and hex", [] { return logged([] { logout_put(1, "a%db%xc", -12, 255); }); }, "a-12bffc"},
        {"zero padded", [] { return logged([] { logout_put(1, "%02x|%04x|%05d|%09x", 5, 0xab, 42, 1); }); },
         "05|00ab|00042|000000001"},
        {"string", [] { return logged([] { logout_put(1, "[%s]", "/dev/tcc-uart1"); }); }, "[/dev/tcc-uart1]"},
        {"percent u is copied", [] { return logged([] { logout_put(1, "%u%d", 3); }); }, "%u3"},
        {"width 1 is no width", [] { return logged([] { logout_put(1, "%01x%d", 4); }); }, "%01x4"},
        {"percent at the end", [] { return logged([] { logout_put(1, "100%"); }); }, "100%"},
        {"nothing added",
         [] {
             return logged([] {
                 // Two calls must join into one text with nothing between them, because line ends
                 // and prefixes are the caller's business.
                 logout_put(1, "\r\n A: ");
                 logout_put(1, "x");
             });
         },
         "\r\n A: x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.name;
}

// The limit is tested between items, not inside them, so a line can end up longer than 255
// characters. An item is one conversion or one plain character.
TEST(Log, LineIsCutAtTheFirstItemPast255Characters)
{
    // 250 + 5 gives exactly 255 characters, which is not yet past the limit, so the number is
    // still written and makes 261. Only then does the walk stop, and "never" is dropped.
    const std::string text =
        logged([] { logout_put(1, "%s%s%d%s", std::string(250, 'a').c_str(), "bcdef", 123456, "never"); });
    EXPECT_EQ(text, std::string(250, 'a') + "bcdef" + "123456");

    // Plain characters count one by one: after 255 letters the space is still written, making 256,
    // and "tail" is cut.
    const std::string chars = logged([] { logout_put(1, "%s tail", std::string(255, 'z').c_str()); });
    EXPECT_EQ(chars, std::string(255, 'z') + " ");

    // A single string is not split at 255, but it has a bound of its own: 5000 characters come out
    // as 2048.
    const std::string huge = logged([] { logout_put(1, "%s", std::string(5000, 'q').c_str()); });
    EXPECT_EQ(huge.size(), 2048u);
}

// The steps build on each other: no file, then a file holding "on", then the same file extended.
// Reordering them changes what the later checks see.
TEST(Log, SwitchOffOrClosedFileWritesNothing)
{
    // A log left by an earlier test would hide the check that a write with no log open does not
    // create the file.
    unlink(LOG_PATH);
    logout_put(1, "before any opening");
    EXPECT_NE(access(LOG_PATH, F_OK), 0);
    EXPECT_EQ(logout_init2(), 0);  // nothing to append to
    // The first argument is the switch: 0 drops the line even though the log is open, 1 lets it
    // through.
    EXPECT_EQ(logged([] {
                  logout_put(0, "off");
                  logout_put(1, "on");
              }),
              "on");
    logout_put(1, "after closing");
    EXPECT_EQ(read_log(), "on");
    // This opening keeps what the file holds, unlike the one in logged(), so the earlier "on" must
    // still stand in front of the new text.
    ASSERT_EQ(logout_init2(), 1);
    logout_put(1, "+more");
    logout_deinit();
    EXPECT_EQ(read_log(), "on+more");
}

// The last two arguments bound the masked bytes, the end not included: 1 and 3 hide the bytes at
// index 1 and 2. A hidden byte still takes a space and two characters, so the columns stay where
// they were.
TEST(Log, MaskedDumpKeepsTheLineShape)
{
    const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(logged([&] { logout_dump(1, bytes, 4, 1, 3); }), " 01 ** ** 04");
}

// The test plays the far end of the line on the master side, while the port object opens the slave
// side by its name. The log is open during each test, so a test that reads it closes it first.
class PortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes the framework skip the test body, so the tests can rely on
        // both descriptors and the name being set.
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        logout_init();
    }
    void TearDown() override
    {
        // Several tests have already closed the log to read it, so this is often the second close
        // in a row.
        logout_deinit();
        close(master);
        close(slave);
    }
    // Holding the slave open keeps the terminal alive when the port object closes its own
    // descriptor, and gives a test a second way to read the line's settings.
    int master = -1, slave = -1;
    char name[64];
};

TEST(LineSettings, Table)
{
    // The rows also fix what odd values turn into: 5 data bits become CS7, 0 stop bits become two,
    // and parity 9 becomes even parity.
    const struct {
        unsigned long baud, data, stop, parity;
        speed_t speed;
        tcflag_t size;
        bool two_stop, parenb, parodd;
    } cases[] = {
        {115200, 8, 1, 0, B115200, CS8, false, false, false},
        {9600, 7, 2, 1, B9600, CS7, true, true, true},
        {57600, 5, 0, 2, B1200, CS7, true, true, false},  // an unknown rate leaves the speed alone
        {2400, 8, 1, 9, B2400, CS8, false, true, false},
    };
    for (const auto &c : cases) {
        termios t{};
        // The start state is the opposite of what is wanted, so a flag the function merely forgets
        // to clear shows up. Parity 0, for example, must remove a PARENB that is already set.
        t.c_cflag = CRTSCTS | CS8 | PARENB | PARODD;
        t.c_iflag = ICRNL | IXON | IXOFF | IXANY | INLCR | IGNCR | ISTRIP;
        t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
        t.c_oflag = OPOST;
        // 1200 is the speed the row with the unknown rate must still have afterwards.
        cfsetispeed(&t, B1200);
        cfsetospeed(&t, B1200);
        serial_line_settings(&t, c.baud, c.data, c.stop, c.parity);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.data;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop) << c.stop;
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parenb) << c.parity;
        // PARODD has no effect while parity is off, so its leftover value is not checked then.
        if (c.parenb) {
            EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd) << c.parity;
        }
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        // CLOCAL makes the line ignore modem control signals and CREAD turns the receiver on;
        // without them an open could wait for a carrier or nothing would be received.
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_iflag, tcflag_t(ISTRIP));  // the input modes not named stay
        EXPECT_EQ(t.c_lflag, tcflag_t(IEXTEN));
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        // A read waits for at least one byte. VTIME counts tenths of a second, so 10 is one
        // second.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 10);
    }
}

TEST_F(PortTest, OpeningAppliesTheSettingsToTheDevice)
{
    // The caller owns the returned descriptor and closes it; no port object or receive thread is
    // involved here.
    const int fd = CUsrCom::open_port(name, 115200, 8, 1, 0);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_cc[VTIME], 10);
}

// Two separate functions are needed so that comparing the stored pointer tells which opening it
// came from.
void ignore_chunk(void *, char *, unsigned short) {}
void other_chunk(void *, char *, unsigned short) {}

TEST_F(PortTest, OpenTwiceKeepsTheFirstOwnerAndWritesEverything)
{
    CUsrCom com;
    int first_owner = 0, second_owner = 0;
    ASSERT_EQ(com.com_init(name, &first_owner, ignore_chunk, 115200, 8, 1, 0), 1);
    // Opening an object that is already open reports success but ignores the new arguments, so the
    // owner and callback of the first call must still be in place.
    EXPECT_EQ(com.com_init(name, &second_owner, other_chunk, 9600, 8, 1, 0), 1);
    EXPECT_EQ(com.owner, &first_owner);
    EXPECT_EQ(com.callback, &ignore_chunk);

    char empty[] = "";
    // An empty write is a success, and it still logs its begin and end lines, which the search
    // below relies on.
    EXPECT_EQ(com.com_write(empty, 0), 1);
    char data[] = "\x01\x02\x03";
    EXPECT_EQ(com.com_write(data, 3), 1);
    char got[8] = {};
    EXPECT_EQ(read(master, got, sizeof got), 3);
    com.com_deinit();
    // A second close must do no harm, and a write after it must return 0.
    com.com_deinit();
    EXPECT_EQ(com.com_write(data, 3), 0);
    logout_deinit();
    std::string log = read_log();
    // The receive thread's first line comes whenever it starts (late under emulation), possibly
    // between a write's lines.
    const std::string started = "\n UsrCom: com rx thread running... \n";
    const size_t at = log.find(started);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        log.erase(at, started.size());
    // The end line must follow the begin line directly: a write of no bytes has no dump between
    // them.
    EXPECT_NE(log.find("send data begin, len=0... \r\n\r\n UsrCom: send data end"), std::string::npos);
    EXPECT_NE(log.find(" 01 02 03\r\n UsrCom: send data end"), std::string::npos);
    // The search begins at the closing line, because the successful write of three bytes before it
    // has a begin line of its own.
    EXPECT_EQ(log.find("len=3", log.find("com deinit ok")), std::string::npos);  // closed: nothing logged
    EXPECT_NE(log.find("com rx thread exit"), std::string::npos);
    EXPECT_EQ(log.find("errno="), std::string::npos);
}

TEST_F(PortTest, ChunksReachTheCallback)
{
    // Declared before the port so that it outlives it: the port keeps this address as the owner
    // and hands it to the callback.
    struct Seen {
        std::string bytes;
    } seen;
    CUsrCom com;
    ASSERT_EQ(com.com_init(
                  name, &seen, [](void *o, char *d, unsigned short n) { static_cast<Seen *>(o)->bytes.append(d, n); },
                  115200, 8, 1, 0),
              1);
    ASSERT_EQ(write(master, "hello", 5), 5);
    // The five bytes may come in more than one chunk, so the loop waits for the total, for about
    // 0.2 seconds at the least before it gives up.
    for (int i = 0; i < 200 && seen.bytes.size() < 5; ++i)
        usleep(1000);
    com.com_deinit();
    EXPECT_EQ(seen.bytes, "hello");
}

TEST_F(PortTest, WriteGivesUpWhenTheFarEndStopsReading)
{
    CUsrCom com;
    ASSERT_EQ(com.com_init(name, nullptr, ignore_chunk, 115200, 8, 1, 0), 1);
    // Nobody reads the master: the pty's buffer fills and the write must not hang.
    static char block[65535];
    int result = 1;
    // 64 blocks of 65535 bytes are about 4 MB, meant to be far more than the terminal buffers. The
    // loop ends at the first write that reports failure.
    for (int i = 0; i < 64 && result == 1; ++i)
        result = com.com_write(block, sizeof block);
    EXPECT_EQ(result, 0);
    com.com_deinit();
}

// A second opener used to share the line: its settings applied, its reads taking the first one's
// bytes.
TEST_F(PortTest, SecondOpenerIsTurnedAwayAndTheFirstKeepsTheLine)
{
    // The counter is atomic because the callback adds to it while the test's own thread polls it.
    struct Seen {
        std::atomic<size_t> bytes{0};
    } first_seen, second_seen;
    auto count = [](void *o, char *, unsigned short n) { static_cast<Seen *>(o)->bytes += n; };
    CUsrCom first, second;
    ASSERT_EQ(first.com_init(name, &first_seen, count, 115200, 8, 1, 0), 1);
    // All four settings differ from the first opener's, so any of them leaking onto the line would
    // show in the checks below.
    EXPECT_EQ(second.com_init(name, &second_seen, count, 9600, 7, 2, 1), 0);
    EXPECT_EQ(second.fd, -1);
    termios t{};
    // Settings belong to the terminal and not to a descriptor, so the slave descriptor shows what
    // the first opener set.
    tcgetattr(slave, &t);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(write(master, "hello", 5), 5);
        // The target is a running total: in the second round the wait is for 10 bytes. Several
        // rounds give a second reader, if there were one, repeated chances to take some.
        for (int wait = 0; wait < 200 && first_seen.bytes < 5u * (i + 1); ++wait)
            usleep(1000);
    }
    EXPECT_EQ(first_seen.bytes, 25u);
    EXPECT_EQ(second_seen.bytes, 0u);
    first.com_deinit();
    EXPECT_EQ(second.com_init(name, &second_seen, count, 9600, 8, 1, 0), 1);  // free once closed
    second.com_deinit();
    logout_deinit();
    EXPECT_EQ(count_of(read_log(), std::string("\n UsrCom: open ") + name + " busy... \n"), 1u);
}

// The two ports used to install the stop signal's action each time they opened, under locks of
// their own: a race, and the action that was there before was lost at the second install.
TEST_F(PortTest, StopSignalActionIsInstalledOnceAndKeepsTheOneItReplaced)
{
    // Signal actions belong to the whole process, so the changes are made in a child and its exit
    // status carries the verdict: 10 for no second pty, 11 for the wrong action, 12 for a lost
    // earlier action.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This empty handler stands for an action set before any port opens; it must end up in
        // old_action.
        struct sigaction before {};
        before.sa_handler = [](int) {};
        sigaction(USRCOM_STOP_SIGNAL, &before, nullptr);
        int master2 = -1, slave2 = -1;
        char name2[64];
        if (openpty(&master2, &slave2, name2, nullptr, nullptr) != 0)
            exit(10);
        CUsrCom a, b;
        for (int round = 0; round < 20; ++round) {
            // Each port has a pty of its own, so neither is refused as busy and both openings can
            // reach the signal's installation at the same time.
            std::thread other([&] { b.com_init(name2, nullptr, ignore_chunk, 115200, 8, 1, 0); });
            a.com_init(name, nullptr, ignore_chunk, 115200, 8, 1, 0);
            other.join();
            a.com_deinit();
            b.com_deinit();
        }
        struct sigaction now {};
        sigaction(USRCOM_STOP_SIGNAL, nullptr, &now);
        // Without SA_RESTART a blocked system call returns with EINTR when the signal comes; with
        // it, a read would be resumed and the stop would go unnoticed.
        if (now.sa_handler != usersig_proc || (now.sa_flags & SA_RESTART))
            exit(11);
        // A second installation would have saved usersig_proc itself here, in place of the handler
        // set above.
        exit(old_action.sa_handler == before.sa_handler ? 0 : 12);  // exit: a sanitizer's report counts
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(PortTest, MissingDeviceFailsWithItsLine)
{
    CUsrCom com;
    EXPECT_EQ(com.com_init("/dev/no-such-port", nullptr, ignore_chunk, 115200, 8, 1, 0), 0);
    // A failed opening leaves no descriptor behind in the object.
    EXPECT_EQ(com.fd, -1);
    logout_deinit();
    EXPECT_NE(read_log().find("\n UsrCom: open /dev/no-such-port failed... \n"), std::string::npos);
}

}  // namespace
