// Binding the natives to "quon/talvo/JniCall" when the library is loaded.
#pragma once

#include <jni.h>

constexpr const char *JNICALL_CLASS = "quon/talvo/JniCall";
constexpr jint TALVO_JNI_VERSION = JNI_VERSION_1_4;

// The version the library needs, or -1 without an environment of that version. A missing class
// or a refused registration still loads the library, with nothing bound.
extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM *vm, void *reserved);
