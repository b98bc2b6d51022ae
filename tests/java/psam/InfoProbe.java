package psam;

import quon.talvo.JniCall;
import quon.talvo.Psam_information_cls;

/** Reads the card information into whatever Psam_information_cls is first on the class path. */
public final class InfoProbe {
    private InfoProbe() {}

    public static void main(String[] args) {
        JniCall jni = new JniCall();
        System.out.println("init " + jni.Mini_Init());
        Psam_information_cls info = new Psam_information_cls();
        try {
            System.out.println("result " + jni.Mini_psam_information_get(info, (byte) 1, new byte[8], new byte[8]));
        } catch (NoSuchFieldError e) {
            System.out.println("threw NoSuchFieldError " + e.getMessage() + ", type " + info.type + ", apn "
                    + (info.apn == null ? "null" : info.apn.length));
        }
        jni.Mini_release();
    }
}
