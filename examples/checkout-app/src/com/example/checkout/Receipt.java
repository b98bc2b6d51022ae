package com.example.checkout;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import quon.talvo.JniCall;

/**
 * A sale's receipt: the shop's name, one line an item with its price, and the total, printed on
 * the terminal's printer. The lines are queued first and printed as one job; when the job fails,
 * the printer's status says why, so that the cashier reads "paper out" rather than −1.
 */
public final class Receipt {
    /** Characters on one line of the printer's paper. */
    public static final int WIDTH = 32;

    /** How a print ended. */
    public enum Outcome {
        /** The receipt came out whole. */
        PRINTED,
        /** The printer has no paper: load a roll and print again. */
        PAPER_OUT,
        /** Anything else; the result's reason says what. */
        FAILED
    }

    /** A print's outcome, with the reason of a failure in the cashier's words. */
    public static final class Result {
        /** How the print ended. */
        public final Outcome outcome;
        /** Why it failed; empty unless the outcome is {@link Outcome#FAILED}. */
        public final String reason;

        Result(Outcome outcome, String reason) {
            this.outcome = outcome;
            this.reason = reason;
        }

        /** @return "printed", "paper out" or "failed: " and the reason */
        @Override
        public String toString() {
            switch (outcome) {
                case PRINTED: return "printed";
                case PAPER_OUT: return "paper out";
                default: return "failed: " + reason;
            }
        }
    }

    private static final Result PRINTED = new Result(Outcome.PRINTED, "");
    private static final Result PAPER_OUT = new Result(Outcome.PAPER_OUT, "");
    private static final int FEEDS = 3;  // lines fed after the total, so the tear bar clears it

    private final List<String> lines = new ArrayList<>();
    private long totalCents;

    /** @param shop the name printed at the head of the receipt */
    public Receipt(String shop) {
        String name = shop.length() > WIDTH ? shop.substring(0, WIDTH) : shop;
        lines.add(" ".repeat((WIDTH - name.length()) / 2) + name);
        lines.add("-".repeat(WIDTH));
    }

    /**
     * Adds an item's line.
     *
     * @param item the item's name, cut to fit beside its price
     * @param cents its price in cents
     * @return this receipt
     */
    public Receipt add(String item, long cents) {
        lines.add(fit(item, money(cents)));
        totalCents += cents;
        return this;
    }

    /** @return the text lines as they will be printed, the total last */
    public List<String> lines() {
        List<String> all = new ArrayList<>(lines);
        all.add("-".repeat(WIDTH));
        all.add(fit("TOTAL", money(totalCents)));
        return Collections.unmodifiableList(all);
    }

    /**
     * Prints the receipt. The link must be open ({@link JniCall#Mini_Init()}); it stays open. Blocks
     * for the job, up to the reply wait per print block, and one status query after a failure.
     *
     * @param terminal the terminal's native interface
     * @return how the print ended
     */
    public Result print(JniCall terminal) {
        // Whatever another part of the app left queued would print on this customer's receipt.
        terminal.Mini_printer_stop();
        for (String line : lines()) {
            int queued = terminal.Mini_printer_font_print((byte) 1, line.getBytes(StandardCharsets.ISO_8859_1));
            if (queued != 0) {
                terminal.Mini_printer_stop();
                return failed(queued == 104 ? "receipt too long for the printer" : "line not accepted (" + queued + ")");
            }
        }
        for (int i = 0; i < FEEDS; ++i) terminal.Mini_printer_font_print((byte) 0, null);
        if (terminal.Mini_printer_start() == 1) return PRINTED;
        // The job's own code stays in the library; the printer's status now tells the cashier enough.
        int status = terminal.Mini_printer_status_get();
        switch (status) {
            case 98: return PAPER_OUT;
            case 0: return failed("interrupted, print again");
            case 99: return failed("print head too hot");
            case 100: return failed("cover open");
            case 101: return failed("printer refused the data");
            case 102: return failed("printer fault");
            case 111: return failed("printer reply not understood");
            case 246: return failed("no answer from the printer");
            case 247: return failed("terminal not connected");
            default: return failed("printer status " + status);
        }
    }

    private static Result failed(String reason) {
        return new Result(Outcome.FAILED, reason);
    }

    private static String fit(String left, String right) {
        int room = WIDTH - right.length() - 1;
        String name = left.length() > room ? left.substring(0, room) : left;
        return name + " ".repeat(WIDTH - name.length() - right.length()) + right;
    }

    private static String money(long cents) {
        long abs = Math.abs(cents);
        return String.format("%s%d.%02d", cents < 0 ? "-" : "", abs / 100, abs % 100);
    }
}
