package jnicall;

import quon.talvo.JniCall;
import quon.talvo.sim.Control;

/** Calls that log, run in a JVM of its own so that the test can read the Android log lines. */
public final class Probe {
    private Probe() {}

    public static void main(String[] args) throws Exception {
        LogAll.on();
        JniCall jni = new JniCall();
        try (Control sim = Control.connect()) {
            sim.fault("0001 count=1 silent");
            System.out.println("init " + jni.Mini_Init());
            System.out.println("init " + jni.Mini_Init());
            sim.ok("set mcode " + args[0]);
            byte[] code = new byte[1];
            System.out.println("mcode " + jni.Mini_manufacturers_get(code) + " " + code[0]);
            System.out.println("release " + jni.Mini_release());
        }
    }
}
