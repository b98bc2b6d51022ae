package psam;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HexFormat;
import java.util.List;
import java.util.function.Supplier;
import org.junit.jupiter.api.Test;
import quon.talvo.JniCall;
import quon.talvo.Psam_information_cls;
import quon.talvo.sim.Control;
import support.OpenLinkTest;

/** The PSAM and SIM natives in a real JVM against the simulated terminal's cards. */
class PsamWrappersTest extends OpenLinkTest {
    private static final HexFormat HEX = HexFormat.of();

    /**
     * Every test meets fresh cards and the library's information cache in direct mode: the cache
     * outlives a test, and only a card change ends its cached mode (slot 2's card is not the
     * selected one).
     */
    @Override
    protected void prepare() throws Exception {
        sim.ok("psam insert 1");
        sim.ok("psam insert 2");
        sim.ok("sim insert");
        assertEquals(3, jni.Mini_psam_Detect());
        jni.Mini_psam_information_get(new Psam_information_cls(), (byte) 2, new byte[8], new byte[8]);
    }

    /** The requests sent since the journal was cleared, as "TTCC payload", once n have come. */
    private List<String> sent(int n) throws Exception {
        return sim.waitJournal(n, 3000).stream().map(Control.Request::toString).toList();
    }

    private void nothingSent(String what) throws Exception {
        assertEquals(List.of(), sim.journal().stream().map(Control.Request::toString).toList(), what);
    }

    private static byte[] bytes(String hex) {
        return HEX.parseHex(hex);
    }

    @Test
    void refusedInputsSendNothing() throws Exception {
        byte[] b8 = new byte[8], out = new byte[64], one = new byte[1];
        char[] len = new char[1];
        // What each refused call returns; none may send a frame or leave an exception.
        Object[][] cases = {
            {"apdu length over the array", (Supplier<Byte>) () -> jni.Mini_psam_apdu(new byte[4], (char) 5, (byte) 1, out, len), (byte) -1},
            {"apdu over 1024 bytes", (Supplier<Byte>) () -> jni.Mini_psam_apdu(new byte[2000], (char) 1025, (byte) 1, out, len), (byte) -1},
            {"apdu null response", (Supplier<Byte>) () -> jni.Mini_psam_apdu(new byte[5], (char) 5, (byte) 1, null, len), (byte) -1},
            {"pin of 5", (Supplier<Byte>) () -> jni.Mini_psam_poweron_password_vef(new byte[8], (byte) 5, one, (byte) 1, b8), (byte) -1},
            {"pin of 16", (Supplier<Byte>) () -> jni.Mini_psam_poweron_password_vef(new byte[20], (byte) 16, one, (byte) 1, b8), (byte) -1},
            {"pin array of 5", (Supplier<Byte>) () -> jni.Mini_psam_poweron_password_vef(new byte[5], (byte) 6, one, (byte) 1, b8), (byte) -1},
            {"pin null", (Supplier<Byte>) () -> jni.Mini_psam_poweron_password_vef(null, (byte) 6, one, (byte) 1, b8), (byte) -1},
            {"old pin of 5", (Supplier<Byte>) () -> jni.Mini_psam_poweron_password_modify(new byte[8], (byte) 5, new byte[8], (byte) 6, one, (byte) 1, b8), (byte) -1},
            {"new pin of 16", (Supplier<Byte>) () -> jni.Mini_psam_poweron_password_modify(new byte[8], (byte) 6, new byte[20], (byte) 16, one, (byte) 1, b8), (byte) -1},
            {"imsi of 14", (Supplier<Byte>) () -> jni.Mini_sim_imsi_write(new byte[14], new byte[15]), (byte) -2},
            {"second imsi of 14", (Supplier<Byte>) () -> jni.Mini_sim_imsi_write(new byte[15], new byte[14]), (byte) -2},
            {"imsi null", (Supplier<Byte>) () -> jni.Mini_sim_imsi_write(null, new byte[15]), (byte) -2},
            {"information null object", (Supplier<Byte>) () -> jni.Mini_psam_information_get(null, (byte) 1, b8, b8), (byte) -1},
            {"des null result", (Supplier<Byte>) () -> jni.Mini_psam_des_encrypt(new byte[8], (byte) 8, (byte) 1, b8, (byte) 0, null), (byte) -1},
            {"id null block", (Supplier<Byte>) () -> jni.Mini_psam_id_get((byte) 1, null, out, out), (byte) -1},
            {"iccid null count", (Supplier<Byte>) () -> jni.Mini_sim_iccid_get(out, null), (byte) -1},
            {"blank check null text", (Supplier<Byte>) () -> jni.Mini_sim_blank_check((byte) 0, one, null, one, out, one), (byte) -1},
            {"smsc null", (Supplier<Byte>) () -> (byte) jni.Mini_sim_smsc_write(null, (byte) 0), (byte) -1},
            {"item write null", (Supplier<Byte>) () -> (byte) jni.Mini_sim_info_write((byte) 1, (byte) 1, (byte) 3, null, (byte) 0), (byte) -1},
            {"item read null", (Supplier<Byte>) () -> (byte) jni.Mini_sim_info_read((byte) 1, (byte) 1, one, null, (byte) 0), (byte) -1},
        };
        for (Object[] c : cases) {
            @SuppressWarnings("unchecked")
            Supplier<Byte> call = (Supplier<Byte>) c[1];
            assertEquals((byte) c[2], call.get(), (String) c[0]);
            nothingSent((String) c[0]);
        }
    }

    @Test
    void apduResponsesAndTheirArrays() throws Exception {
        byte[] challenge = bytes("0084000008"), response = new byte[16];
        char[] len = new char[1];
        assertEquals(1, jni.Mini_psam_apdu(challenge, (char) 5, (byte) 2, response, len));
        assertEquals(10, len[0]);
        assertArrayEquals(bytes("9000"), Arrays.copyOfRange(response, 8, 10));
        assertEquals(List.of("0302 02ff", "0304 0205000084000008", "0303 02"), sent(3));

        byte[] big = new byte[1024];  // CLA 00 INS 00: the card knows no such instruction
        assertEquals(1, jni.Mini_psam_apdu(big, (char) 1024, (byte) 1, response, len));
        assertEquals(2, len[0]);
        assertArrayEquals(bytes("6d00"), Arrays.copyOf(response, 2));

        byte[] small = {0x55};
        assertEquals(-1, jni.Mini_psam_apdu(big, (char) 4, (byte) 1, small, len));
        assertEquals(0x55, small[0]);
        assertEquals(-1, jni.Mini_psam_apdu(big, (char) 4, (byte) 1, response, new char[0]));
        sim.ok("psam remove 1");
        assertEquals(-1, jni.Mini_psam_apdu(challenge, (char) 5, (byte) 1, response, len));
    }

    @Test
    void desUsesWholeBlocksOfTheShorterLength() throws Exception {
        sim.ok("psam key 1 133457799BBCDFF1133457799BBCDFF1");
        byte[] block = new byte[8];
        Object[][] cases = {{20, 32, 16}, {20, 12, 8}, {7, 32, 0}, {255, 255, 248}};
        for (Object[] c : cases) {
            sim.clearJournal();
            byte[] data = new byte[(int) c[1]], result = new byte[256];
            assertEquals(1, jni.Mini_psam_des_encrypt(data, (byte) (int) c[0], (byte) 1, block, (byte) 0, result),
                    Arrays.toString(c));
            byte[] payload = sim.waitJournal(1, 3000).get(0).payload;
            assertEquals((int) c[2], (payload[12] & 0xff) | (payload[13] & 0xff) << 8, Arrays.toString(c));
        }
        byte[] data = bytes("0123456789abcdef"), result = new byte[8];
        assertEquals(1, jni.Mini_psam_des_encrypt(data, (byte) 8, (byte) 1, block, (byte) 0, result));
        assertArrayEquals(bytes("85e813540f0ab405"), result);
        byte[] shortResult = new byte[7];
        assertEquals(-1, jni.Mini_psam_des_encrypt(data, (byte) 8, (byte) 1, block, (byte) 0, shortResult));
        assertArrayEquals(new byte[7], shortResult);
    }

    @Test
    void passwordsIdAndTheDetailByte() throws Exception {
        byte[] block = new byte[8], detail = {0x55};
        byte[] wrong = "1234".getBytes(StandardCharsets.US_ASCII);
        wrong = Arrays.copyOf(wrong, 6);  // "1234" and two zero bytes, sent as 8 with two more
        assertEquals(-1, jni.Mini_psam_poweron_password_vef(wrong, (byte) 8, detail, (byte) 1, block));
        assertEquals(2, detail[0]);
        byte[] payload = sim.waitJournal(1, 3000).get(0).payload;
        assertEquals(8, payload[11]);
        assertArrayEquals(bytes("3132333400000000"), Arrays.copyOfRange(payload, 12, 20));
        assertEquals(-1, jni.Mini_psam_poweron_password_vef(wrong, (byte) 8, new byte[0], (byte) 1, block));

        byte[] pin = "123456".getBytes(StandardCharsets.US_ASCII), fresh = "7654321".getBytes(StandardCharsets.US_ASCII);
        assertEquals(1, jni.Mini_psam_poweron_password_vef(pin, (byte) 6, detail, (byte) 1, block));
        assertEquals(1, jni.Mini_psam_poweron_password_modify(pin, (byte) 6, fresh, (byte) 7, detail, (byte) 1, block));
        detail[0] = 0x55;
        assertEquals(-1, jni.Mini_psam_poweron_password_modify(pin, (byte) 6, fresh, (byte) 7, detail, (byte) 1, block));
        assertEquals(2, detail[0]);

        sim.clearJournal();
        byte[] id = new byte[8], extra = new byte[8];
        assertEquals(-1, jni.Mini_psam_id_get((byte) 1, block, id, extra));
        assertEquals(1, sim.waitJournal(1, 3000).size());  // the exchange happened
        assertArrayEquals(new byte[8], id);
        id = new byte[9];
        extra = new byte[70];
        assertEquals(1, jni.Mini_psam_id_get((byte) 1, block, id, extra));
        assertEquals("PSAM00000", new String(id, StandardCharsets.US_ASCII));
        assertArrayEquals(bytes("0102030405060708"), Arrays.copyOf(extra, 8));
        assertArrayEquals(new byte[70 - 8], Arrays.copyOfRange(extra, 8, 70));
    }

    @Test
    void informationFieldByField() throws Exception {
        Psam_information_cls info = new Psam_information_cls();
        assertEquals(1, jni.Mini_psam_information_get(info, (byte) 1, bytes("a1a2a3"), bytes("b1b2b3")));
        assertEquals("0305 01100" + "0a1a2a30000000000b1b2b30000000000", sent(1).get(0));
        assertEquals(1, info.type);
        Object[][] texts = {
            {info.FSK_tel, 21, "4008201234"}, {info.apn, 31, "talvo.pos"}, {info.user, 31, "pos-user"},
            {info.password, 31, "pos-secret"}, {info.SMSC_bak, 21, "+8613800100501"}, {info.binding_no, 21, "BIND-000417"},
            {info.service_id, 16, ""}, {info.user_addr, 256, ""},
        };
        for (Object[] t : texts) {
            byte[] a = (byte[]) t[0];
            assertEquals((int) t[1], a.length, (String) t[2]);
            assertEquals(t[2], new String(a, StandardCharsets.US_ASCII).replace("\0", ""));
        }
        assertArrayEquals(new byte[] {10, 20, 0, 1}, info.master_ip);
        assertArrayEquals(new byte[] {10, 20, 0, 12}, info.upgrade_ipbak);
        assertEquals(5000, info.master_sendport);
        assertEquals(6001, info.upgrade_recvport_bak);
        int[][] zeros = {{info.psam_id.length, 17}, {info.date.length, 8}, {info.modify_date.length, 8},
            {info.modify_name.length, 10}, {info.modify_txt.length, 20}, {info.version.length, 2}};
        for (int[] z : zeros) assertEquals(z[1], z[0]);

        // A text that fills its area reaches Java without its last byte.
        byte[] image = new byte[232];
        Arrays.fill(image, 1, 22, (byte) 'T');
        sim.ok("psam info 1 " + HEX.formatHex(image));
        assertEquals(1, jni.Mini_psam_information_get(info, (byte) 1, new byte[8], new byte[8]));
        assertEquals(20, new String(info.FSK_tel, StandardCharsets.US_ASCII).indexOf('\0'));

        // Cached mode: the holder's half arrives; a changed card leaves the object alone.
        assertEquals(1, jni.Mini_psam_poweron_password_vef("123456".getBytes(StandardCharsets.US_ASCII), (byte) 6,
                new byte[1], (byte) 1, new byte[8]));
        Psam_information_cls cached = new Psam_information_cls();
        assertEquals(1, jni.Mini_psam_information_get(cached, (byte) 1, new byte[8], new byte[8]));
        assertEquals("Talvo Payments", new String(cached.service_name, StandardCharsets.US_ASCII).replace("\0", ""));
        sim.ok("psam swap 1 3b00");
        Psam_information_cls untouched = new Psam_information_cls();
        assertEquals(-1, jni.Mini_psam_information_get(untouched, (byte) 1, new byte[8], new byte[8]));
        assertEquals(null, untouched.apn);
    }

    @Test
    void simCallsAndTheirArrays() throws Exception {
        byte[] iccid = new byte[12], count = new byte[1];
        assertEquals(1, jni.Mini_sim_iccid_get(iccid, count));
        assertEquals(10, count[0]);
        assertArrayEquals(bytes("98680021436587092143" + "0000"), iccid);
        assertEquals(1, jni.Mini_sim_iccid_get(new byte[3], new byte[0]));  // an empty count array: nothing, still 1

        byte[] flag = new byte[1], t1 = new byte[3], l1 = new byte[1], t2 = new byte[80], l2 = new byte[1];
        assertEquals(1, jni.Mini_sim_blank_check((byte) 0x5a, flag, t1, l1, t2, l2));
        assertEquals(1, flag[0]);
        assertEquals("BLA", new String(t1, StandardCharsets.US_ASCII));
        assertEquals(5, l1[0]);
        assertEquals("V2.1", new String(t2, 0, 4, StandardCharsets.US_ASCII));
        assertEquals(4, l2[0]);

        sim.clearJournal();
        byte[] imsi = "460001234567890".getBytes(StandardCharsets.US_ASCII);
        assertEquals(1, jni.Mini_sim_imsi_write(imsi, Arrays.copyOf(imsi, 20)));
        assertEquals("030b 0010" + HEX.formatHex(imsi) + "0010" + HEX.formatHex(imsi) + "00", sent(1).get(0));
        Object[][] smsc = {{"+8613800100500123456", "+8613800100500"}, {"+8613", "+8613"}};
        for (Object[] c : smsc) {
            sim.clearJournal();
            byte[] text = ((String) c[0]).getBytes(StandardCharsets.US_ASCII);
            assertEquals(1, jni.Mini_sim_smsc_write(text, (byte) 1));
            byte[] want = ((String) c[1]).getBytes(StandardCharsets.US_ASCII);
            assertEquals("030c 01" + String.format("%02x00", want.length) + HEX.formatHex(want), sent(1).get(0));
        }

        assertEquals(1, jni.Mini_sim_info_write((byte) 4, (byte) 5, (byte) 5, bytes("aabbcc"), (byte) 1));
        byte[] data = new byte[3], n = new byte[1];
        assertEquals(1, jni.Mini_sim_info_read((byte) 4, (byte) 5, n, data, (byte) 0));
        assertEquals(5, n[0]);
        assertArrayEquals(bytes("aabbcc"), data);  // the item was padded to 5 bytes with zeros
        assertEquals(-1, jni.Mini_sim_info_read((byte) 9, (byte) 9, n, data, (byte) 0));
        assertEquals(-1, jni.Mini_psam_slotidx_sel((byte) 3));
    }

    /** An array of n bytes that begins with head; the rest is fill. */
    private static byte[] array(int n, byte[] head, int fill) {
        byte[] a = new byte[n];
        Arrays.fill(a, (byte) fill);
        System.arraycopy(head, 0, a, 0, head.length);
        return a;
    }

    /**
     * Arrays of 256 bytes and more: every input is taken whole (within what the call sends), so
     * no length wraps round to a short or empty one.
     */
    @Test
    void longArraysAreTakenWhole() throws Exception {
        byte[] zero8 = new byte[8], one = new byte[1];
        byte[] imsi = "460001234567890".getBytes(StandardCharsets.US_ASCII);
        byte[] smsc = "+8613800100500".getBytes(StandardCharsets.US_ASCII);
        // What each call returns and the request it sends (the APDU's is the second of three).
        Object[][] cases = {
            {"blocks of 256 (direct mode: before the pin)", (Supplier<Integer>) () -> (int) jni.Mini_psam_information_get(new Psam_information_cls(),
                (byte) 1, array(256, bytes("a1a2a3a4a5a6a7a8"), 0x99), array(256, bytes("b1b2b3b4b5b6b7b8"), 0x99)),
                "0305 011000a1a2a3a4a5a6a7a8b1b2b3b4b5b6b7b8"},
            {"smsc of 256", (Supplier<Integer>) () -> jni.Mini_sim_smsc_write(array(256, smsc, '9'), (byte) 0),
                "030c 000e00" + HEX.formatHex(smsc)},
            {"item of 256", (Supplier<Integer>) () -> jni.Mini_sim_info_write((byte) 4, (byte) 5, (byte) 3,
                array(256, bytes("aabbcc"), 0x77), (byte) 1), "030d 010600040503aabbcc"},
            {"pin of 256", (Supplier<Integer>) () -> (int) jni.Mini_psam_poweron_password_vef(
                array(256, "123456".getBytes(StandardCharsets.US_ASCII), '9'), (byte) 6, one, (byte) 1, zero8),
                "0309 010f00" + "00".repeat(8) + "06313233343536"},
            {"imsi of 256", (Supplier<Integer>) () -> (int) jni.Mini_sim_imsi_write(array(256, imsi, '9'),
                array(300, imsi, '9')), "030b 0010" + HEX.formatHex(imsi) + "0010" + HEX.formatHex(imsi) + "00"},
            {"des data of 256", (Supplier<Integer>) () -> (int) jni.Mini_psam_des_encrypt(new byte[256], (byte) 16,
                (byte) 1, zero8, (byte) 0, new byte[16]), "0306 011b00" + "00".repeat(9) + "1000" + "00".repeat(16)},
            {"apdu of 65536", (Supplier<Integer>) () -> (int) jni.Mini_psam_apdu(array(65536, bytes("0084000008"), 0),
                (char) 5, (byte) 1, new byte[65537], new char[65536]), "0304 0105000084000008"},
        };
        for (Object[] c : cases) {
            sim.clearJournal();
            @SuppressWarnings("unchecked")
            Supplier<Integer> call = (Supplier<Integer>) c[1];
            assertEquals(1, call.get(), (String) c[0]);
            List<String> requests = sent(1);
            if (requests.get(0).startsWith("0302")) requests = sent(3).subList(1, 2);
            assertEquals(c[2], requests.get(0), (String) c[0]);
        }

        // Outputs: as much as the native buffer holds, the rest of the array as it was.
        byte[] iccid = array(300, new byte[0], 0x55), count = new byte[1];
        assertEquals(1, jni.Mini_sim_iccid_get(iccid, count));
        assertEquals(10, count[0]);
        assertArrayEquals(bytes("98680021436587092143"), Arrays.copyOf(iccid, 10));
        assertArrayEquals(new byte[246], Arrays.copyOfRange(iccid, 10, 256));
        assertArrayEquals(array(44, new byte[0], 0x55), Arrays.copyOfRange(iccid, 256, 300));
        byte[] t1 = array(256, new byte[0], 0x55), t2 = new byte[256];
        assertEquals(1, jni.Mini_sim_blank_check((byte) 0x5a, one, t1, one, t2, one));
        assertEquals("BLANK", new String(t1, 0, 5, StandardCharsets.US_ASCII));
        assertArrayEquals(new byte[64 - 5], Arrays.copyOfRange(t1, 5, 64));
        assertEquals(0x55, t1[64]);
        byte[] id = new byte[256], extra = new byte[256];
        assertEquals(1, jni.Mini_psam_id_get((byte) 1, zero8, id, extra));
        assertEquals("PSAM0000000000041", new String(id, 0, 17, StandardCharsets.US_ASCII));
        assertArrayEquals(bytes("0102030405060708"), Arrays.copyOf(extra, 8));
    }

    /** Runs a probe's main in a JVM of its own, with the given classes first on its class path. */
    private static String ownJvm(String main, String... firstClasses) throws Exception {
        String here = new File(PsamWrappersTest.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
        String api = new File(JniCall.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
        List<String> path = new java.util.ArrayList<>(List.of(firstClasses));
        path.addAll(List.of(here, api));
        String java = ProcessHandle.current().info().command().orElse("java");
        Process p = new ProcessBuilder(java, "-Xcheck:jni", "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", String.join(File.pathSeparator, path), main).redirectErrorStream(true).start();
        String text = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), text);
        assertFalse(text.contains("WARNING") || text.contains("FATAL ERROR in native method"), text);
        return text;
    }

    @Test
    void aClassWithoutOneOfTheFieldsGetsTheError() throws Exception {
        jni.Mini_release();
        String text = ownJvm("psam.InfoProbe", System.getProperty("psam.incompleteClasses"));
        assertTrue(text.contains("threw NoSuchFieldError") && text.contains("version"), text);
        assertTrue(text.contains(", type 1, apn 31"), text);  // the fields before it were set
    }

    @Test
    void failuresLogTheirLines() throws Exception {
        jni.Mini_release();
        String text = ownJvm("psam.LogProbe");
        String[] lines = {
            "DEBUG: Apdu Buffer length error", "DEBUG: Psam Apdu Ack Buffer length Error",
            "DEBUG: Psam Apdu Ack Length Buffer length Error", "DEBUG: pin length error", "DEBUG: new pin length error",
            "DEBUG: PSAM ID length < 9", "DEBUG: SIM ISMI Length Error", "DEBUG: data out length error",
            "DEBUG: Get Psam Apdu Fail:106", "DEBUG: Get Psam infor fail", "DEBUG: psam des encrypt fail",
            "DEBUG: Get PSAM ID fail:7", "DEBUG: Get ICCID Fail", "DEBUG: SIM Blank Check Fail",
            "DEBUG: Mini_sim_info_write res = 7", "Mini_psam_pwrup begin...", "Mini_psam_pwrdown ok...",
        };
        for (String l : lines) assertTrue(text.contains(l), l + " in\n" + text);
    }

    @Test
    void noSecretReachesTheLogFile() throws Exception {
        jni.Mini_psam_information_get(new Psam_information_cls(), (byte) 1, new byte[8], new byte[8]);
        byte[] block = new byte[8], detail = new byte[1];
        assertEquals(1, jni.Mini_psam_poweron_password_vef("123456".getBytes(StandardCharsets.US_ASCII), (byte) 6,
                detail, (byte) 1, block));
        assertEquals(-1, jni.Mini_psam_poweron_password_modify("999999".getBytes(StandardCharsets.US_ASCII), (byte) 6,
                "888888".getBytes(StandardCharsets.US_ASCII), (byte) 6, detail, (byte) 1, block));
        byte[] data = bytes("c0c1c206c4c5c6c7"), result = new byte[8];
        assertEquals(1, jni.Mini_psam_des_encrypt(data, (byte) 8, (byte) 1, block, (byte) 0, result));
        jni.Mini_release();
        String log = Files.readString(Path.of("/mnt/sdcard/mylog.txt"), StandardCharsets.ISO_8859_1);
        assertTrue(log.contains("psam packet arrive"), log);
        for (String secret : new String[] {"123456", "999999", "888888", "pos-secret", "pos-user"}) {
            StringBuilder dump = new StringBuilder();
            for (byte b : secret.getBytes(StandardCharsets.US_ASCII)) dump.append(String.format(" %02x", b));
            assertFalse(log.contains(dump.toString()), secret);
            assertFalse(log.contains(secret), secret);
        }
        assertFalse(log.contains(" c0 c1 c2"), log);
        assertFalse(log.contains("c2c1"), log);
        assertFalse(log.contains(String.format(" %02x %02x %02x", result[0], result[1], result[2])), log);
    }
}
