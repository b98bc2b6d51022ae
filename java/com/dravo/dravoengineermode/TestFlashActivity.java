package com.dravo.dravoengineermode;

/**
 * The engineering test screen's natives for the camera flash and the torch. The
 * descriptor returned by {@link #native_OpenTorchFlashDev} is passed back to every
 * other call; the values are the driver's and pass through unchanged.
 */
public class TestFlashActivity {
    static {
        System.loadLibrary("merrow");
    }

    /** Opens the flash/torch device, or shares it if already open; a negative value when it cannot. */
    public native int native_OpenTorchFlashDev(int unused);

    public native void native_CloseTorchFlashDev(int fd);

    public native void native_SetTorchOnOff(int fd, int value);

    public native void native_SetTorchDuty(int fd, int duty);

    public native void native_SetFlashOn(int fd, int value);

    /** The flash state as the driver reports it, or -1 when the request fails. */
    public native int native_GetFlashState(int fd);
}
