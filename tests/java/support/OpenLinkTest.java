package support;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import quon.talvo.JniCall;
import quon.talvo.sim.Control;

/**
 * Base of the test classes that call the microcontroller: each test starts on a freshly opened
 * link with a 2000 ms reply wait and an empty journal, and gives back the library's settings,
 * which outlive a test in the JVM.
 */
public abstract class OpenLinkTest {
    protected final JniCall jni = new JniCall();
    protected Control sim;

    @BeforeEach
    protected final void openLink() throws Exception {
        sim = Control.connect();
        assertEquals(1, jni.Mini_Init());
        jni.Mini_wait_timeout_set(2000);
        prepare();
        sim.clearJournal();
    }

    /** A class's own set-up on the open link, whose requests the cleared journal leaves out. */
    protected void prepare() throws Exception {
    }

    @AfterEach
    protected final void closeLink() throws Exception {
        sim.clearFaults();
        jni.Mini_release();
        jni.Mini_wait_timeout_set(JniCall.REPLY_WAIT_DEFAULT_MS);
        jni.Mini_log_switch((byte) 1);
        sim.close();
    }
}
