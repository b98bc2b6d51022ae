package jnicall;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quon.talvo.JniCall;
import quon.talvo.sim.Control;

/** The PS2, GPIO and unsupported natives in a real JVM against the run's simulated terminal. */
class PeripheralsTest {
    private final JniCall jni = new JniCall();
    private Control sim;

    @BeforeEach
    void connect() throws Exception {
        sim = Control.connect();
        sim.ok("gpio journal-clear");
    }

    @AfterEach
    void close() throws Exception {
        jni.Mini_ps2_deinit();
        jni.Mini_audio_deinit();
        sim.ok("gpio faults-clear");
        sim.close();
    }

    private static byte[] filled(int n, int value) {
        byte[] b = new byte[n];
        Arrays.fill(b, (byte) value);
        return b;
    }

    @Test
    void ps2LineReachesTheArraysWithAClosingZero() throws Exception {
        assertEquals(1, jni.Mini_ps2_init(115200, 8, 1, 0));
        sim.ok("ps2 send 4142");
        sim.ok("ps2 send 0D delay=30");
        byte[] line = filled(129, 0x77);
        short[] len = {-1};
        assertEquals(1, jni.Mini_ps2_read(line, len, 3000));
        assertEquals(3, len[0]);
        assertArrayEquals(new byte[] {0x41, 0x42, 0x0D, 0x00, 0x77}, Arrays.copyOf(line, 5));
    }

    @Test
    void ps2ReadCancelTimeOutAndShortArrays() throws Exception {
        assertEquals(1, jni.Mini_ps2_init(9600, 8, 1, 0));
        byte[] line = filled(200, 0x77);
        short[] len = {-1};
        CompletableFuture<Integer> waiting = CompletableFuture.supplyAsync(() -> jni.Mini_ps2_read(line, len, -1));
        Thread.sleep(200);
        assertEquals(1, jni.Mini_ps2_read_exit());
        assertEquals(1, waiting.get(5, TimeUnit.SECONDS));
        assertEquals(0, len[0]);
        assertArrayEquals(filled(200, 0x77), line);

        len[0] = -1;
        assertEquals(-1, jni.Mini_ps2_read(line, len, 150));
        assertEquals(-1, len[0]);
        assertArrayEquals(filled(200, 0x77), line);

        sim.ok("ps2 line KEPT");
        Thread.sleep(200);
        assertEquals(-1, jni.Mini_ps2_read(new byte[128], len, 0), "128 bytes cannot take a line and its zero");
        assertEquals(-1, jni.Mini_ps2_read(line, new short[0], 0));
        assertEquals(-1, jni.Mini_ps2_read(line, null, 0));
        assertEquals(-1, jni.Mini_ps2_read(null, len, 0));
        assertEquals(1, jni.Mini_ps2_read(line, len, 0), "the line stayed for the next read");
        assertEquals("KEPT\r", new String(line, 0, len[0], StandardCharsets.US_ASCII));
        assertEquals(1, jni.Mini_ps2_deinit());
        assertEquals(1, jni.Mini_ps2_deinit());
    }

    @Test
    void ps2WriteChecksItsCountAndArray() throws Exception {
        assertEquals(1, jni.Mini_ps2_init(115200, 8, 1, 0));
        sim.ok("ps2 journal-clear");
        byte[] trigger = "TRIG".getBytes(StandardCharsets.US_ASCII);
        assertEquals(-1, jni.Mini_ps2_write(new byte[300], (short) 256));
        assertEquals(-1, jni.Mini_ps2_write(trigger, (short) -1));
        assertEquals(-1, jni.Mini_ps2_write(trigger, (short) 5));
        assertEquals(-1, jni.Mini_ps2_write(null, (short) 1));
        assertEquals(1, jni.Mini_ps2_write(trigger, (short) 4));
        assertEquals(1, jni.Mini_ps2_write(new byte[255], (short) 255));
        assertEquals("ok 259", sim.call("ps2 wait-written 259 3000"));
        assertTrue(sim.call("ps2 journal").startsWith("t="));
        assertTrue(sim.call("ps2 journal").contains("bytes=54524947"));
        assertEquals(1, jni.Mini_ps2_deinit());
        assertEquals(-1, jni.Mini_ps2_write(trigger, (short) 4));
    }

    @Test
    void gpioRecordsAndResultRules() throws Exception {
        assertEquals(-1, jni.Mini_audio_switch((byte) 1));
        assertEquals(-1, jni.Mini_modem_reset());
        assertEquals(-1, jni.Mini_battery_update((byte) 4, (short) 0x0102));
        assertEquals(1, jni.Mini_audio_deinit());
        assertEquals(1, jni.Mini_audio_init());
        assertEquals(1, jni.Mini_audio_switch((byte) 0xFF));
        assertEquals(1, jni.Mini_modem_reset());
        assertEquals(1, jni.Mini_battery_update((byte) 4, (short) 0x0102));
        assertEquals(1, jni.Mini_battery_update((byte) 2, (short) 0xFFFF));
        assertEquals(1, jni.Mini_key_keep_switch((byte) 0));
        sim.ok("gpio fault count=1 short 1");
        assertEquals(-1, jni.Mini_audio_switch((byte) 1));
        assertEquals(1, jni.Mini_audio_deinit());
        sim.ok("gpio fault count=1 open");
        assertEquals(-1, jni.Mini_audio_init());
        String journal = sim.call("gpio journal").replaceAll(" #[0-9]+", "");
        assertEquals(String.join("\n",
                "open flags=0x80001 result=0",
                "write bytes=0000FF00 result=4",
                "write bytes=01000B00 result=4",
                "write bytes=02110201 result=4",
                "write bytes=0210FFFF result=4",
                "open flags=0x80001 result=0",
                "write bytes=FE result=1",
                "close",
                "write bytes=00000100 result=1",
                "close",
                "open flags=0x80001 result=-19"), journal);
    }

    @Test
    void unsupportedFunctionsGiveFixedResultsAndTouchNoArgument() {
        byte[] a = filled(70, 0x33), b = filled(70, 0x44);
        int[] n = {7};
        assertEquals(245, jni.Mini_rfid_search((byte) 1, a, b));
        assertEquals(245, jni.Mini_rfid_search((byte) 1, null, null));
        assertEquals(-1, jni.Mini_rfid_send_apdu(a, 5, b, n));
        assertEquals(-1, jni.Mini_modem_rec_data(a, n, (byte) 1));
        assertEquals(-1, jni.Mini_camera_ratio(640, 480));
        assertEquals(-1, jni.Mini_pic_ana(a, b, 3, a, n));
        assertEquals(1, jni.Mini_camera_play(a, b, n));
        assertEquals(1, jni.Mini_camera_switch((byte) 1));
        assertEquals(245, jni.Mini_key_get_key((byte) 1));
        assertEquals(1, jni.Mini_modem_init());
        assertEquals(1, jni.Mini_modem_deinit());
        assertEquals(0, jni.Mini_rfid_card_is_remove());
        assertEquals(0, jni.Mini_rfid_halt());
        assertEquals(0, jni.Mini_rfid_close());
        assertArrayEquals(filled(70, 0x33), a);
        assertArrayEquals(filled(70, 0x44), b);
        assertEquals(7, n[0]);
    }

    @Test
    void magneticSwipeZeroesAtMost1023Bytes() {
        byte[] tracks = filled(2000, 0x55);
        assertEquals(245, jni.Mini_magnetic_swipe(tracks, (byte) 1));
        assertArrayEquals(new byte[1023], Arrays.copyOf(tracks, 1023));
        assertArrayEquals(filled(977, 0x55), Arrays.copyOfRange(tracks, 1023, 2000));
        byte[] small = filled(10, 0x55);
        assertEquals(245, jni.Mini_magnetic_swipe(small, (byte) 1));
        assertArrayEquals(new byte[10], small);
        assertEquals(245, jni.Mini_magnetic_swipe(null, (byte) 1));
    }
}
