package quon.talvo.doc;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import quon.talvo.JniCall;
import quon.talvo.Psam_information_cls;
import quon.talvo.sim.Control;

/**
 * The guide's page of methods and frames against the wire: each method, called on the simulated
 * terminal, sends exactly the commands its row names.
 */
class MethodFramesTest {
    private static final JniCall jni = new JniCall();
    private static Control sim;

    private interface Call {
        void run() throws Exception;
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    /** Each method with arguments that make it do its work. */
    private static Map<String, Call> calls() {
        byte[] block = new byte[8];
        Map<String, Call> m = new LinkedHashMap<>();
        m.put("Mini_log_switch", () -> jni.Mini_log_switch((byte) 1));
        m.put("Mini_wait_timeout_set", () -> jni.Mini_wait_timeout_set(3000));
        m.put("Mini_version_get", () -> jni.Mini_version_get((byte) 3, new byte[128]));
        m.put("Mini_battery_detect", () -> jni.Mini_battery_detect(new byte[1], new short[1]));
        m.put("Mini_manufacturers_get", () -> jni.Mini_manufacturers_get(new byte[64]));
        m.put("Mini_led_switch", () -> jni.Mini_led_switch((byte) 1, (byte) 1));
        m.put("Mini_buzzer_switch", () -> jni.Mini_buzzer_switch((byte) 1));
        m.put("Mini_psam_Detect", () -> jni.Mini_psam_Detect());
        m.put("Mini_psam_slotidx_sel", () -> jni.Mini_psam_slotidx_sel((byte) 1));
        m.put("Mini_psam_apdu", () -> jni.Mini_psam_apdu(new byte[] {0, (byte) 0x84, 0, 0, 8}, (char) 5, (byte) 1,
                new byte[512], new char[1]));
        m.put("Mini_psam_information_get",
                () -> jni.Mini_psam_information_get(new Psam_information_cls(), (byte) 1, block, block));
        m.put("Mini_psam_des_encrypt",
                () -> jni.Mini_psam_des_encrypt(new byte[8], (byte) 8, (byte) 1, block, (byte) 0, new byte[8]));
        m.put("Mini_psam_id_get", () -> jni.Mini_psam_id_get((byte) 1, block, new byte[17], new byte[8]));
        m.put("Mini_psam_poweron_password_vef",
                () -> jni.Mini_psam_poweron_password_vef(ascii("123456"), (byte) 6, new byte[1], (byte) 1, block));
        m.put("Mini_psam_poweron_password_modify", () -> jni.Mini_psam_poweron_password_modify(ascii("123456"),
                (byte) 6, ascii("123456"), (byte) 6, new byte[1], (byte) 1, block));
        m.put("Mini_sim_iccid_get", () -> jni.Mini_sim_iccid_get(new byte[20], new byte[1]));
        m.put("Mini_sim_blank_check", () -> jni.Mini_sim_blank_check((byte) 0x5a, new byte[1], new byte[64],
                new byte[1], new byte[64], new byte[1]));
        m.put("Mini_sim_imsi_write", () -> jni.Mini_sim_imsi_write(new byte[15], new byte[15]));
        m.put("Mini_sim_smsc_write", () -> jni.Mini_sim_smsc_write(ascii("+8613800100500"), (byte) 1));
        m.put("Mini_sim_info_write",
                () -> jni.Mini_sim_info_write((byte) 1, (byte) 2, (byte) 3, new byte[] {1, 2, 3}, (byte) 0));
        m.put("Mini_sim_info_read",
                () -> jni.Mini_sim_info_read((byte) 1, (byte) 2, new byte[1], new byte[64], (byte) 0));
        m.put("Mini_printer_parameter_set", () -> jni.Mini_printer_parameter_set(new byte[7]));
        m.put("Mini_printer_font_print", () -> jni.Mini_printer_font_print((byte) 1, ascii("total")));
        m.put("Mini_printer_bmp_print",
                () -> jni.Mini_printer_bmp_print((short) 384, (short) 8, new byte[384], (byte) 0, (byte) 0));
        m.put("Mini_printer_start", () -> jni.Mini_printer_start());  // prints what the three above queued
        m.put("Mini_printer_stop", () -> jni.Mini_printer_stop());
        m.put("Mini_printer_status_get", () -> jni.Mini_printer_status_get());
        m.put("Mini_printer_density_set", () -> jni.Mini_printer_density_set((byte) 3));
        m.put("Mini_printer_IsPaperExist", () -> jni.Mini_printer_IsPaperExist());
        m.put("Mini_printer_TempDet", () -> jni.Mini_printer_TempDet(new int[1]));
        m.put("Mini_battery_update", () -> jni.Mini_battery_update((byte) 4, (short) 0x0102));
        m.put("Mini_modem_init", () -> jni.Mini_modem_init());
        m.put("Mini_key_get_key", () -> jni.Mini_key_get_key((byte) 1));
        return m;
    }

    /** Method to the commands of its row, read from the page. */
    private static Map<String, TreeSet<String>> page() throws Exception {
        String text = Files.readString(Path.of(System.getProperty("doc.page")));
        Matcher row = Pattern.compile("(?m)^\\| `(Mini_\\w+)` \\| ([^|]*) \\|").matcher(text);
        Map<String, TreeSet<String>> rows = new LinkedHashMap<>();
        while (row.find()) {
            TreeSet<String> frames = new TreeSet<>();
            Matcher ttcc = Pattern.compile("\\b([0-9A-F]{4}) ").matcher(row.group(2));
            while (ttcc.find())
                frames.add(ttcc.group(1));
            rows.put(row.group(1), frames);
        }
        return rows;
    }

    @BeforeAll
    static void open() throws Exception {
        sim = Control.connect();
        sim.clearJournal();
        assertEquals(1, jni.Mini_Init());
    }

    @AfterAll
    static void close() throws Exception {
        jni.Mini_release();
        sim.close();
    }

    @Test
    void eachMethodSendsTheCommandsItsRowNames() throws Exception {
        Map<String, TreeSet<String>> rows = page();
        // One row for each native, as the library lists them ("name signature" lines).
        TreeSet<String> natives = new TreeSet<>();
        for (String line : Files.readAllLines(Path.of(System.getProperty("jnicall.natives"))))
            if (!line.isBlank())
                natives.add(line.split(" ")[0]);
        assertEquals(natives, new TreeSet<>(rows.keySet()), "rows of the page");
        TreeSet<String> init = new TreeSet<>();
        sim.journal().forEach(r -> init.add(String.format("%02X%02X", r.type, r.cmd)));
        assertEquals(rows.get("Mini_Init"), init, "Mini_Init");
        for (Map.Entry<String, Call> c : calls().entrySet()) {
            assertTrue(rows.containsKey(c.getKey()), c.getKey() + " has no row");
            sim.clearJournal();
            c.getValue().run();
            TreeSet<String> sent = new TreeSet<>();
            sim.journal().forEach(r -> sent.add(String.format("%02X%02X", r.type, r.cmd)));
            assertEquals(rows.get(c.getKey()), sent, c.getKey());
        }
    }
}
