package com.example.checkout;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.awt.image.Raster;
import java.io.File;
import java.nio.charset.StandardCharsets;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quon.talvo.JniCall;
import quon.talvo.sim.Control;

/** Receipts on the simulated printer: what went over the wire, the paper that came out, and failures. */
class ReceiptTest {
    private final JniCall terminal = new JniCall();
    private Control sim;

    private interface Setup {
        void run() throws Exception;
    }

    private static Receipt sale() {
        return new Receipt("TALVO CHECKOUT").add("Coffee", 240).add("Croissant", 190).add("Orange juice 0.5 l", 315);
    }

    @BeforeEach
    void open() throws Exception {
        sim = Control.connect();
        resetPrinter();
        assertEquals(1, terminal.Mini_Init());
        terminal.Mini_wait_timeout_set(1000);
        sim.clearJournal();
    }

    @AfterEach
    void close() throws Exception {
        resetPrinter();
        terminal.Mini_release();
        terminal.Mini_wait_timeout_set(JniCall.REPLY_WAIT_DEFAULT_MS);
        sim.close();
    }

    // Device values outlive a test in the run's terminal.
    private void resetPrinter() throws Exception {
        sim.clearFaults();
        for (String reset : new String[] {"printer paper in", "printer condition 00", "printer silent off"}) sim.ok(reset);
    }

    /** The text of every print data block sent since the journal was cleared. */
    private String printed() throws Exception {
        StringBuilder s = new StringBuilder();
        for (Control.Request r : sim.journal()) {
            if (r.type == 0x06 && r.cmd == 0x0B) s.append(new String(r.payload, StandardCharsets.ISO_8859_1));
        }
        return s.toString();
    }

    @Test
    void aSaleComesOutAsItsReceipt() throws Exception {
        Receipt receipt = sale();
        assertEquals("printed", receipt.print(terminal).toString());
        assertEquals("TOTAL                       7.45", receipt.lines().get(receipt.lines().size() - 1));
        String sent = printed();
        int at = 0;
        for (String line : receipt.lines()) {
            at = sent.indexOf(line, at);
            assertTrue(at >= 0, "not sent in order: " + line);
        }
        String cut = sim.ok("printer cut");
        BufferedImage sheet = ImageIO.read(new File(cut.substring("ok ".length())));
        assertTrue(sheet.getHeight() >= 24 * receipt.lines().size(), "24 dot lines a text line");
        Raster r = sheet.getRaster();
        int ink = 255;
        for (int y = 0; y < sheet.getHeight(); ++y) {
            for (int x = 0; x < sheet.getWidth(); ++x) ink = Math.min(ink, r.getSample(x, y, 0));
        }
        assertEquals(56, ink, "the default density's ink");
    }

    @Test
    void aFailedPrintSaysWhyInWords() throws Exception {
        Object[][] cases = {
            {"no paper", (Setup) () -> sim.ok("printer paper out"), "paper out"},
            {"paper ends after the first line", (Setup) () -> sim.ok("printer paper 30"), "paper out"},
            {"cover open", (Setup) () -> sim.ok("printer condition 04"), "failed: cover open"},
            {"silent printer", (Setup) () -> sim.ok("printer silent on"), "failed: no answer from the printer"},
            {"link closed", (Setup) terminal::Mini_release, "failed: terminal not connected"},
        };
        for (Object[] c : cases) {
            resetPrinter();
            assertEquals(1, terminal.Mini_Init(), (String) c[0]);
            ((Setup) c[1]).run();
            assertEquals(c[2], sale().print(terminal).toString(), (String) c[0]);
        }
    }

    @Test
    void aReceiptPrintsAloneAndARefusedOneLeavesNothingQueued() throws Exception {
        terminal.Mini_printer_font_print((byte) 1, "left over".getBytes(StandardCharsets.ISO_8859_1));
        assertEquals("printed", sale().print(terminal).toString());
        assertFalse(printed().contains("left over"), "another job's line was on the receipt");
        sim.clearJournal();
        Receipt longOne = new Receipt("TALVO CHECKOUT");
        for (int i = 0; i < 200; ++i) longOne.add("Gift card " + i, 1000);
        assertEquals("failed: receipt too long for the printer", longOne.print(terminal).toString());
        assertEquals(1, terminal.Mini_printer_start());
        assertEquals("", printed(), "a part of the refused receipt was sent or left queued");
    }
}
