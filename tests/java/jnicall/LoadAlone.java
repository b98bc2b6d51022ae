package jnicall;

/** Loads libTalvo-Mid in a JVM whose class path has no JniCall and reports how the load went. */
public final class LoadAlone {
    private LoadAlone() {}

    public static void main(String[] args) {
        LogAll.on();
        try {
            System.loadLibrary("Talvo-Mid");
        } catch (Throwable t) {
            System.out.println("refused: " + t);
            System.exit(3);
        }
        System.out.println("loaded");
    }
}
