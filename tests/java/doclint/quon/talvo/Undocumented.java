package quon.talvo;

/** A class whose one method lacks its comment, as the next native added without one would. */
public class Undocumented {
    /** Builds nothing. */
    public Undocumented() {
    }

    public native int Mini_new_call(byte sw);
}
