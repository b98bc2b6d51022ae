package jnicall;

/** Turns on every Android log priority in this JVM, so that its debug lines can be read. */
public final class LogAll {
    private LogAll() {}

    private static native void verbose();

    public static void on() {
        System.loadLibrary("talvo_log_all");
        verbose();
    }
}
