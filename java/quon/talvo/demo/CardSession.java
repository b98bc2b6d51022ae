package quon.talvo.demo;

import java.nio.charset.StandardCharsets;
import java.util.HexFormat;
import quon.talvo.JniCall;
import quon.talvo.Psam_information_cls;

/**
 * A payment application's card session: find the PSAM cards, talk to one (a challenge, the
 * power-on password, its information direct and then from the cache, its ID, a DES block), then
 * the SIM station (ICCID, an item written and read back). Under the simulator's transcript each
 * call's frames appear beneath it, with the secret payloads shown as "**".
 */
public final class CardSession {
    private static final HexFormat HEX = HexFormat.of().withUpperCase();
    private static final byte SLOT = 1;
    private static final byte[] ACCESS_BLOCK = new byte[8];

    private final JniCall jni = new JniCall();
    private int failures;

    private CardSession() {}

    public static void main(String[] args) throws InterruptedException {
        CardSession demo = new CardSession();
        demo.run();
        System.exit(demo.failures == 0 ? 0 : 1);
    }

    private void run() throws InterruptedException {
        step("open the link");
        if (report("Mini_Init()", jni.Mini_Init(), "link open") != 1) {
            jni.Mini_release();
            return;
        }
        jni.Mini_wait_timeout_set(3000);

        step("find the PSAM cards: each slot powered up and down in turn");
        byte mask = jni.Mini_psam_Detect();
        report("Mini_psam_Detect()", mask > 0 ? 1 : -1, "presence mask " + mask);
        step("select slot 1");
        report("Mini_psam_slotidx_sel(1)", jni.Mini_psam_slotidx_sel(SLOT), "slot 1 selected");

        step("GET CHALLENGE: power-up, the APDU, power-down");
        byte[] response = new byte[512];
        char[] length = new char[1];
        int r = jni.Mini_psam_apdu(HEX.parseHex("0084000008"), (char) 5, SLOT, response, length);
        report("Mini_psam_apdu(00 84 00 00 08)", r, "response " + HEX.formatHex(response, 0, length[0]));

        step("the card's information, straight from the card");
        information();

        step("the power-on password");
        byte[] detail = new byte[1];
        r = jni.Mini_psam_poweron_password_vef(ascii("123456"), (byte) 6, detail, SLOT, ACCESS_BLOCK);
        report("Mini_psam_poweron_password_vef(\"******\", 6)", r, r == 1 ? "verified" : "refused, tries left " + detail[0]);

        step("the information again: from the cache, after a power-up shows the same card");
        information();

        step("the card's ID");
        byte[] id = new byte[17], extra = new byte[8];
        r = jni.Mini_psam_id_get(SLOT, ACCESS_BLOCK, id, extra);
        report("Mini_psam_id_get(1)", r, "ID " + text(id) + ", extra " + HEX.formatHex(extra));

        step("one DES block with the card's key");
        byte[] result = new byte[8];
        r = jni.Mini_psam_des_encrypt(HEX.parseHex("0123456789ABCDEF"), (byte) 8, SLOT, ACCESS_BLOCK, (byte) 0, result);
        report("Mini_psam_des_encrypt(8 bytes, mode 0)", r, r == 1 ? "8 result bytes" : "refused");

        step("the SIM's ICCID");
        byte[] iccid = new byte[20], count = new byte[1];
        r = jni.Mini_sim_iccid_get(iccid, count);
        report("Mini_sim_iccid_get()", r, "ICCID " + HEX.formatHex(iccid, 0, count[0]));

        step("a SIM item written and read back");
        report("Mini_sim_info_write(area 1, index 2, AA BB CC)",
                jni.Mini_sim_info_write((byte) 1, (byte) 2, (byte) 3, HEX.parseHex("AABBCC"), (byte) 0), "stored");
        byte[] item = new byte[16];
        r = jni.Mini_sim_info_read((byte) 1, (byte) 2, count, item, (byte) 0);
        report("Mini_sim_info_read(area 1, index 2)", r, "item " + HEX.formatHex(item, 0, count[0]));

        step("close the link");
        report("Mini_release()", jni.Mini_release(), "port closed, threads stopped");
    }

    private void information() {
        Psam_information_cls info = new Psam_information_cls();
        int r = jni.Mini_psam_information_get(info, SLOT, ACCESS_BLOCK, ACCESS_BLOCK);
        report("Mini_psam_information_get(info, 1)", r, r != 1 ? "no information"
                : "APN " + text(info.apn) + ", SMSC " + text(info.SMSC) + ", service " + text(info.service_name));
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    private static String text(byte[] b) {
        int n = 0;
        while (n < b.length && b[n] != 0) ++n;
        return "\"" + new String(b, 0, n, StandardCharsets.US_ASCII) + "\"";
    }

    private static void step(String what) throws InterruptedException {
        Thread.sleep(50);  // lets the previous call's transcript come out first
        System.out.println("\n== " + what);
    }

    private int report(String call, int result, String meaning) {
        if (result != 1) ++failures;
        System.out.println("   " + call + " = " + result + "  (" + meaning + ")");
        return result;
    }
}
