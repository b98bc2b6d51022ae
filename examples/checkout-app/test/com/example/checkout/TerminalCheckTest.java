package com.example.checkout;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import quon.talvo.JniCall;
import quon.talvo.sim.Control;

/** The app against the simulated terminal, scripted through its control socket. */
class TerminalCheckTest {
    private final TerminalCheck check = new TerminalCheck(new JniCall());
    private Control sim;

    @BeforeEach
    void connect() throws Exception {
        sim = Control.connect();
        sim.clearFaults();
        sim.clearJournal();
    }

    @AfterEach
    void close() throws Exception {
        sim.close();
    }

    @Test
    void readyTerminalReportsVersionAndBatteryAndBeeps() throws Exception {
        sim.ok("set battery 0x11 0x0e10");  // external power, full
        TerminalCheck.Report report = check.run();
        assertTrue(report.online);
        assertEquals("APP 3.4.2", report.version);
        assertEquals("full, on external power", report.battery);
        List<Control.Request> sent = sim.journal();
        assertEquals("0201 017f64", sent.get(sent.size() - 1).toString());  // the beep, last
    }

    @Test
    void silentMicrocontrollerMeansOffline() throws Exception {
        sim.fault("0001 silent");
        assertFalse(check.run().online);
    }

    @Test
    void batteryThatDoesNotAnswerIsUnknownAndTheReasonIsLogged() throws Exception {
        sim.fault("0004 silent");
        long start = System.nanoTime();
        TerminalCheck.Report report = check.run();
        assertTrue(report.online);
        assertEquals("unknown", report.battery);
        assertTrue(System.nanoTime() - start < 4_000_000_000L, "waited for the 2 s the app set");
        String log = Files.readString(Path.of("/mnt/sdcard/mylog.txt"));
        assertTrue(log.contains("Get system reply fail"), log);
    }
}
