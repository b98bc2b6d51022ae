package jnicall;

/**
 * Loads libTalvo-Mid in a JVM of its own, directly or through the class named by the argument, and
 * reports how the load went.
 */
public final class LoadAlone {
    private LoadAlone() {}

    public static void main(String[] args) {
        LogAll.on();
        try {
            if (args.length > 0) Class.forName(args[0]);
            else System.loadLibrary("Talvo-Mid");
        } catch (Throwable t) {
            System.out.println("refused: " + t);
            System.exit(3);
        }
        System.out.println("loaded");
    }
}
