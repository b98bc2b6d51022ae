package demo;

import com.dravo.dravoengineermode.TestFlashActivity;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * The engineering screen's flash and torch check on the simulated terminal: each native call
 * with its result, then what the driver saw.
 */
public final class FlashTorchCheck {
    private static final Path DRIVER_JOURNAL = Path.of("/run/talvo-sim/flash_torch/journal");

    public static void main(String[] args) throws Exception {
        TestFlashActivity screen = new TestFlashActivity();
        int fd = screen.native_OpenTorchFlashDev(0);
        System.out.println("   native_OpenTorchFlashDev(0) = " + fd);
        if (fd < 0) {
            System.exit(1);
        }
        screen.native_SetTorchOnOff(fd, 1);
        System.out.println("   native_SetTorchOnOff(" + fd + ", 1)");
        screen.native_SetTorchDuty(fd, 3);
        System.out.println("   native_SetTorchDuty(" + fd + ", 3)");
        screen.native_SetFlashOn(fd, 1);
        System.out.println("   native_SetFlashOn(" + fd + ", 1)");
        System.out.println("   native_GetFlashState(" + fd + ") = " + screen.native_GetFlashState(fd));
        screen.native_SetTorchOnOff(fd, 0);
        System.out.println("   native_SetTorchOnOff(" + fd + ", 0)");
        screen.native_CloseTorchFlashDev(fd);
        System.out.println("   native_CloseTorchFlashDev(" + fd + ")");
        if (Files.exists(DRIVER_JOURNAL)) {
            System.out.println("   the driver saw:");
            for (String line : Files.readAllLines(DRIVER_JOURNAL)) {
                System.out.println("      " + line);
            }
        }
    }
}
