// JNI_OnLoad against a stand-in virtual machine, and the JNI layer's own lines.
#include <android/log.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "flash_torch_jni.h"
#include "talvo/host_log.h"
#include "talvosim/flash_torch.h"

namespace hl = talvo::host_log;
namespace ft = talvosim::flash_torch;

namespace {

// A virtual machine that answers GetEnv, FindClass and RegisterNatives as told.
struct FakeVm {
    jint getEnvResult = JNI_OK;
    bool classFound = true;
    jint registerResult = 0;

    // Stays empty when FindClass was not reached.
    std::string foundName;
    std::vector<std::string> registered;  // "name signature"
    int localRefsDeleted = 0;

    // Value-initialised, so entries not filled in below are null. If the code under test starts
    // using another JNI function, it must be added here or the call goes through a null pointer.
    JNINativeInterface_ envTable{};
    JNIEnv_ env{};
    JNIInvokeInterface_ vmTable{};
    JavaVM_ vm{};

    // The JNI tables hold plain function pointers, so the lambdas cannot capture and reach the
    // object through this pointer. The latest FakeVm built takes over, so use one at a time.
    static FakeVm *self;

    FakeVm()
    {
        self = this;
        envTable.FindClass = [](JNIEnv *, const char *name) -> jclass {
            self->foundName = name;
            // Any non-null pointer will do as the class, since the functions here do not look
            // inside it.
            return self->classFound ? reinterpret_cast<jclass>(self) : nullptr;
        };
        envTable.RegisterNatives = [](JNIEnv *, jclass, const JNINativeMethod *m, jint n) -> jint {
            // Recorded before the result is given, so a refused registration leaves its entries
            // here too.
            for (jint i = 0; i < n; ++i)
                self->registered.push_back(std::string(m[i].name) + " " + m[i].signature);
            return self->registerResult;
        };
        envTable.DeleteLocalRef = [](JNIEnv *, jobject) { ++self->localRefsDeleted; };
        env.functions = &envTable;
        vmTable.GetEnv = [](JavaVM *, void **penv, jint version) -> jint {
            // A request for another version fails even when getEnvResult is JNI_OK, which pins the
            // library to 1.4. Any other getEnvResult reaches the caller as JNI_EVERSION.
            if (version != JNI_VERSION_1_4 || self->getEnvResult != JNI_OK)
                return JNI_EVERSION;
            *penv = &self->env;
            return JNI_OK;
        };
        vm.functions = &vmTable;
    }
};
FakeVm *FakeVm::self = nullptr;

// Puts the priority letter before the text, as in "I JNI_OnLoad", so one comparison checks both.
// The tag filter leaves out the device layer's lines, which share the captured stream.
std::vector<std::string> jniLines(const std::string &text)
{
    std::vector<std::string> lines;
    for (auto &r : hl::parse(text))
        if (r.tag == "Flash_Torch_JNI")
            lines.push_back(std::string(1, r.priority) + " " + r.message);
    return lines;
}

struct OnLoadCase {
    const char *name;
    jint getEnv;
    bool classFound;
    jint registerResult;
    jint result;
    std::vector<std::string> lines;
};

// Must stay above kOnLoad: objects in one file are initialised in order of definition, and that
// table builds its expected lines from this string.
const std::string kClass = "com/dravo/dravoengineermode/TestFlashActivity";

// The three failures follow the order of the steps: environment, class, registration. Each ends
// with its own result -1, and the last two share the closing line "E ERROR: registerNatives
// failed" after a line that tells them apart.
const OnLoadCase kOnLoad[] = {
    {"registers", JNI_OK, true, 0, JNI_VERSION_1_4, {"I JNI_OnLoad"}},
    {"no_env", JNI_EVERSION, true, 0, -1, {"I JNI_OnLoad", "E ERROR: GetEnv failed"}},
    {"no_class",
     JNI_OK,
     false,
     0,
     -1,
     {"I JNI_OnLoad", "E Native registration unable to find class '" + kClass + "'",
      "E ERROR: registerNatives failed"}},
    {"register_refused",
     JNI_OK,
     true,
     -1,
     -1,
     {"I JNI_OnLoad", "E RegisterNatives failed for '" + kClass + "'", "E ERROR: registerNatives failed"}},
};

void PrintTo(const OnLoadCase &c, std::ostream *os)
{
    *os << c.name;
}

class OnLoad : public ::testing::TestWithParam<OnLoadCase> {};

TEST_P(OnLoad, ResultAndLines)
{
    const OnLoadCase &c = GetParam();
    FakeVm fake;
    fake.getEnvResult = c.getEnv;
    fake.classFound = c.classFound;
    fake.registerResult = c.registerResult;
    hl::StderrCapture capture;
    EXPECT_EQ(JNI_OnLoad(&fake.vm, nullptr), c.result);
    // Compares the whole list, so an extra line or a changed order fails as well as a missing one.
    EXPECT_EQ(jniLines(capture.text()), c.lines);
    // Without an environment the class lookup is not reached and there is no name to check.
    if (c.getEnv == JNI_OK) {
        EXPECT_EQ(fake.foundName, kClass);
    }
}

INSTANTIATE_TEST_SUITE_P(All, OnLoad, ::testing::ValuesIn(kOnLoad),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Registration, SixNativesInTableOrder)
{
    FakeVm fake;
    // JNI_OnLoad returns the version on success, not 0.
    ASSERT_EQ(JNI_OnLoad(&fake.vm, nullptr), JNI_VERSION_1_4);
    const std::vector<std::string> expected = {
        "native_OpenTorchFlashDev (I)I", "native_CloseTorchFlashDev (I)V", "native_SetTorchOnOff (II)V",
        "native_SetTorchDuty (II)V",     "native_SetFlashOn (II)V",        "native_GetFlashState (I)I",
    };
    EXPECT_EQ(fake.registered, expected);
    // The local reference that FindClass gave must be released exactly once after registering.
    EXPECT_EQ(fake.localRefsDeleted, 1);
    EXPECT_STREQ(classPathName, kClass.c_str());
    // The fake records only names and signatures, so the function pointers are checked in the
    // table itself, at its first and last entries.
    EXPECT_EQ(methods[0].fnPtr, reinterpret_cast<void *>(Open_torch_flash_dev));
    EXPECT_EQ(methods[5].fnPtr, reinterpret_cast<void *>(Get_Strobe_Flash_State));
}

// With the device refused every call fails, which shows every line of the JNI layer.
TEST(JniLines, EachCallLogsItsTextAndResult)
{
    // Most of the expected lines have debug priority.
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    // The result is not looked at because the directory may already exist; the write below fails
    // if it is unusable.
    mkdir(ft::kStateDir, 0777);
    ASSERT_TRUE(ft::write("refuse-open", ""));
    hl::StderrCapture capture;
    EXPECT_EQ(Open_torch_flash_dev(nullptr, nullptr, 0), -1);
    Set_Strobe_Torch_OnOff(nullptr, nullptr, -1, 1);
    // The duty setter refuses descriptor -1 without sending and gives 0, so its last line reads
    // "[ret=0]" while the on/off call before it logs "[ret=-1]".
    Set_Strobe_Torch_duty(nullptr, nullptr, -1, 9);
    Set_Strobe_Flash_On(nullptr, nullptr, -1, 1);
    EXPECT_EQ(Get_Strobe_Flash_State(nullptr, nullptr, -1), -1);
    Close_torch_flash_dev(nullptr, nullptr, -1);
    const std::string open = "int Open_torch_flash_dev(JNIEnv *, jobject, int)";
    const std::string onoff = "void Set_Strobe_Torch_OnOff(JNIEnv *, jobject, int, int)";
    const std::string duty = "void Set_Strobe_Torch_duty(JNIEnv *, jobject, int, int)";
    const std::string flash = "void Set_Strobe_Flash_On(JNIEnv *, jobject, int, int)";
    const std::string state = "int Get_Strobe_Flash_State(JNIEnv *, jobject, int)";
    // One run of lines in call order. Each setter and the state query log their signature first
    // and the result last; duty also logs its value, the 9 passed above. Open logs its failure
    // before its result, and close logs the descriptor alone.
    const std::vector<std::string> expected = {
        "E [" + open + "] Get fb_dev: -1 failed \n",
        "D " + open + ", [ret=-1]\n",
        "I [" + onoff + "]",
        "D " + onoff + ", [ret=-1]\n",
        "I [" + duty + "]",
        "D " + duty + ", [duty=9]\n",
        "D " + duty + ", [ret=0]\n",
        "I [" + flash + "]",
        "D " + flash + ", [ret=0]\n",
        "I [" + state + "]",
        "D " + state + ", [ret=-1] \n",
        "D void Close_torch_flash_dev(JNIEnv *, jobject, int), [fb_dev=-1]\n",
    };
    EXPECT_EQ(jniLines(capture.text()), expected);
}

}  // namespace
