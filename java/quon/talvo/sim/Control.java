package quon.talvo.sim;

import java.io.Closeable;
import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.Channels;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;

/**
 * Client of the simulated terminal's control socket, for tests and demos that run inside
 * {@code talvo-sim run}: one command line, one reply. {@code talvo-sim --help} and the control
 * command {@code help} list the commands (faults, firmware values, cards, paper, PS2 lines, the
 * journal). The library under test never reads this socket.
 *
 * <pre>{@code
 * try (Control sim = Control.connect()) {
 *     sim.fault("0004 count=1 silent");      // the next battery query gets no reply
 *     ...
 *     List<Control.Request> sent = sim.journal();
 * }
 * }</pre>
 */
public final class Control implements Closeable {
    /** One request as the firmware received it, from the journal. */
    public static final class Request {
        /** The frame's type byte, 0 to 255. */
        public final int type;
        /** The frame's command byte, 0 to 255. */
        public final int cmd;
        /** Whether the frame's CRC was right. */
        public final boolean crcOk;
        /** The payload; for a damaged request only its first 64 bytes. */
        public final byte[] payload;

        Request(int type, int cmd, boolean crcOk, byte[] payload) {
            this.type = type;
            this.cmd = cmd;
            this.crcOk = crcOk;
            this.payload = payload;
        }

        /** Type and command as four hex digits, the payload in hex: "0202 02017f64". */
        @Override
        public String toString() {
            return String.format("%02x%02x %s", type, cmd, HexFormat.of().formatHex(payload));
        }
    }

    private final SocketChannel channel;
    private final BufferedReader in;

    private Control(SocketChannel channel) {
        this.channel = channel;
        this.in = new BufferedReader(new InputStreamReader(Channels.newInputStream(channel), StandardCharsets.US_ASCII));
    }

    /**
     * Connects to the socket that {@code talvo-sim run} names in TALVO_SIM_CONTROL.
     *
     * @return the connected client; close it when done
     * @throws IOException when not inside {@code talvo-sim run} or the socket does not answer
     */
    public static Control connect() throws IOException {
        String path = System.getenv("TALVO_SIM_CONTROL");
        if (path == null || path.isEmpty()) throw new IOException("TALVO_SIM_CONTROL is not set: not inside talvo-sim run?");
        SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX);
        ch.connect(UnixDomainSocketAddress.of(path));
        return new Control(ch);
    }

    /**
     * Sends one command line and returns the reply.
     *
     * @param line the command, without a line break
     * @return the reply's one line ("ok ..." or "err ..."), or the lines of a multi-line reply
     *     joined with line breaks, without the closing "."
     * @throws IOException when the socket fails
     */
    public synchronized String call(String line) throws IOException {
        if (line.indexOf('\n') >= 0) throw new IllegalArgumentException("line break in a command");
        ByteBuffer out = ByteBuffer.wrap((line + "\n").getBytes(StandardCharsets.US_ASCII));
        while (out.hasRemaining()) channel.write(out);
        String first = readLine();
        if (isWord(first, "ok") || isWord(first, "err")) return first;
        StringBuilder all = new StringBuilder();
        for (String l = first; !l.equals("."); l = readLine()) {
            if (all.length() > 0) all.append('\n');
            all.append(l);
        }
        return all.toString();
    }

    /**
     * Sends one command line that must succeed.
     *
     * @param line the command, without a line break
     * @return the reply line, beginning with "ok"
     * @throws IOException when the terminal refuses the command (the message holds its reason) or
     *     the socket fails
     */
    public String ok(String line) throws IOException {
        String reply = call(line);
        if (!isWord(reply, "ok")) throw new IOException(line + ": " + reply);
        return reply;
    }

    /**
     * Sets a fault: {@code fault("0001 count=1 silent")} sends "fault 0001 count=1 silent".
     *
     * @param rule the command selector (four hex digits, or * for any), options and the fault
     * @throws IOException when the terminal refuses the rule or the socket fails
     */
    public void fault(String rule) throws IOException {
        ok("fault " + rule);
    }

    /**
     * Removes every fault.
     *
     * @throws IOException when the socket fails
     */
    public void clearFaults() throws IOException {
        ok("faults-clear");
    }

    /**
     * Forgets the requests journalled so far.
     *
     * @throws IOException when the socket fails
     */
    public void clearJournal() throws IOException {
        ok("journal-clear");
    }

    /**
     * Waits until the journal holds n requests, or timeoutMs has passed, and returns it. The
     * terminal answers the wait itself, so nothing polls.
     *
     * @param n the number of requests to wait for
     * @param timeoutMs the longest wait in milliseconds
     * @return the journal as it is then, oldest request first
     * @throws IOException when the socket fails
     */
    public List<Request> waitJournal(int n, int timeoutMs) throws IOException {
        call("wait-journal " + n + " " + timeoutMs);
        return journal();
    }

    /**
     * The requests the library sent since the start or the last {@link #clearJournal()}, oldest
     * first (the newest 4096 are kept).
     *
     * @return the journal
     * @throws IOException when the terminal refuses or the socket fails
     */
    public List<Request> journal() throws IOException {
        List<Request> out = new ArrayList<>();
        String text = call("journal");
        if (isWord(text, "err")) throw new IOException("journal: " + text);
        for (String l : text.split("\n")) {
            Request r = parse(l);
            if (r != null) out.add(r);
        }
        return out;
    }

    // "TT CC crc=ok|bad len=ok|bad t=<ms> payload=<hex>"
    static Request parse(String line) {
        String[] f = line.trim().split(" ");
        if (f.length < 6 || !f[2].startsWith("crc=") || !f[5].startsWith("payload=")) return null;
        try {
            return new Request(Integer.parseInt(f[0], 16), Integer.parseInt(f[1], 16), f[2].equals("crc=ok"),
                    HexFormat.of().parseHex(f[5].substring("payload=".length())));
        } catch (IllegalArgumentException e) {
            return null;
        }
    }

    private String readLine() throws IOException {
        String l = in.readLine();
        if (l == null) throw new IOException("control socket closed");
        return l;
    }

    private static boolean isWord(String s, String w) {
        return s.startsWith(w) && (s.length() == w.length() || s.charAt(w.length()) == ' ');
    }

    @Override
    public void close() throws IOException {
        channel.close();
    }
}
