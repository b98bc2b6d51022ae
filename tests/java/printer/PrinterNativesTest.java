package printer;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import quon.talvo.sim.Control;
import support.OpenLinkTest;

/** The printer natives through a real JVM against the simulated printer of the run. */
class PrinterNativesTest extends OpenLinkTest {
    @Override
    protected void prepare() {
        jni.Mini_log_switch((byte) 0);
        jni.Mini_printer_stop();
    }

    /** The simulated printer as the next test expects it; the link is closed after this. */
    @AfterEach
    void resetPrinter() throws Exception {
        for (String reset : new String[] {"printer paper in", "printer silent off", "printer line-time 0", "printer temperature 32 00"})
            sim.ok(reset);
    }

    /** The printer requests so far, once at least n came, as "TTCC payload". */
    private List<String> sent(int n) throws Exception {
        List<String> out = new ArrayList<>();
        for (Control.Request r : n == 0 ? sim.journal() : sim.waitJournal(n, 3000)) out.add(r.toString());
        return out;
    }

    private static String hex(int... b) {
        StringBuilder s = new StringBuilder();
        for (int x : b) s.append(String.format("%02x", x));
        return s.toString();
    }

    private static byte[] bytes(String s) {
        return s.getBytes(java.nio.charset.StandardCharsets.ISO_8859_1);
    }

    @Test
    void statusAndPaperFollowTheConditionByte() throws Exception {
        Object[][] cases = {{"payload 00", 0, 1}, {"payload 01", 98, 0}, {"payload 03", 98, 0}, {"payload 10", 102, 1},
                            {"payload 11", 102, 1}, {"payload 02", 99, 1}, {"empty", 111, -1}, {"payload 20", 111, -1}};
        for (Object[] c : cases) {
            sim.clearFaults();
            sim.fault("0601 " + c[0]);
            assertEquals((int) c[1], jni.Mini_printer_status_get(), (String) c[0]);
            assertEquals((byte) (int) c[2], jni.Mini_printer_IsPaperExist(), (String) c[0]);
        }
        sim.clearFaults();
        sim.ok("printer paper out");
        assertEquals(98, jni.Mini_printer_status_get());
        assertEquals(0, jni.Mini_printer_IsPaperExist());
        jni.Mini_wait_timeout_set(300);
        sim.ok("printer silent on");
        assertEquals(246, jni.Mini_printer_status_get());
        assertEquals(-1, jni.Mini_printer_IsPaperExist(), "no reply says nothing about the paper");
        jni.Mini_release();
        assertEquals(247, jni.Mini_printer_status_get());
        assertEquals(-1, jni.Mini_printer_IsPaperExist());
    }

    @Test
    void densityAndTemperature() throws Exception {
        assertEquals(1, jni.Mini_printer_density_set((byte) 3));
        assertEquals(List.of("0605 03"), sent(1));
        assertEquals(-1, jni.Mini_printer_density_set((byte) 0xf0), "the simulated printer refuses above 15");
        sim.ok("printer temperature 40");
        int[] t = {-7};
        assertEquals(1, jni.Mini_printer_TempDet(t));
        assertEquals(40, t[0]);
        sim.ok("printer temperature 200");
        assertEquals(1, jni.Mini_printer_TempDet(t));
        assertEquals(200, t[0], "an unsigned reading");
        for (String fault : new String[] {"payload 0228", "payload ff28", "payload 00", "silent"}) {
            sim.clearFaults();
            sim.fault("0609 " + fault);
            jni.Mini_wait_timeout_set(300);
            t[0] = -7;
            assertEquals(-1, jni.Mini_printer_TempDet(t), fault);
            assertEquals(-7, t[0], fault);
        }
        sim.clearFaults();
        sim.clearJournal();
        assertEquals(-1, jni.Mini_printer_TempDet(null));
        assertEquals(-1, jni.Mini_printer_TempDet(new int[0]));
        assertEquals(-1, jni.Mini_printer_IsPrintOver(new byte[] {5}));
        assertEquals(-1, jni.Mini_printer_IsPrintOver(null));
        assertEquals(List.of(), sent(0));
    }

    @Test
    void queueingCallsAndTheirJob() throws Exception {
        byte[] data = new byte[384];
        for (int i = 0; i < data.length; ++i) data[i] = (byte) (i * 5);
        assertEquals(1, jni.Mini_printer_parameter_set(new byte[] {1, 2, 3, 4, 5, 6, 7}));
        assertEquals(0, jni.Mini_printer_font_print((byte) 1, bytes("AB")));
        assertEquals(0, jni.Mini_printer_font_print((byte) 0, null));
        assertEquals(0, jni.Mini_printer_font_print((byte) 1, bytes("C\0D")));
        assertEquals(0, jni.Mini_printer_bmp_print((short) 384, (short) 8, data, (byte) 0, (byte) 5));
        assertEquals(List.of(), sent(0), "nothing is sent while a receipt is queued");
        assertEquals(1, jni.Mini_printer_start());
        assertEquals(List.of("060b " + hex(0xaa, 7, 0, 0, 0, 4, 0, 0, 0, 0xbb) + hex(0xcc, 3, 0, 0x41, 0x42, 0, 0xdd)
                             + hex(0xcc, 2, 0, 0x0d, 0, 0xdd) + hex(0xcc, 2, 0, 0x43, 0, 0xdd),
                             "0608 " + hex(0x80, 1, 8, 0, 0, 5, 5) + HexFormat.of().formatHex(data)),
                     sent(2));
    }

    @Test
    void refusedCallsQueueNothing() throws Exception {
        byte[] big = new byte[9600];
        Object[][] cases = {
            {"parameters null", jni.Mini_printer_parameter_set(null), -1},
            {"six parameters", jni.Mini_printer_parameter_set(new byte[6]), -1},
            {"text null", jni.Mini_printer_font_print((byte) 1, null), -1},
            {"mode 2", jni.Mini_printer_font_print((byte) 2, bytes("AB")), 106},
            {"a 0x12 inside", jni.Mini_printer_font_print((byte) 1, new byte[] {0x41, 0x12, 0x42}), 106},
            {"bitmap null", jni.Mini_printer_bmp_print((short) 384, (short) 8, null, (byte) 0, (byte) 0), -1},
            {"bitmap short", jni.Mini_printer_bmp_print((short) 384, (short) 8, new byte[383], (byte) 0, (byte) 0), -1},
            {"narrower than 8", jni.Mini_printer_bmp_print((short) 7, (short) 8, big, (byte) 0, (byte) 0), 106},
            {"12 dots wide", jni.Mini_printer_bmp_print((short) 12, (short) 16, big, (byte) 0, (byte) 0), 106},
            {"32768 dots, unsigned", jni.Mini_printer_bmp_print((short) 0x8000, (short) 1, big, (byte) 0, (byte) 0), 106},
            {"384 x 200", jni.Mini_printer_bmp_print((short) 384, (short) 200, big, (byte) 0, (byte) 0), 104},
        };
        for (Object[] c : cases) assertEquals((int) c[2], (int) c[1], (String) c[0]);
        assertEquals(1, jni.Mini_printer_start());
        assertEquals(List.of(), sent(0), "nothing was queued");
    }

    @Test
    void aParameterWithoutRoomIsRefused() throws Exception {
        assertEquals(0, jni.Mini_printer_font_print((byte) 1, bytes("a".repeat(4000))));
        assertEquals(0, jni.Mini_printer_font_print((byte) 1, bytes("b".repeat(90))));  // two bytes left
        assertEquals(-1, jni.Mini_printer_parameter_set(new byte[] {0, 0, 0, 5, 0, 0, 0}));
        assertEquals(1, jni.Mini_printer_start(), "the texts before it print whole");
        assertEquals(2, sent(2).size());
    }

    @Test
    void aFailedJobIsGone() throws Exception {
        sim.ok("printer paper out");
        assertEquals(0, jni.Mini_printer_font_print((byte) 1, bytes("lost")));
        assertEquals(-1, jni.Mini_printer_start());
        sim.ok("printer paper in");
        sim.clearJournal();
        assertEquals(1, jni.Mini_printer_start());
        assertEquals(List.of(), sent(0));
        assertEquals(0, jni.Mini_printer_font_print((byte) 1, bytes("dropped")));
        assertEquals(1, jni.Mini_printer_stop());
        assertEquals(1, jni.Mini_printer_start());
        assertEquals(List.of(), sent(0));
    }

    @Test
    void aJobIsOneUnitForOtherThreads() throws Exception {
        byte[] logo = new byte[384 * 160 / 8];
        sim.ok("printer line-time 2000");  // 2 ms a dot line: the job takes about half a second
        assertEquals(0, jni.Mini_printer_font_print((byte) 1, bytes("first")));
        assertEquals(0, jni.Mini_printer_bmp_print((short) 384, (short) 160, logo, (byte) 0, (byte) 0));
        assertEquals(0, jni.Mini_printer_font_print((byte) 1, bytes("last")));
        AtomicInteger job = new AtomicInteger(), status = new AtomicInteger(), queued = new AtomicInteger();
        Thread printing = new Thread(() -> job.set(jni.Mini_printer_start()));
        printing.start();
        sim.waitJournal(1, 3000);  // the job has begun
        Thread other = new Thread(() -> {
            status.set(jni.Mini_printer_status_get());
            queued.set(jni.Mini_printer_font_print((byte) 1, bytes("next")));
        });
        other.start();
        printing.join();
        other.join();
        assertEquals(1, job.get());
        assertEquals(0, status.get(), "the query waited for the job instead of breaking it");
        assertEquals(0, queued.get());
        List<String> j = sent(5);
        assertEquals(5, j.size(), j.toString());
        assertEquals(List.of("060b", "0608", "0608", "060b", "0601"), j.stream().map(r -> r.substring(0, 4)).toList());
        sim.clearJournal();
        sim.ok("printer line-time 0");
        assertEquals(1, jni.Mini_printer_start());
        assertEquals(List.of("060b " + hex(0xcc, 5, 0) + HexFormat.of().formatHex(bytes("next")) + hex(0, 0xdd)), sent(1),
                     "what the other thread queued is the next job");
    }
}
