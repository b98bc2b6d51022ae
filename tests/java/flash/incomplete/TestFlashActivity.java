package com.dravo.dravoengineermode;

/** A screen class that lacks most of the natives, so that registering them fails. */
public class TestFlashActivity {
    public native int native_OpenTorchFlashDev(int unused);
}
