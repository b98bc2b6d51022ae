package flash;

/** Loads libmerrow in a JVM of its own and reports how the load went by the exit status. */
public final class LoadMerrow {
    private LoadMerrow() {}

    public static void main(String[] args) {
        try {
            System.loadLibrary("merrow");
        } catch (Throwable t) {
            System.out.println("refused: " + t);
            System.exit(3);
        }
        System.out.println("loaded");
    }
}
