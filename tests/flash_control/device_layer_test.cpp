// The device layer against the simulated flash/torch driver of the run.
#include "device_fixture.h"

namespace {

TEST_F(DeviceLayer, SecondUserSharesTheDeviceAndTheLastCloseClosesIt)
{
    int first = open();
    ASSERT_GE(first, 0);
    // The same number comes back because the second user shares the descriptor instead of getting
    // its own.
    EXPECT_EQ(open(), first);
    EXPECT_EQ(fbHandle, first);
    EXPECT_EQ(countStarting(ft::journal(), "open "), 1u);
    // The digits after 0x are decimal, which reads the same as hex here: O_RDWR is 2 on Linux,
    // giving "flags=0x2".
    EXPECT_EQ(ft::journal().front(), "open flags=0x" + std::to_string(O_RDWR) + " fd=" + std::to_string(first));

    close(first);
    EXPECT_EQ(countStarting(ft::journal(), "close "), 0u) << "closed while a user still holds it";
    EXPECT_EQ(fbHandle, first);
    // Two opens made two users. The close above took the count from 2 to 1, and this one takes it
    // to 0 and reaches the driver.
    close(first);
    EXPECT_EQ(ft::journal().back(), "close fd=" + std::to_string(first));
    EXPECT_EQ(fbHandle, -1);

    // Back at no user: the next open opens the device again.
    ASSERT_GE(open(), 0);
    EXPECT_EQ(countStarting(ft::journal(), "open "), 2u);

    EXPECT_TRUE(logged('D', "open torch_flash driver fb=" + std::to_string(first) + "\n"));
    EXPECT_TRUE(logged('D', "[int torch_flash_close_dev(int)] close DEVICE_NAME:/dev/flash_torch\n"));
}

TEST_F(DeviceLayer, CloseWithoutUserClosesNothingAndKeepsTheCount)
{
    // Called directly, not through the fixture's close(), which would lower opened_ for an open
    // that did not happen.
    EXPECT_EQ(torch_flash_close_dev(3), 0);
    EXPECT_TRUE(logged('D', "closekd_nolock user<=0 \n"));
    EXPECT_EQ(countStarting(ft::journal(), "close "), 0u);

    // A count driven below zero would keep the next user's close from closing.
    int fd = open();
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ft::journal().back(), "close fd=" + std::to_string(fd));
}

TEST_F(DeviceLayer, LastCloseClosesTheDeviceNotTheNumberItWasGiven)
{
    int fd = open();
    ASSERT_GE(fd, 0);
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    // This is the fixture's close(), so the pipe's read end goes to torch_flash_close_dev as its
    // argument. The layer must ignore it and close the descriptor it holds itself. The plain
    // system call needs the :: prefix below because the member hides it.
    close(other[0]);
    EXPECT_EQ(ft::journal().back(), "close fd=" + std::to_string(fd));
    EXPECT_NE(fcntl(other[0], F_GETFD), -1) << "an unrelated descriptor was closed";
    ::close(other[0]);
    ::close(other[1]);
}

struct Setter {
    const char *name;
    int (*call)(int, int);
    // Picks the failure switch and also appears, in hex, in the expected journal line.
    unsigned long request;
    const char *stateFile;
    const char *failureLine;  // nullptr: fails without a line
};

// Only the duty setter has no failure line; the other two log an error when their request fails.
const Setter kSetters[] = {
    {"torch_onoff", set_strobe_onoff, ft::kTorchOnOff, "torch",
     "[int set_strobe_onoff(int, int)] ioctl SET_STROBE_ONOFF failed!\n"},
    {"torch_duty", set_strobe_torch_duty, ft::kTorchDuty, "duty", nullptr},
    {"flash_on", set_strobe_flash_on, ft::kFlashOn, "flash", "ioctl SET_STROBE_FLASH_ON failed!\n"},
};

// googletest finds this by its argument type and prints the name for a failing case instead of the
// bytes of the struct.
void PrintTo(const Setter &s, std::ostream *os)
{
    *os << s.name;
}

class Setters : public DeviceLayer, public ::testing::WithParamInterface<Setter> {};

TEST_P(Setters, ValueReachesTheDriverUnchanged)
{
    const Setter &s = GetParam();
    int fd = open();
    ASSERT_GE(fd, 0);
    // Zero, a negative number and one wider than a byte are included, so a value narrowed or
    // forced to 0 or 1 on its way would show. For -7 the journal must read "arg=-7".
    for (int value : {1, 0, 255, -7, 0x12345678}) {
        EXPECT_EQ(s.call(fd, value), 0);
        EXPECT_EQ(ft::journal().back(), "ioctl fd=" + std::to_string(fd) + " req=" + hex(s.request) +
                                            " arg=" + std::to_string(value) + " ret=0");
        // 999 is not among the values sent, so it cannot pass for one of them.
        EXPECT_EQ(ft::value(s.stateFile, 999), value);
    }
}

TEST_P(Setters, FailedRequestReturnsMinusOneWithItsLine)
{
    const Setter &s = GetParam();
    int fd = open();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ft::write(ft::failSwitch(s.request), ""));
    EXPECT_EQ(s.call(fd, 1), -1);
    auto records = logged();
    // The null test comes before the comparison because comparing a std::string with a null
    // pointer is undefined.
    bool lineSeen = std::any_of(records.begin(), records.end(), [&](const hl::Record &r) {
        return r.priority == 'E' && s.failureLine != nullptr && r.message == s.failureLine;
    });
    EXPECT_EQ(lineSeen, s.failureLine != nullptr);
    // For the duty setter, not finding a line proves little, as there was none to look for. So
    // this checks that nothing at all was logged as an error.
    if (s.failureLine == nullptr) {
        EXPECT_TRUE(
            std::none_of(records.begin(), records.end(), [](const hl::Record &r) { return r.priority == 'E'; }));
    }
}

// The name becomes the last part of the test name, so each must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, Setters, ::testing::ValuesIn(kSetters),
                         [](const auto &info) { return std::string(info.param.name); });

struct GuardCase {
    const char *name;
    int (*call)(int, int);
    int descriptor;
    int result;
    // True when the request is expected to go out in spite of the bad descriptor.
    bool sends;
};

// Duty and flash return 0 for descriptors 0 and -1 and send nothing, so their 0 does not prove
// that a request was made. The on/off setter has no such guard for -1: its request goes out, fails
// and gives -1.
const GuardCase kGuards[] = {
    {"duty_on_0", set_strobe_torch_duty, 0, 0, false},    {"duty_on_minus_1", set_strobe_torch_duty, -1, 0, false},
    {"flash_on_0", set_strobe_flash_on, 0, 0, false},     {"flash_on_minus_1", set_strobe_flash_on, -1, 0, false},
    {"onoff_on_minus_1", set_strobe_onoff, -1, -1, true},
};

void PrintTo(const GuardCase &g, std::ostream *os)
{
    *os << g.name;
}

class DescriptorGuard : public DeviceLayer, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(DescriptorGuard, OnlyTheOnOffRequestGoesOutWithoutAValidDescriptor)
{
    const GuardCase &g = GetParam();
    EXPECT_EQ(g.call(g.descriptor, 1), g.result);
    // No device is open here, so a request that does go out is journalled as "stray " and not as
    // "ioctl ".
    EXPECT_EQ(countStarting(ft::journal(), "stray "), g.sends ? 1u : 0u);
    EXPECT_EQ(countStarting(ft::journal(), "ioctl "), 0u);
    if (g.sends) {
        EXPECT_TRUE(logged('E', "[int set_strobe_onoff(int, int)] ioctl SET_STROBE_ONOFF failed!\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(All, DescriptorGuard, ::testing::ValuesIn(kGuards),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceLayer, StateIsTheDriversAndMinusOneWhenTheRequestFails)
{
    int fd = open();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(ft::write("state", "5"));
    EXPECT_EQ(get_strobe_flash_state(fd), 5);
    // The state is logged at error priority even when the request succeeds.
    EXPECT_TRUE(logged('E', "get_strobe_flash_state state=5 \n"));

    // The driver fails but leaves a plausible state behind; it must not be reported.
    capture_ = std::make_unique<hl::StderrCapture>();
    // The switch's content is the value left behind: the 7 comes back as "arg=7" next to "ret=-1"
    // in the journal.
    ASSERT_TRUE(ft::write(ft::failSwitch(ft::kFlashState), "7"));
    EXPECT_EQ(get_strobe_flash_state(fd), -1);
    EXPECT_EQ(ft::journal().back(),
              "ioctl fd=" + std::to_string(fd) + " req=" + hex(ft::kFlashState) + " arg=7 ret=-1");
    EXPECT_TRUE(logged('E', "[int get_strobe_flash_state(int)] ioctl get_strobe_flash_state failed!\n"));
    EXPECT_FALSE(logged('E', "get_strobe_flash_state state=7 \n"));
}

TEST_F(DeviceLayer, RefusedOpenLeavesNoUserAndTheNextOpenTriesAgain)
{
    ASSERT_TRUE(ft::write("refuse-open", ""));
    // The result is negative, so the fixture does not count this open and TearDown has nothing to
    // give back for it.
    EXPECT_LT(open(), 0);
    EXPECT_EQ(fbHandle, -1);
    EXPECT_TRUE(logged('E', "[int torch_flash_open_dev()] open file failed! DEVICE_NAME:/dev/flash_torch, fb:-1\n"));
    capture_ = std::make_unique<hl::StderrCapture>();
    // The layer logs this line only when it has no user, so the line shows that the count stayed
    // at 0. The direct call keeps opened_ from going to -1.
    torch_flash_close_dev(-1);
    EXPECT_TRUE(logged('D', "closekd_nolock user<=0 \n")) << "a refused open was counted as a user";

    ASSERT_EQ(remove(ft::path("refuse-open").c_str()), 0);
    EXPECT_GE(open(), 0);
    // The longer prefixes split the two attempts, one refused and one that reached the device;
    // "open " alone would count 2.
    EXPECT_EQ(countStarting(ft::journal(), "open refused"), 1u);
    EXPECT_EQ(countStarting(ft::journal(), "open flags="), 1u);
}

}  // namespace
