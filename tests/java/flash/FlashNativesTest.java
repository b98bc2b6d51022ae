package flash;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.dravo.dravoengineermode.TestFlashActivity;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The six natives through a real JVM, against the simulated flash/torch driver of the run. */
class FlashNativesTest {
    private static final Path DRIVER = Path.of("/run/talvo-sim/flash_torch");
    private static final String CLASS = "com/dravo/dravoengineermode/TestFlashActivity";

    private final TestFlashActivity screen = new TestFlashActivity();
    private int opened;

    @BeforeEach
    void freshDriver() throws IOException {
        Files.createDirectories(DRIVER);
        try (Stream<Path> files = Files.list(DRIVER)) {
            for (Path p : (Iterable<Path>) files::iterator) {
                if (!p.getFileName().toString().equals("lock")) Files.delete(p);
            }
        }
    }

    @AfterEach
    void closeAll() {
        for (; opened > 0; --opened) screen.native_CloseTorchFlashDev(0);
    }

    private int open() {
        int fd = screen.native_OpenTorchFlashDev(0);
        if (fd >= 0) ++opened;
        return fd;
    }

    private void close(int fd) {
        screen.native_CloseTorchFlashDev(fd);
        --opened;
    }

    private static List<String> journal() throws IOException {
        Path j = DRIVER.resolve("journal");
        return Files.exists(j) ? Files.readAllLines(j) : List.of();
    }

    private static long count(String prefix) throws IOException {
        return journal().stream().filter(l -> l.startsWith(prefix)).count();
    }

    private static void set(String file, String content) throws IOException {
        Files.writeString(DRIVER.resolve(file), content);
    }

    private static String last() throws IOException {
        List<String> j = journal();
        return j.isEmpty() ? "" : j.get(j.size() - 1);
    }

    @Test
    void secondOpenSharesTheDeviceAndTheSecondCloseClosesIt() throws IOException {
        int fd = open();
        assertTrue(fd >= 0);
        assertEquals(fd, open());
        assertEquals(1, count("open "));
        close(fd);
        assertEquals(0, count("close "));
        close(fd);
        assertEquals("close fd=" + fd, last());
        assertTrue(open() >= 0);
        assertEquals(2, count("open "), "an open after the last close opens the device again");
    }

    @Test
    void closeWithoutUserClosesNothing() throws IOException {
        screen.native_CloseTorchFlashDev(5);
        assertEquals(List.of(), journal());
    }

    static Stream<Arguments> setters() {
        return Stream.of(
                Arguments.of("torch on/off", 0x8004472EL, "torch"),
                Arguments.of("torch duty", 0x8004472CL, "duty"),
                Arguments.of("flash on", 0x8004472DL, "flash"));
    }

    private void callSetter(String name, int fd, int value) {
        switch (name) {
            case "torch on/off": screen.native_SetTorchOnOff(fd, value); break;
            case "torch duty": screen.native_SetTorchDuty(fd, value); break;
            default: screen.native_SetFlashOn(fd, value); break;
        }
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("setters")
    void settersReachTheDriverWithTheirRequestAndValue(String name, long request, String file) throws IOException {
        int fd = open();
        for (int value : new int[] {1, 0, 100, -3}) {
            callSetter(name, fd, value);
            assertEquals("ioctl fd=" + fd + " req=0x" + Long.toHexString(request) + " arg=" + value + " ret=0", last());
            assertEquals(String.valueOf(value), Files.readString(DRIVER.resolve(file)).trim());
        }
    }

    @Test
    void withoutADescriptorOnlyTheOnOffRequestGoesOut() throws IOException {
        for (int fd : new int[] {0, -1}) {
            screen.native_SetTorchDuty(fd, 5);
            screen.native_SetFlashOn(fd, 1);
        }
        assertEquals(List.of(), journal());
        screen.native_SetTorchOnOff(-1, 1);
        assertEquals(List.of("stray fd=-1 req=0x8004472e"), journal());
    }

    @Test
    void stateIsTheDriversAndMinusOneWhenTheRequestFails() throws IOException {
        int fd = open();
        set("state", "3");
        assertEquals(3, screen.native_GetFlashState(fd));
        set("fail-8004472f", "3");
        assertEquals(-1, screen.native_GetFlashState(fd));
    }

    @Test
    void refusedOpenIsNegativeCountsNoUserAndTheNextOpenTriesAgain() throws IOException {
        set("refuse-open", "");
        assertTrue(screen.native_OpenTorchFlashDev(0) < 0);
        Files.delete(DRIVER.resolve("refuse-open"));
        int fd = open();
        assertTrue(fd >= 0);
        close(fd);
        assertEquals("close fd=" + fd, last(), "a refused open was counted as a user");
    }

    /** Loads the library in a JVM of its own whose class path is {@code classes}. */
    private static List<String> loadInOwnJvm(String classes, List<String> output) throws Exception {
        String java = ProcessHandle.current().info().command().orElse("java");
        String here = new File(LoadMerrow.class.getProtectionDomain().getCodeSource().getLocation().toURI()).getPath();
        List<String> cmd = new ArrayList<>(List.of(java, "-Xcheck:jni",
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", classes.isEmpty() ? here : here + File.pathSeparator + classes, "flash.LoadMerrow"));
        Process p = new ProcessBuilder(cmd).redirectErrorStream(true).start();
        String text = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        output.add(String.valueOf(p.waitFor()));
        return text.lines().toList();
    }

    private static boolean has(List<String> lines, String text) {
        return lines.stream().anyMatch(l -> l.contains("Flash_Torch_JNI E ") && l.endsWith(text));
    }

    @Test
    void loadFailsWhenTheScreenClassIsMissing() throws Exception {
        List<String> status = new ArrayList<>();
        List<String> lines = loadInOwnJvm("", status);
        assertEquals("3", status.get(0), String.join("\n", lines));
        assertTrue(has(lines, "Native registration unable to find class '" + CLASS + "'"), String.join("\n", lines));
        assertTrue(has(lines, "ERROR: registerNatives failed"), String.join("\n", lines));
        assertFalse(lines.stream().anyMatch(l -> l.startsWith("WARNING")), String.join("\n", lines));
    }

    @Test
    void loadFailsWhenTheScreenClassLacksNatives() throws Exception {
        List<String> status = new ArrayList<>();
        List<String> lines = loadInOwnJvm(System.getProperty("flash.incompleteClasses"), status);
        assertEquals("3", status.get(0), String.join("\n", lines));
        assertTrue(has(lines, "RegisterNatives failed for '" + CLASS + "'"), String.join("\n", lines));
        assertTrue(has(lines, "ERROR: registerNatives failed"), String.join("\n", lines));
        assertFalse(lines.stream().anyMatch(l -> l.startsWith("WARNING")), String.join("\n", lines));
    }
}
