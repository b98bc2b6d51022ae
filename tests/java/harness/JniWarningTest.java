package harness;

import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/** Passes by itself; its run must still fail on the JNI warning its native causes. */
class JniWarningTest {
    static {
        System.loadLibrary("talvo_jni_warning");
    }

    private static native int ignorePendingException();

    @Test
    void nativeIgnoresAPendingException() {
        assertTrue(ignorePendingException() > 0);
    }
}
