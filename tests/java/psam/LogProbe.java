package psam;

import jnicall.LogAll;
import quon.talvo.JniCall;
import quon.talvo.sim.Control;

/** PSAM and SIM calls that fail, in a JVM of its own, so that the test can read their log lines. */
public final class LogProbe {
    private LogProbe() {}

    public static void main(String[] args) throws Exception {
        LogAll.on();
        JniCall jni = new JniCall();
        byte[] block = new byte[8], one = new byte[1], big = new byte[64];
        char[] len = new char[1];
        try (Control sim = Control.connect()) {
            jni.Mini_Init();
            jni.Mini_wait_timeout_set(500);
            jni.Mini_psam_apdu(new byte[4], (char) 5, (byte) 1, big, len);
            jni.Mini_psam_apdu(new byte[5], (char) 5, (byte) 1, one, len);
            jni.Mini_psam_apdu(new byte[5], (char) 5, (byte) 1, big, new char[0]);
            jni.Mini_psam_poweron_password_vef(new byte[6], (byte) 5, one, (byte) 1, block);
            jni.Mini_psam_poweron_password_modify(new byte[6], (byte) 6, new byte[6], (byte) 16, one, (byte) 1, block);
            jni.Mini_psam_id_get((byte) 1, block, new byte[8], big);
            jni.Mini_sim_imsi_write(new byte[14], new byte[15]);
            jni.Mini_psam_des_encrypt(new byte[16], (byte) 16, (byte) 1, block, (byte) 0, new byte[8]);
            sim.fault("0304 count=1 status 6a");
            jni.Mini_psam_apdu(new byte[5], (char) 5, (byte) 1, big, len);
            sim.fault("* status 07");
            jni.Mini_psam_information_get(new quon.talvo.Psam_information_cls(), (byte) 1, block, block);
            jni.Mini_psam_des_encrypt(new byte[8], (byte) 8, (byte) 1, block, (byte) 0, big);
            jni.Mini_psam_id_get((byte) 1, block, big, big);
            jni.Mini_sim_iccid_get(big, one);
            jni.Mini_sim_blank_check((byte) 0, one, big, one, big, one);
            jni.Mini_sim_info_write((byte) 1, (byte) 1, (byte) 1, one, (byte) 0);
            jni.Mini_release();
        }
    }
}
