package quon.talvo.demo;

import java.nio.charset.StandardCharsets;
import quon.talvo.JniCall;

/**
 * What a terminal application does at start-up, one native call at a time: open the link, read
 * the firmware versions, the battery and the manufacturer code, beep, blink the LED, close.
 * Run under the simulator's transcript, the frames of each call appear beneath it.
 */
public final class Startup {
    private static final String[] KINDS = {"", "boot", "driver", "application", "hardware", "protocol"};

    private final JniCall jni = new JniCall();
    private int failures;

    private Startup() {}

    public static void main(String[] args) throws InterruptedException {
        Startup demo = new Startup();
        demo.run();
        System.exit(demo.failures == 0 ? 0 : 1);
    }

    private void run() throws InterruptedException {
        step("open the link and shake hands with the microcontroller");
        int r = jni.Mini_Init();
        report("Mini_Init()", r, r == 1 ? "link open" : "handshake failed");
        if (r != 1) {
            jni.Mini_release();
            return;
        }
        report("Mini_wait_timeout_set(3000)", jni.Mini_wait_timeout_set(3000), "reply wait 3000 ms");

        for (int kind = 1; kind < KINDS.length; ++kind) {
            step("firmware version: " + KINDS[kind]);
            byte[] text = new byte[64];
            r = jni.Mini_version_get((byte) kind, text);
            report("Mini_version_get(" + kind + ", text)", r, r == 1 ? "\"" + text(text) + "\"" : "no version");
        }

        step("battery");
        byte[] state = new byte[1];
        short[] value = new short[1];
        r = jni.Mini_battery_detect(state, value);
        report("Mini_battery_detect(state, value)", r,
                r == 1 ? "state " + state[0] + " (" + batteryState(state[0]) + "), value " + (value[0] & 0xffff) : "no reading");

        step("manufacturer code");
        byte[] code = new byte[1];
        r = jni.Mini_manufacturers_get(code);
        report("Mini_manufacturers_get(code)", r, r == 1 ? "code " + (code[0] & 0xff) : "no code");
        if (r == 1)
            System.out.println("   (the reply's digits are scrambled with the random challenge in the request's"
                    + " payload; the library unscrambles them, so the code is not the bytes you see)");

        step("a beep");
        r = jni.Mini_buzzer_switch((byte) 1);
        report("Mini_buzzer_switch(1)", r, r == 1 ? "buzzer acknowledged" : "no acknowledgement");

        step("an LED pattern: on, off, on");
        for (int sw : new int[] {1, 0, 1}) {
            r = jni.Mini_led_switch((byte) 1, (byte) sw);
            report("Mini_led_switch(1, " + sw + ")", r, r == 1 ? "LED acknowledged" : "no acknowledgement");
        }

        step("close the link");
        report("Mini_release()", jni.Mini_release(), "port closed, threads stopped");
    }

    private static String text(byte[] b) {
        int n = 0;
        while (n < b.length && b[n] != 0) ++n;
        return new String(b, 0, n, StandardCharsets.US_ASCII);
    }

    private static String batteryState(int state) {
        switch (state) {
            case 1: return "external power, full";
            case 2: return "on battery";
            case 3: return "external power";
            case 4: return "external power, charging";
            case 5: return "on battery, full";
            default: return "unknown";
        }
    }

    private static void step(String what) throws InterruptedException {
        // Lets the transcript of the previous call appear before the next heading.
        Thread.sleep(50);
        System.out.println();
        System.out.println("== " + what);
    }

    private void report(String call, int result, String meaning) {
        if (result != 1) ++failures;
        System.out.println("   " + call + " = " + result + "  (" + meaning + ")");
    }
}
