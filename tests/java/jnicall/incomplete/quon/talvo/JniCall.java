package quon.talvo;

/** An older JniCall that lacks most natives: the library must still load. */
public class JniCall {
    static {
        System.loadLibrary("Talvo-Mid");
    }

    public native int Mini_Init();
    public native int Mini_version_get(byte kind, byte[] text);
}
