package jnicall;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntSupplier;
import org.junit.jupiter.api.Test;
import quon.talvo.JniCall;
import quon.talvo.sim.Control;
import support.OpenLinkTest;

/** JniCall through a real JVM against the simulated terminal of the run. */
class JniCallTest extends OpenLinkTest {
    /** The library's list of the natives it binds, as the build writes it: "name signature" lines. */
    private static List<String> listedNatives() throws IOException {
        List<String> names = new ArrayList<>();
        for (String line : Files.readAllLines(Path.of(System.getProperty("jnicall.natives"))))
            if (!line.isBlank()) names.add(line.split(" ")[0]);
        return names;
    }

    private static long millis(Runnable r) {
        long start = System.nanoTime();
        r.run();
        return (System.nanoTime() - start) / 1_000_000;
    }

    private static String hex(byte[] b) {
        StringBuilder s = new StringBuilder();
        for (byte x : b) s.append(String.format("%02x", x));
        return s.toString();
    }

    /** The one request sent since the journal was cleared, as "TTCC payload". */
    private String sent() throws Exception {
        List<Control.Request> j = sim.waitJournal(1, 2000);
        assertEquals(1, j.size(), j.toString());
        assertTrue(j.get(0).crcOk);
        return j.get(0).toString();
    }

    private static Object defaultOf(Class<?> t) {
        if (t == byte.class) return (byte) 0;
        if (t == short.class) return (short) 0;
        if (t == char.class) return (char) 0;
        if (t == int.class) return 0;
        return null;
    }

    @Test
    void everyBoundNativeIsCallableAndNoOtherIs() throws Exception {
        List<String> bound = listedNatives();
        List<String> natives = new ArrayList<>();
        // In the list's order, the unlisted last: the reflection's order varies from run to run, and
        // a PS2 or GPIO open must come before its close, or it stays open for the other tests.
        Method[] methods = JniCall.class.getDeclaredMethods();
        Arrays.sort(methods, Comparator.comparingInt(m -> bound.contains(m.getName())
                ? bound.indexOf(m.getName()) : Integer.MAX_VALUE));
        for (Method m : methods) {
            if (!Modifier.isNative(m.getModifiers())) continue;
            natives.add(m.getName());
            Object[] args = Arrays.stream(m.getParameterTypes()).map(JniCallTest::defaultOf).toArray();
            boolean isBound = true;
            try {
                m.invoke(jni, args);
            } catch (InvocationTargetException e) {
                if (!(e.getCause() instanceof UnsatisfiedLinkError)) throw e;
                isBound = false;
            }
            assertEquals(bound.contains(m.getName()), isBound, m.getName());
        }
        List<String> unknown = new ArrayList<>(bound);
        unknown.removeAll(natives);
        assertTrue(unknown.isEmpty(), "listed but not declared: " + unknown);
    }

    @Test
    void loadSucceedsWithoutTheClassAndBindsNothing() throws Exception {
        Result r = ownJvm(List.of(here()), "jnicall.LoadAlone");
        assertEquals(0, r.status, r.text);
        assertTrue(r.text.contains("loaded"), r.text);
        assertTrue(r.text.contains("jni_debug") && r.text.contains("DEBUG: class quon/talvo/JniCall not found"), r.text);
    }

    @Test
    void loadSucceedsWhenTheClassLacksNatives() throws Exception {
        Result r = ownJvm(List.of(here(), System.getProperty("jnicall.incompleteClasses")), "jnicall.LoadAlone",
                "quon.talvo.JniCall");
        assertEquals(0, r.status, r.text);
        assertTrue(r.text.contains("loaded"), r.text);
        assertTrue(r.text.contains("DEBUG: RegisterNatives on quon/talvo/JniCall failed"), r.text);
    }

    @Test
    void initAndManufacturerCodeLogTheirLines() throws Exception {
        jni.Mini_release();
        Result r = ownJvm(List.of(here(), location(JniCall.class)), "jnicall.Probe", "7");
        assertEquals(0, r.status, r.text);
        // The library's own standard-output lines may come between the probe's lines.
        int failed = r.text.indexOf("init 246\n"), opened = r.text.indexOf("init 1\n");
        assertTrue(failed >= 0 && opened > failed, r.text);
        assertTrue(r.text.contains("DEBUG: Mini Init res = 246"), r.text);
        assertTrue(r.text.contains("mcode 1 7\n"), r.text);
        assertTrue(r.text.contains("mcode=7"), r.text);
    }

    @Test
    void initWithASilentFirmwareGivesUpAfterHalfASecond() throws Exception {
        sim.fault("0001 count=1 silent");
        AtomicInteger result = new AtomicInteger();
        long took = millis(() -> result.set(jni.Mini_Init()));
        assertEquals(246, result.get());
        assertTrue(took >= 500 && took < 800, took + " ms");
        assertEquals(1, jni.Mini_Init());
    }

    @Test
    void releaseIsAlwaysOne() {
        assertEquals(1, jni.Mini_release());
        assertEquals(1, jni.Mini_release());
        assertEquals(1, jni.Mini_Init());
    }

    @Test
    void versionOfEachKindAsksWithItsLetter() throws Exception {
        String[][] cases = {{"1", "42", "BOOT 1.04"}, {"2", "44", "DRV 2.1.0"}, {"3", "41", "APP 3.4.2"},
                            {"4", "48", "HW REV C"}, {"5", "50", "PROT 1.3"}, {"9", "", "TALVO MCU 3.4.2"}};
        for (String[] c : cases) {
            sim.clearJournal();
            byte[] text = new byte[32];
            assertEquals(1, jni.Mini_version_get(Byte.parseByte(c[0]), text), c[0]);
            assertEquals("0002 " + c[1], sent());
            assertEquals(c[2], new String(text, StandardCharsets.US_ASCII).replace("\0", ""));
        }
    }

    @Test
    void versionFillsShortAndLongArraysWithinTheirBounds() throws Exception {
        sim.ok("set version A 1.2");
        byte[] four = new byte[4];
        assertEquals(1, jni.Mini_version_get((byte) 3, four));
        assertArrayEquals(new byte[] {0x31, 0x2e, 0x32, 0}, four);

        byte[] wide = new byte[200];
        Arrays.fill(wide, (byte) 0x55);
        assertEquals(1, jni.Mini_version_get((byte) 3, wide));
        byte[] expected = new byte[200];
        Arrays.fill(expected, 127, 200, (byte) 0x55);
        System.arraycopy(four, 0, expected, 0, 3);
        assertArrayEquals(expected, wide);

        assertEquals(1, jni.Mini_version_get((byte) 3, new byte[0]));
    }

    @Test
    void batteryStateAndValueReachJava() throws Exception {
        int[][] cases = {{0x11, 0x1234, 1}, {0x05, 0xffff, 4}, {0x01, 0x8000, 3}, {0x10, 0, 5}, {0x04, 7, 2}};
        for (int[] c : cases) {
            sim.ok("set battery " + c[0] + " " + c[1]);
            sim.clearJournal();
            byte[] state = {-2};
            short[] value = {-2};
            assertEquals(1, jni.Mini_battery_detect(state, value));
            assertEquals("0004 ", sent());
            assertEquals(c[2], state[0], "flags " + c[0]);
            assertEquals((short) c[1], value[0], "flags " + c[0]);
        }
    }

    @Test
    void secondBatteryQueryWhileTheFirstWaitsGivesMinusOne() throws Exception {
        sim.ok("set battery 5 4660");
        sim.fault("0004 count=1 delay 400");
        byte[] state = new byte[1];
        short[] value = new short[1];
        AtomicInteger first = new AtomicInteger();
        Thread waiting = new Thread(() -> first.set(jni.Mini_battery_detect(state, value)));
        waiting.start();
        assertEquals(1, sim.waitJournal(1, 2000).size());
        byte[] otherState = {-2};
        short[] otherValue = {-2};
        AtomicInteger second = new AtomicInteger();
        long took = millis(() -> second.set(jni.Mini_battery_detect(otherState, otherValue)));
        assertEquals(-1, second.get());
        assertTrue(took < 100, took + " ms");
        assertArrayEquals(new byte[] {-2}, otherState);
        assertArrayEquals(new short[] {-2}, otherValue);
        waiting.join();
        assertEquals(1, first.get());
        assertEquals(4, state[0]);
        assertEquals(4660, value[0]);
        assertEquals(1, sim.journal().size(), "the refused query sent nothing");
    }

    @Test
    void manufacturerCodeReachesElementZero() throws Exception {
        for (int mcode : new int[] {42, 0, 99}) {
            sim.ok("set mcode " + mcode);
            sim.clearJournal();
            byte[] code = {-2, -2};
            assertEquals(1, jni.Mini_manufacturers_get(code));
            assertArrayEquals(new byte[] {(byte) mcode, -2}, code);
            String req = sent();
            assertTrue(req.startsWith("0005 ") && Integer.parseInt(req.substring(5), 16) < 200, req);
        }
    }

    @Test
    void indicatorsSendTheirPayloads() throws Exception {
        assertEquals(1, jni.Mini_led_switch((byte) 2, (byte) 1));
        assertEquals("0202 02017f64", sent());
        sim.clearJournal();
        assertEquals(1, jni.Mini_buzzer_switch((byte) 1));
        assertEquals("0201 017f64", sent());
        sim.clearJournal();
        assertEquals(1, jni.Mini_buzzer_switch((byte) 0xff));
        assertEquals("0201 ff7f64", sent());
    }

    /** Every failure of a service is -1 and leaves the arrays as they were. */
    @Test
    void failedExchangesGiveMinusOneAndLeaveTheArrays() throws Exception {
        jni.Mini_wait_timeout_set(300);
        for (String fault : new String[] {"status 07", "empty", "silent", "other-cmd 03"}) {
            sim.fault("* " + fault);
            byte[] text = {9, 9, 9};
            byte[] code = {9};
            assertEquals(-1, jni.Mini_version_get((byte) 1, text), fault);
            assertEquals(-1, jni.Mini_manufacturers_get(code), fault);
            assertArrayEquals(new byte[] {9, 9, 9}, text, fault);
            assertArrayEquals(new byte[] {9}, code, fault);
            if (!fault.startsWith("status")) {  // the battery reply carries flags, not a status
                byte[] state = {9};
                short[] value = {9};
                assertEquals(-1, jni.Mini_battery_detect(state, value), fault);
                assertArrayEquals(new byte[] {9}, state, fault);
                assertArrayEquals(new short[] {9}, value, fault);
            }
            assertEquals(-1, jni.Mini_led_switch((byte) 1, (byte) 1), fault);
            assertEquals(-1, jni.Mini_buzzer_switch((byte) 1), fault);
            sim.clearFaults();
        }
    }

    @Test
    void waitTimeoutBoundsASilentExchange() throws Exception {
        assertEquals(1, jni.Mini_wait_timeout_set(300));
        sim.fault("* silent");
        AtomicInteger result = new AtomicInteger();
        long took = millis(() -> result.set(jni.Mini_led_switch((byte) 1, (byte) 0)));
        assertEquals(-1, result.get());
        assertTrue(took >= 300 && took < 550, took + " ms");
        took = millis(() -> result.set(jni.Mini_Init()));
        assertEquals(246, result.get());
        assertTrue(took >= 500, "the handshake keeps its own wait: " + took + " ms");
    }

    @Test
    void closedLinkGivesMinusOne() {
        jni.Mini_release();
        assertEquals(-1, jni.Mini_version_get((byte) 1, new byte[8]));
        assertEquals(-1, jni.Mini_battery_detect(new byte[1], new short[1]));
        assertEquals(-1, jni.Mini_manufacturers_get(new byte[1]));
        assertEquals(-1, jni.Mini_led_switch((byte) 1, (byte) 1));
        assertEquals(-1, jni.Mini_buzzer_switch((byte) 1));
    }

    /** Null and too-short arrays are refused before anything is sent, with no exception. */
    @Test
    void nullAndShortArraysAreRefusedWithoutARequest() throws Exception {
        byte[] one = {5};
        short[] oneShort = {5};
        List<IntSupplier> calls = List.of(
                () -> jni.Mini_version_get((byte) 1, null),
                () -> jni.Mini_battery_detect(null, oneShort),
                () -> jni.Mini_battery_detect(one, null),
                () -> jni.Mini_battery_detect(new byte[0], oneShort),
                () -> jni.Mini_battery_detect(one, new short[0]),
                () -> jni.Mini_manufacturers_get(null),
                () -> jni.Mini_manufacturers_get(new byte[0]));
        for (int i = 0; i < calls.size(); ++i) assertEquals(-1, calls.get(i).getAsInt(), "call " + i);
        assertArrayEquals(new byte[] {5}, one);
        assertArrayEquals(new short[] {5}, oneShort);
        assertEquals(List.of(), sim.journal().stream().map(Control.Request::toString).toList());
    }

    // ---- a JVM of its own, for load behaviour and Android log lines ------------------------------

    private static final class Result {
        final int status;
        final String text;

        Result(int status, String text) {
            this.status = status;
            this.text = text;
        }
    }

    private static String location(Class<?> c) throws Exception {
        return new File(c.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
    }

    private static String here() throws Exception {
        return location(JniCallTest.class);
    }

    private static Result ownJvm(List<String> classPath, String main, String... args) throws Exception {
        String java = ProcessHandle.current().info().command().orElse("java");
        List<String> cmd = new ArrayList<>(List.of(java, "-Xcheck:jni",
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", String.join(File.pathSeparator, classPath), main));
        cmd.addAll(List.of(args));
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectErrorStream(true);
        Process p = pb.start();
        String text = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        int status = p.waitFor();
        for (String l : text.lines().toList()) {
            if (l.startsWith("WARNING") || l.contains("FATAL ERROR in native method")) fail("JNI warning: " + text);
        }
        assertFalse(text.isEmpty());
        return new Result(status, text);
    }
}
