package com.example.checkout;

import java.nio.charset.StandardCharsets;
import quon.talvo.JniCall;

/**
 * A checkout app's start-up check: open the terminal, read its firmware version and battery,
 * beep once, close. Every native call returns 1 on success; the app turns the rest into a
 * message for the cashier.
 */
public final class TerminalCheck {
    /** What the check found. */
    public static final class Report {
        /** Whether the terminal answered at all. */
        public final boolean online;
        /** The application firmware's version, or why there is none. */
        public final String version;
        /** The battery in words, or why there is none. */
        public final String battery;

        Report(boolean online, String version, String battery) {
            this.online = online;
            this.version = version;
            this.battery = battery;
        }

        @Override
        public String toString() {
            return online ? "terminal ready: firmware " + version + ", battery " + battery : "terminal offline";
        }
    }

    private final JniCall terminal;

    /** @param terminal the terminal's native interface */
    public TerminalCheck(JniCall terminal) {
        this.terminal = terminal;
    }

    /** @return what the terminal said; the link is closed again afterwards */
    public Report run() {
        if (terminal.Mini_Init() != 1) {
            terminal.Mini_release();
            return new Report(false, "", "");
        }
        try {
            // A cashier should not wait the default reply wait out for a silent terminal.
            terminal.Mini_wait_timeout_set(2000);
            byte[] text = new byte[64];
            String version = terminal.Mini_version_get((byte) 3, text) == 1 ? text(text) : "unknown";
            byte[] state = new byte[1];
            short[] value = new short[1];
            String battery = terminal.Mini_battery_detect(state, value) == 1 ? describe(state[0]) : "unknown";
            terminal.Mini_buzzer_switch((byte) 1);
            return new Report(true, version, battery);
        } finally {
            terminal.Mini_release();
        }
    }

    private static String text(byte[] bytes) {
        int n = 0;
        while (n < bytes.length && bytes[n] != 0) ++n;
        return new String(bytes, 0, n, StandardCharsets.US_ASCII);
    }

    private static String describe(byte state) {
        switch (state) {
            case 1: return "full, on external power";
            case 2: return "on battery";
            case 3: return "on external power";
            case 4: return "charging";
            case 5: return "full";
            default: return "state " + state;
        }
    }

    /**
     * Runs the check and prints its report.
     *
     * @param args none
     */
    public static void main(String[] args) {
        Report report = new TerminalCheck(new JniCall()).run();
        System.out.println(report);
        System.exit(report.online ? 0 : 1);
    }
}
