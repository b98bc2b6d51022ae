package quon.talvo.demo;

import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.List;
import javax.imageio.ImageIO;
import quon.talvo.JniCall;
import quon.talvo.sim.Control;

/**
 * A sale's receipt, as a terminal application prints it: queue a logo, a header, the items and
 * the total, then start the job. Shows what went over the wire, the job's time, and the paper
 * that the simulated printer rendered.
 */
public final class Receipt {
    private static final String[][] ITEMS = {
        {"Bread, rye", "1", "2.40"}, {"Milk 1 l", "2", "0.95"}, {"Butter 250 g", "1", "2.15"},
        {"Eggs, 10", "1", "3.20"}, {"Apples 1 kg", "1", "2.60"}, {"Coffee beans", "1", "7.90"},
        {"Tea, green", "2", "1.85"}, {"Rice 1 kg", "1", "1.70"}, {"Olive oil", "1", "6.40"},
        {"Tomatoes", "3", "0.60"}, {"Cheese 200 g", "1", "3.30"}, {"Chocolate", "2", "1.25"},
    };
    private static final int WIDTH = 384, LOGO_HEIGHT = 160;

    private final JniCall jni = new JniCall();

    public static void main(String[] args) throws Exception {
        System.exit(new Receipt().run() ? 0 : 1);
    }

    private boolean run() throws Exception {
        try (Control sim = Control.connect()) {
            System.out.println("\n== a receipt");
            jni.Mini_log_switch((byte) 0);
            if (jni.Mini_Init() != 1) {
                System.out.println("   Mini_Init failed");
                return false;
            }
            jni.Mini_wait_timeout_set(3000);
            sim.clearJournal();

            long total = 0;
            int lines = 0;
            check(jni.Mini_printer_bmp_print((short) WIDTH, (short) LOGO_HEIGHT, logo(), (byte) 1, (byte) 8), 0, "logo");
            check(jni.Mini_printer_parameter_set(new byte[] {0, 0, 0, 5, 0, 0, 0}), 1, "bold, 2 dots apart");
            lines += text("          TALVO MARKET");
            check(jni.Mini_printer_parameter_set(new byte[7]), 1, "plain");
            lines += text("      12 Harbour Road, Quay");
            lines += text("2026-12-21 00:00      till 3");
            lines += text("--------------------------------");
            for (String[] item : ITEMS) {
                int count = Integer.parseInt(item[1]);
                long cents = Math.round(Double.parseDouble(item[2]) * 100) * count;
                total += cents;
                lines += text(String.format("%-16s%2d x%5s%7s", item[0], count, item[2], money(cents)));
            }
            lines += text("--------------------------------");
            check(jni.Mini_printer_parameter_set(new byte[] {0, 0, 0, 1, 0, 0, 0}), 1, "bold");
            lines += text(String.format("TOTAL%27s", money(total)));
            check(jni.Mini_printer_parameter_set(new byte[7]), 1, "plain");
            check(jni.Mini_printer_font_print((byte) 0, null), 0, "line feed");
            lines += text("      Thank you, come again");
            check(jni.Mini_printer_font_print((byte) 0, null), 0, "line feed");
            check(jni.Mini_printer_font_print((byte) 0, null), 0, "line feed");
            System.out.println("   queued: a " + WIDTH + " x " + LOGO_HEIGHT + " logo, " + lines
                               + " text lines, 3 line feeds; nothing sent yet: " + sim.journal().size() + " frames");

            long start = System.nanoTime();
            int r = jni.Mini_printer_start();
            long took = (System.nanoTime() - start) / 1_000_000;
            List<Control.Request> sent = sim.journal();
            long blocks = sent.stream().filter(q -> q.type == 6 && q.cmd == 0x0B).count();
            long chunks = sent.stream().filter(q -> q.type == 6 && q.cmd == 0x08).count();
            System.out.println("   Mini_printer_start() = " + r + "  in " + took + " ms: " + blocks + " print data block"
                               + (blocks == 1 ? "" : "s") + " and " + chunks + " bitmap chunk" + (chunks == 1 ? "" : "s")
                               + " over the wire");
            jni.Mini_release();

            String reply = sim.call("printer cut");
            if (r != 1 || !reply.startsWith("ok ")) {
                System.out.println("   no paper came out: " + reply);
                return false;
            }
            String path = reply.substring(3);
            System.out.println("   the paper: " + path);
            preview(path);
            return true;
        }
    }

    private int text(String line) {
        check(jni.Mini_printer_font_print((byte) 1, line.getBytes(StandardCharsets.ISO_8859_1)), 0, line);
        return 1;
    }

    private static void check(int result, int want, String what) {
        if (result != want) throw new IllegalStateException(what + ": " + result);
    }

    private static String money(long cents) {
        return String.format("%d.%02d", cents / 100, cents % 100);
    }

    // Rings around a dot, on a band of stripes: one bit a dot, most significant bit leftmost.
    private static byte[] logo() {
        byte[] b = new byte[WIDTH * LOGO_HEIGHT / 8];
        for (int y = 0; y < LOGO_HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                double d = Math.hypot(x - WIDTH / 2.0, y - LOGO_HEIGHT / 2.0);
                boolean ring = d < 70 && ((int) d / 10) % 2 == 0;
                boolean band = d >= 76 && y > 50 && y < 110 && ((x + y) / 6) % 2 == 0;
                if (ring || band) b[(y * WIDTH + x) / 8] |= (byte) (0x80 >> (x % 8));
            }
        }
        return b;
    }

    // The sheet in characters: each one stands for 4 x 8 dots, darker the more of them are black.
    private static void preview(String path) throws IOException {
        BufferedImage img = ImageIO.read(new File(path));
        String shades = " .:-=+*#%@";
        for (int row = 0; row < img.getHeight(); row += 8) {
            StringBuilder s = new StringBuilder("   |");
            for (int col = 0; col < img.getWidth(); col += 4) {
                int ink = 0, n = 0;
                for (int y = row; y < Math.min(row + 8, img.getHeight()); ++y) {
                    for (int x = col; x < col + 4; ++x, ++n) ink += 255 - (img.getRGB(x, y) & 0xff);
                }
                s.append(shades.charAt(Math.min(shades.length() - 1, ink * shades.length() / (n * 256))));
            }
            System.out.println(s.append('|'));
        }
    }
}
