package jnicall;

/** Turns on every Android log priority in this JVM, so that its debug lines can be read. */
final class LogAll {
    private LogAll() {}

    private static native void verbose();

    static void on() {
        System.loadLibrary("talvo_log_all");
        verbose();
    }
}
