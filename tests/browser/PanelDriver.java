import com.example.checkout.Receipt;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import quon.talvo.JniCall;

/**
 * The checkout app for the panel's browser tests: it takes one word a line on standard input and
 * answers each with one line, so that the test decides when the app prints, scans or detects.
 * <pre>
 *   print             "print printed" | "print paper-out" | "print failed REASON" (the example's Receipt)
 *   detect            "detect MASK" (bit 0 slot 1, bit 1 slot 2) | "detect failed R"
 *   scan              "scan TEXT" without its 0x0D | "scan failed R" | "scan unterminated TEXT"
 *   led N on|off      "led R"      beep N         "beep R"
 *   audio on|off      "audio R"    battery        "battery R" (read, then handed to the GPIO driver)
 *   modem-reset       "modem R"
 * </pre>
 * R is the result of the JniCall method.
 */
public final class PanelDriver {
    private static final int SCAN_WAIT_MS = 20000;

    private final JniCall terminal = new JniCall();
    private final Receipt sale = new Receipt("TALVO CHECKOUT").add("coffee", 240).add("croissant", 190);
    private boolean gpioOpen;

    public static void main(String[] args) throws IOException {
        PanelDriver app = new PanelDriver();
        if (app.terminal.Mini_Init() != 1 || app.terminal.Mini_ps2_init(9600, 8, 1, 0) != 1) {
            System.out.println("no terminal");
            app.terminal.Mini_release();
            System.exit(1);
        }
        System.out.println("ready");
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null;) {
            if (!line.isBlank()) System.out.println(app.answer(line.trim().split(" +")));
        }
        app.terminal.Mini_ps2_deinit();
        if (app.gpioOpen) app.terminal.Mini_audio_deinit();
        app.terminal.Mini_release();
        System.exit(0);
    }

    private String answer(String[] w) {
        switch (w[0] + "/" + (w.length - 1)) {
            case "print/0": return "print " + print();
            case "detect/0": {
                byte mask = terminal.Mini_psam_Detect();
                return mask > 0 ? "detect " + mask : "detect failed " + mask;
            }
            case "scan/0": return scan();
            case "led/2":
                if (!isNumber(w[1]) || !isSwitch(w[2])) break;
                return "led " + terminal.Mini_led_switch((byte) Integer.parseInt(w[1]), on(w[2]));
            case "beep/1":
                if (!isNumber(w[1])) break;
                return "beep " + terminal.Mini_buzzer_switch((byte) Integer.parseInt(w[1]));
            case "audio/1":
                if (!isSwitch(w[1])) break;
                openGpio();
                return "audio " + terminal.Mini_audio_switch(on(w[1]));
            case "battery/0": {
                byte[] state = new byte[1];
                short[] value = new short[1];
                int read = terminal.Mini_battery_detect(state, value);
                if (read != 1) return "battery " + read;
                openGpio();
                return "battery " + terminal.Mini_battery_update(state[0], value[0]);
            }
            case "modem-reset/0":
                openGpio();
                return "modem " + terminal.Mini_modem_reset();
            default:
        }
        return "unknown " + String.join(" ", w);
    }

    private String print() {
        Receipt.Result r = sale.print(terminal);
        switch (r.outcome) {
            case PRINTED: return "printed";
            case PAPER_OUT: return "paper-out";
            default: return "failed " + r.reason;
        }
    }

    private String scan() {
        byte[] line = new byte[129];
        short[] length = new short[1];
        int r = terminal.Mini_ps2_read(line, length, SCAN_WAIT_MS);
        if (r != 1) return "scan failed " + r;
        int n = length[0];
        // The line is the scanner's up to its closing 0x0D, which must be there.
        if (n > 0 && line[n - 1] == 0x0D) return "scan " + new String(line, 0, n - 1, StandardCharsets.ISO_8859_1);
        return "scan unterminated " + new String(line, 0, n, StandardCharsets.ISO_8859_1);
    }

    // The sound switch, the battery hand-over and the modem reset all write to the GPIO device.
    private void openGpio() {
        if (!gpioOpen) gpioOpen = terminal.Mini_audio_init() == 1;
    }

    private static boolean isNumber(String s) {
        return s.matches("[0-9]{1,3}");
    }

    private static boolean isSwitch(String s) {
        return s.equals("on") || s.equals("off");
    }

    private static byte on(String s) {
        return (byte) (s.equals("on") ? 1 : 0);
    }
}
