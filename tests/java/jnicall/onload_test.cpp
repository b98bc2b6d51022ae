// JNI_OnLoad against a stand-in virtual machine, for the outcomes a real JVM cannot be made to give.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "bridge/jni_natives.h"
#include "bridge/registration.h"

namespace {

// What the stand-in was asked, and how it answers.
struct Vm {
    // The results a test picks before load(); the defaults let every step succeed.
    jint env_result = JNI_OK;
    bool class_found = true;
    jint register_result = JNI_OK;

    // From here on the callbacks record what JNI_OnLoad did, for the test to check after load()
    // returns.
    jint env_version = 0;
    std::string class_name;
    bool exception_pending = false;
    int exception_clears = 0, register_calls = 0, deleted_refs = 0;
    std::vector<std::string> names, signatures;
    std::vector<void *> functions;
};

// JNI callbacks are plain functions with no room for a context, so they reach the running test's
// Vm through this pointer. It is set only while load() runs; a callback at another time would
// follow null.
Vm *vm_state = nullptr;
// Never dereferenced: the callbacks only compare it, to see that the class found is the one
// registered on and released.
jclass const kClass = reinterpret_cast<jclass>(0x1234);

jint get_env(JavaVM *, void **env, jint version);
jclass find_class(JNIEnv *, const char *name)
{
    vm_state->class_name = name;
    if (vm_state->class_found)
        return kClass;
    // A real FindClass also returns null with an exception pending, which the caller has to clear.
    vm_state->exception_pending = true;
    return nullptr;
}
jint register_natives(JNIEnv *, jclass cls, const JNINativeMethod *m, jint n)
{
    EXPECT_EQ(cls, kClass);
    ++vm_state->register_calls;
    for (jint i = 0; i < n; ++i) {
        vm_state->names.push_back(m[i].name);
        vm_state->signatures.push_back(m[i].signature);
        vm_state->functions.push_back(m[i].fnPtr);
    }
    if (vm_state->register_result != JNI_OK)
        vm_state->exception_pending = true;
    return vm_state->register_result;
}
void exception_clear(JNIEnv *)
{
    ++vm_state->exception_clears;
    vm_state->exception_pending = false;
}
void delete_local_ref(JNIEnv *, jobject ref)
{
    EXPECT_EQ(ref, kClass);
    ++vm_state->deleted_refs;
}

// Entries not set here stay null, so a JNI function that JNI_OnLoad calls beyond these four
// crashes the test instead of passing unnoticed.
JNINativeInterface_ env_functions()
{
    JNINativeInterface_ f;
    memset(&f, 0, sizeof f);
    f.FindClass = find_class;
    f.RegisterNatives = register_natives;
    f.ExceptionClear = exception_clear;
    f.DeleteLocalRef = delete_local_ref;
    return f;
}
const JNINativeInterface_ kEnvFunctions = env_functions();
JNIEnv_ the_env{&kEnvFunctions};

jint get_env(JavaVM *, void **env, jint version)
{
    vm_state->env_version = version;
    *env = vm_state->env_result == JNI_OK ? &the_env : nullptr;
    return vm_state->env_result;
}

// Runs JNI_OnLoad on a virtual machine that offers nothing but GetEnv, and leaves what happened in
// vm. The machine lives on this stack frame, so nothing may keep its pointer after the return.
jint load(Vm &vm)
{
    JNIInvokeInterface_ invoke;
    memset(&invoke, 0, sizeof invoke);
    invoke.GetEnv = get_env;
    JavaVM_ jvm{&invoke};
    vm_state = &vm;
    const jint r = JNI_OnLoad(&jvm, nullptr);
    vm_state = nullptr;
    return r;
}

// JniCall's natives in the order of the class's interface, with their signatures.
#define TALVO_ROW(name, signature) {#name, signature},
const struct {
    const char *name, *signature;
} kNatives[] = {JNICALL_NATIVES(TALVO_ROW)};
#undef TALVO_ROW

TEST(BridgeOnLoad, RegistersTheTableOnTheClassInOneCallInItsOrder)
{
    Vm vm;
    EXPECT_EQ(load(vm), 0x00010004);
    EXPECT_EQ(vm.env_version, 0x00010004);
    EXPECT_EQ(vm.class_name, "quon/talvo/JniCall");
    EXPECT_EQ(vm.register_calls, 1);
    EXPECT_EQ(vm.deleted_refs, 1);
    // An ASSERT, because the loop below indexes the recorded vectors by this count.
    ASSERT_EQ(vm.names.size(), JNICALL_NATIVE_COUNT);
    for (size_t i = 0; i < JNICALL_NATIVE_COUNT; ++i) {
        EXPECT_EQ(vm.names[i], kNatives[i].name) << "row " << i;
        EXPECT_EQ(vm.signatures[i], kNatives[i].signature) << kNatives[i].name;
        EXPECT_NE(vm.functions[i], nullptr) << kNatives[i].name;
    }
}

TEST(BridgeOnLoad, FailuresLeaveNoExceptionPending)
{
    const struct {
        const char *name;
        jint env;
        bool found;
        jint reg;
        jint result;
        int registers;
    } cases[] = {
        {"no environment", JNI_EVERSION, true, JNI_OK, -1, 0},
        {"class missing", JNI_OK, false, JNI_OK, 0x00010004, 0},
        {"registration refused", JNI_OK, true, JNI_ERR, 0x00010004, 1},
    };
    for (const auto &c : cases) {
        Vm vm;
        vm.env_result = c.env;
        vm.class_found = c.found;
        vm.register_result = c.reg;
        EXPECT_EQ(load(vm), c.result) << c.name;
        EXPECT_EQ(vm.register_calls, c.registers) << c.name;
        EXPECT_FALSE(vm.exception_pending) << c.name;
        // Without an environment there is nothing to call, so the class must not even have been
        // looked up.
        if (c.env != JNI_OK) {
            EXPECT_TRUE(vm.class_name.empty()) << c.name;
        }
    }
}

}  // namespace
