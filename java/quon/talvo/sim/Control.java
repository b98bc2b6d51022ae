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

/** Client of the simulated terminal's control socket: one command line, one reply. */
public final class Control implements Closeable {
    /** One request as the firmware received it. */
    public static final class Request {
        public final int type;
        public final int cmd;
        public final boolean crcOk;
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

    /** Connects to the socket named by TALVO_SIM_CONTROL. */
    public static Control connect() throws IOException {
        String path = System.getenv("TALVO_SIM_CONTROL");
        if (path == null || path.isEmpty()) throw new IOException("TALVO_SIM_CONTROL is not set: not inside talvo-sim run?");
        SocketChannel ch = SocketChannel.open(StandardProtocolFamily.UNIX);
        ch.connect(UnixDomainSocketAddress.of(path));
        return new Control(ch);
    }

    /** The reply: its one line, or the lines of a multi-line reply without the closing ".". */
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

    /** Sends the command and fails unless the terminal answers "ok". */
    public String ok(String line) throws IOException {
        String reply = call(line);
        if (!isWord(reply, "ok")) throw new IOException(line + ": " + reply);
        return reply;
    }

    public void fault(String rule) throws IOException {
        ok("fault " + rule);
    }

    public void clearFaults() throws IOException {
        ok("faults-clear");
    }

    public void clearJournal() throws IOException {
        ok("journal-clear");
    }

    /** Waits until the journal holds n requests (or timeoutMs passed) and returns it. */
    public List<Request> waitJournal(int n, int timeoutMs) throws IOException {
        call("wait-journal " + n + " " + timeoutMs);
        return journal();
    }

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
