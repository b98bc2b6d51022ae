package quon.talvo.demo;

import java.nio.charset.StandardCharsets;
import quon.talvo.JniCall;
import quon.talvo.sim.Control;

/**
 * The terminal's second port and its GPIO driver through JniCall: two lines from a barcode
 * scanner on the PS2 port, the sound switch and the battery hand-over, then what the driver got.
 * The scanner is told through the simulated terminal's control socket when to scan.
 */
public final class Peripherals {
    private final JniCall jni = new JniCall();
    private int failures;

    private Peripherals() {}

    public static void main(String[] args) throws Exception {
        Peripherals demo = new Peripherals();
        try (Control sim = Control.connect()) {
            demo.run(sim);
        }
        System.exit(demo.failures == 0 ? 0 : 1);
    }

    private void run(Control sim) throws Exception {
        step("open the PS2 port at 9600 baud, 8 data bits, 1 stop bit, no parity");
        report("Mini_ps2_init(9600, 8, 1, 0)", jni.Mini_ps2_init(9600, 8, 1, 0), 1, "port open");

        step("a barcode scanner sends two codes, the second in pieces");
        sim.ok("ps2 line 4006381333931");
        sim.ok("ps2 line 9780201379624 chunks=4 gap=3 delay=20");
        for (int i = 0; i < 2; ++i) {
            byte[] line = new byte[129];
            short[] len = new short[1];
            int r = jni.Mini_ps2_read(line, len, 3000);
            report("Mini_ps2_read(line, len, 3000)", r, 1,
                    r == 1 ? len[0] + " bytes: \"" + new String(line, 0, Math.max(0, len[0] - 1), StandardCharsets.US_ASCII) + "\" and 0x0D" : "no line");
        }

        step("no third code: the read times out");
        report("Mini_ps2_read(line, len, 200)", jni.Mini_ps2_read(new byte[129], new short[1], 200), -1, "time-out");
        report("Mini_ps2_deinit()", jni.Mini_ps2_deinit(), 1, "port closed, threads ended");

        step("the GPIO driver: sound on, battery state handed over");
        sim.ok("gpio journal-clear");
        report("Mini_audio_init()", jni.Mini_audio_init(), 1, "device open");
        report("Mini_audio_switch(1)", jni.Mini_audio_switch((byte) 1), 1, "sound switched");
        report("Mini_battery_update(4, 0x0102)", jni.Mini_battery_update((byte) 4, (short) 0x0102), 1, "external power, charging");
        report("Mini_audio_deinit()", jni.Mini_audio_deinit(), 1, "device closed");
        System.out.println("   the driver received:");
        for (String l : sim.call("gpio journal").split("\n")) System.out.println("      " + l);
    }

    private static void step(String what) throws InterruptedException {
        // Lets the transcript of the previous call appear before the next heading.
        Thread.sleep(50);
        System.out.println();
        System.out.println("== " + what);
    }

    private void report(String call, int result, int expected, String meaning) {
        if (result != expected) ++failures;
        System.out.println("   " + call + " = " + result + "  (" + meaning + ")");
    }
}
