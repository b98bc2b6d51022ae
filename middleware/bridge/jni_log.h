#pragma once

// Tag of every Android log line of the Java bridge.
constexpr const char *JNI_LOG_TAG = "jni_debug";
