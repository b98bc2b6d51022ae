package quon.talvo;

/** The terminal's native interface, bound by libTalvo-Mid when it is loaded. */
public class JniCall {
    static {
        System.loadLibrary("Talvo-Mid");
    }

    public native int Mini_Init();
    public native int Mini_release();
    public native int Mini_log_switch(byte sw);
    public native int Mini_wait_timeout_set(int ms);
    public native int Mini_version_get(byte kind, byte[] text);
    public native int Mini_battery_detect(byte[] state, short[] value);
    public native int Mini_battery_update(byte kind, short value);
    public native int Mini_manufacturers_get(byte[] code);
    public native int Mini_led_switch(byte selector, byte sw);
    public native int Mini_buzzer_switch(byte sw);
    public native byte Mini_psam_Detect();
    public native int Mini_psam_slotidx_sel(byte slot);
    public native byte Mini_psam_apdu(byte[] apdu, char length, byte slot, byte[] response, char[] responseLength);
    public native byte Mini_psam_information_get(Psam_information_cls info, byte slot, byte[] block, byte[] block2);
    public native byte Mini_psam_des_encrypt(byte[] data, byte length, byte slot, byte[] block, byte mode, byte[] result);
    public native byte Mini_psam_id_get(byte selector, byte[] input, byte[] id, byte[] idLength);
    public native byte Mini_psam_poweron_password_vef(byte[] password, byte length, byte[] block, byte slot, byte[] result);
    public native byte Mini_psam_poweron_password_modify(byte[] oldPassword, byte oldLength, byte[] newPassword,
            byte newLength, byte[] block, byte slot, byte[] result);
    public native byte Mini_sim_iccid_get(byte[] iccid, byte[] iccidLength);
    public native byte Mini_sim_blank_check(byte selector, byte[] r0, byte[] r1, byte[] r2, byte[] r3, byte[] r4);
    public native byte Mini_sim_imsi_write(byte[] imsi, byte[] imsi2);
    public native int Mini_sim_smsc_write(byte[] smsc, byte selector);
    public native int Mini_sim_info_write(byte kind, byte index, byte length, byte[] data, byte mode);
    public native int Mini_sim_info_read(byte kind, byte index, byte[] data, byte[] dataLength, byte mode);
    public native int Mini_printer_start();
    public native int Mini_printer_stop();
    public native int Mini_printer_status_get();
    public native int Mini_printer_parameter_set(byte[] parameters);
    public native int Mini_printer_font_print(byte mode, byte[] text);
    public native int Mini_printer_bmp_print(short width, short height, byte[] bitmap, byte x, byte y);
    public native int Mini_printer_density_set(byte density);
    public native byte Mini_printer_IsPaperExist();
    public native byte Mini_printer_IsPrintOver(byte[] state);
    public native byte Mini_printer_TempDet(int[] temperature);
    public native int Mini_rfid_search(byte mode, byte[] uid, byte[] uidLength);
    public native int Mini_rfid_send_apdu(byte[] apdu, int length, byte[] response, int[] responseLength);
    public native int Mini_rfid_card_is_remove();
    public native int Mini_rfid_halt();
    public native int Mini_rfid_close();
    public native int Mini_magnetic_swipe(byte[] tracks, byte timeout);
    public native int Mini_modem_init();
    public native int Mini_modem_reset();
    public native int Mini_modem_rec_data(byte[] data, int[] dataLength, byte timeout);
    public native int Mini_modem_deinit();
    public native int Mini_camera_switch(byte sw);
    public native int Mini_camera_ratio(int width, int height);
    public native int Mini_camera_play(byte[] a, byte[] b, int[] c);
    public native int Mini_key_get_key(byte key);
    public native int Mini_key_keep_switch(byte sw);
    public native int Mini_audio_init();
    public native int Mini_audio_switch(byte sw);
    public native int Mini_audio_deinit();
    public native int Mini_ps2_init(int baud, int dataBits, int stopBits, int parity);
    public native int Mini_ps2_write(byte[] data, short count);
    public native int Mini_ps2_read(byte[] line, short[] lineLength, int timeout);
    public native int Mini_ps2_read_exit();
    public native int Mini_ps2_deinit();
    public native int Mini_pic_ana(byte[] a, byte[] b, int c, byte[] d, int[] e);
}
