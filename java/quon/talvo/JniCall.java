package quon.talvo;

/**
 * The terminal's native interface: the microcontroller behind the printer, the two PSAM slots, the
 * SIM station, the LED, the buzzer and the battery, plus the PS2 line and the GPIO-driven devices.
 * Loading this class loads {@code libTalvo-Mid}, which binds every method below; no device is
 * open until {@link #Mini_Init()}.
 *
 * <h2>Life cycle</h2>
 * {@link #Mini_Init()} opens the serial link to the microcontroller ("/dev/tcc-uart1") and
 * exchanges the handshake; every other microcontroller call needs it first and fails (−1, or the
 * method's write-failure code) while the link is closed. {@link #Mini_release()} closes it; when
 * it returns, no thread of the library runs any more. The link may be opened and closed any
 * number of times. The PS2 line ({@code Mini_ps2_init}) and the GPIO device
 * ({@code Mini_audio_init}) are opened separately.
 *
 * <p>Each serial line has one user at a time: while one application (or one copy of the library)
 * holds "/dev/tcc-uart1" or "/dev/tcc-uart5", a second one's {@code Mini_Init} or
 * {@code Mini_ps2_init} returns −1 ("open ... busy" in the diagnostic log), and the first keeps
 * its replies.
 *
 * <p>When a line hangs up (the far end closes it; reads give end of file or EIO), the library
 * closes that port at once: the calls waiting for a reply end with their write-failure result
 * (247, −9 for the PSAM and SIM methods, −1 for most methods), waiting PS2 reads with −1, and
 * later calls fail the same way at once. To recover, call {@link #Mini_Init()} (or
 * {@code Mini_ps2_init}) again, for instance every few seconds until it returns 1: it closes the
 * lost link as {@link #Mini_release()} would (what was queued for printing is lost: the next
 * {@code Mini_printer_start} gives −1 and sends nothing) and opens the line afresh once it is back.
 *
 * <h2>Results, waits and threads</h2>
 * Most methods return 1 on success and −1 on failure; the methods that differ say so. A call
 * blocks its thread until the microcontroller answers, at most for the reply wait that
 * {@link #Mini_wait_timeout_set(int)} sets ({@value #REPLY_WAIT_DEFAULT_MS} ms until it is called),
 * per exchange; a method that makes several exchanges says how many. Calls of one device family
 * are serialised inside the library: two threads may call at once, each gets its own reply, and
 * the second waits for the first. The reason of a failure is written to the diagnostic log
 * "/mnt/sdcard/mylog.txt" (recreated at each {@code Mini_Init}; switched by
 * {@link #Mini_log_switch(byte)}) and, for the Java-facing methods, to the Android log with the
 * tag "jni_debug". Card secrets (passwords, DES data, APDUs and their responses, access blocks,
 * card information) never reach either log.
 *
 * <p>Replies. A reply carries its device and command but names no request. A call takes the first
 * reply of its own command on its device; a reply of another command that comes first (a late
 * reply to an earlier call that gave up, or one the microcontroller sent unasked) is dropped
 * (logged as "reply of another command dropped" with a running count) and the call goes on
 * waiting until its reply wait ends. A reply of the same command that comes after its call gave
 * up is dropped by the next call on that device, unless that next call has already sent its
 * request (see {@link #Mini_wait_timeout_set(int)}).
 *
 * <h2>Example</h2>
 * <pre>{@code
 * JniCall terminal = new JniCall();
 * if (terminal.Mini_Init() != 1)
 *     throw new IllegalStateException("terminal link did not open");
 * try {
 *     byte[] state = new byte[1];
 *     short[] value = new short[1];
 *     if (terminal.Mini_battery_detect(state, value) == 1)
 *         System.out.println("battery state " + state[0] + ", value " + (value[0] & 0xFFFF));
 *     terminal.Mini_buzzer_switch((byte) 1);
 * } finally {
 *     terminal.Mini_release();
 * }
 * }</pre>
 */
public class JniCall {
    static {
        System.loadLibrary("Talvo-Mid");
    }

    /**
     * The reply wait in milliseconds until {@link #Mini_wait_timeout_set(int)} is called: {@value}.
     * An application that shortened the wait for one step can give it back with this value.
     */
    public static final int REPLY_WAIT_DEFAULT_MS = ReplyWait.DEFAULT_MS;

    /**
     * Loads the library and binds the natives; opens nothing. The library is loaded once, when the
     * class is first used: {@code libTalvo-Mid.so} must be in {@code java.library.path} and find
     * the libraries it links. When it cannot be loaded, that first use (usually this constructor)
     * throws {@link UnsatisfiedLinkError}, whose message names what is missing, and every later use
     * of the class in the same JVM throws {@link NoClassDefFoundError} ("Could not initialize class
     * quon.talvo.JniCall"); no method of the class can then be called.
     */
    public JniCall() {
    }

    /**
     * Opens the link to the microcontroller and exchanges the handshake, waiting 500 ms for its
     * reply (not the reply wait of {@link #Mini_wait_timeout_set(int)}). Opening a link that is
     * open repeats only the handshake. The link stays open whatever the handshake's outcome, so a
     * failed handshake can simply be repeated. A link whose line hung up is closed first (as
     * {@link #Mini_release()} closes it) and opened afresh, so repeating this call is also how an
     * application gets its link back once the line returns.
     *
     * @return 1 when the microcontroller accepted the handshake; −1 when the serial port could not
     *     be opened (missing, or held by another application: "open /dev/tcc-uart1 busy" in the
     *     log) or a thread of the link could not start (the link stays closed); 247 when the
     *     request could not be written or the line hung up while waiting; 246 when no reply of the
     *     handshake came within 500 ms; 31 for an empty reply; any other value is the
     *     microcontroller's own result byte
     */
    public native int Mini_Init();

    /**
     * Closes the link: the diagnostic log, the serial port and the link's threads. Calls waiting
     * for a reply on another thread end at once with their no-reply result. Harmless when the
     * link is closed.
     *
     * @return always 1
     */
    public native int Mini_release();

    /**
     * Switches the protocol and link lines of the diagnostic log "/mnt/sdcard/mylog.txt" on
     * (any non-zero value) or off (0), from the next line on; the lines that report received
     * frames and CRC mismatches stay on. The setting survives closing and reopening the link.
     *
     * @param sw 0 to switch the lines off, anything else to switch them on
     * @return always 1
     */
    public native int Mini_log_switch(byte sw);

    /**
     * Sets how long every later exchange with the microcontroller waits for its reply. The
     * handshake of {@link #Mini_Init()} keeps its 500 ms, and each PSAM power-up attempt its
     * 3000 ms. The value is not range-checked; −1 waits without limit (a {@link #Mini_release()}
     * on another thread, or the line hanging up, still ends such a wait). A reply names no
     * request: a wait shorter than the microcontroller takes to answer lets its late reply answer
     * the next call of the same command on that device, so keep the wait well above the device's
     * reply time (a late reply of another command is dropped; see the class comment).
     *
     * @param ms the reply wait in milliseconds, read as unsigned; {@value #REPLY_WAIT_DEFAULT_MS} until
     *     this is called
     * @return always 1
     */
    public native int Mini_wait_timeout_set(int ms);

    /**
     * Reads a firmware version text. One exchange.
     *
     * @param kind which version: 1 boot loader, 2 driver, 3 application, 4 hardware, 5 protocol;
     *     any other value asks for the firmware's default version
     * @param text receives the text, cut to the array's length and to 127 bytes, followed by 0
     *     bytes up to that length (elements from 127 on are left alone); any length, even 0
     * @return 1 with the text written; −1 when the link is closed, no reply came, the reply was
     *     empty or longer than the library's 124-byte reply buffer, the microcontroller reported a
     *     status, or text is null (text is then left alone)
     */
    public native int Mini_version_get(byte kind, byte[] text);

    /**
     * Reads the battery. One exchange; a second call while one is waiting for its reply fails at
     * once rather than waiting.
     *
     * @param state receives in element 0 the battery state: 1 external power, full; 2 on battery;
     *     3 external power, not charging; 4 external power, charging; 5 on battery, full
     * @param value receives in element 0 the microcontroller's 16-bit battery value (read it as
     *     unsigned: {@code value[0] & 0xFFFF})
     * @return 1 with both written; −1 when the link is closed, no reply came, the reply lacked the
     *     value, another battery query was running, or an array is null or empty (both are then
     *     left alone)
     */
    public native int Mini_battery_detect(byte[] state, short[] value);

    /**
     * Hands the battery state to the GPIO driver: record 02, flags by state (1: 0x01, 2: 0x10, 3 and
     * 4: 0x11, 5: 0x10, other: 0x00), value least significant byte first. Needs
     * {@link #Mini_audio_init()}. Returns at once.
     * @param kind battery state, taken unsigned (the codes {@link #Mini_battery_detect} reports)
     * @param value 16-bit value, taken unsigned
     * @return 1 written; -1 device not open ("battery device not ready...") or the write was short
     *     or failed ("update battery state fail, res=%d, write=4"); messages in the Android log,
     *     tag "jni_debug"
     */
    public native int Mini_battery_update(byte kind, short value);

    /**
     * Reads the manufacturer code. One exchange, with a random challenge that the
     * microcontroller's answer is unscrambled with. Logs "mcode=N" to the Android log on success.
     *
     * @param code receives the code (0 to 99) in element 0
     * @return 1 with the code written; −1 when the link is closed, no reply came, the reply was too
     *     short or carried a status, or code is null or empty (code is then left alone)
     */
    public native int Mini_manufacturers_get(byte[] code);

    /**
     * Drives the LED. One exchange; the two bytes go to the microcontroller unchanged, with the
     * level 127 and the time 100 after them.
     *
     * @param selector which LED, as the microcontroller numbers them
     * @param sw what it should do, as the microcontroller defines it
     * @return 1 when the microcontroller acknowledged; −1 when the link is closed, no reply came, the
     *     reply was empty or carried a status
     */
    public native int Mini_led_switch(byte selector, byte sw);

    /**
     * Sounds or stops the buzzer. One exchange; the byte goes to the microcontroller unchanged,
     * with the level 127 and the time 100 after it.
     *
     * @param sw what the buzzer should do, as the microcontroller defines it
     * @return 1 when the microcontroller acknowledged; −1 when the link is closed, no reply came, the
     *     reply was empty or carried a status
     */
    public native int Mini_buzzer_switch(byte sw);

    /**
     * Detects the PSAM cards: powers slot 1, then slot 2, up and down, and selects the first that
     * answers. A slot that does not answer at all costs three power-up attempts of 3 s each.
     *
     * @return the presence mask (bit 0 slot 1, bit 1 slot 2: 1 to 3), or -1 when no card answered
     *         or the link failed
     */
    public native byte Mini_psam_Detect();

    /**
     * Selects a slot that the last detection found. Sends nothing.
     *
     * @param slot 1 or 2
     * @return 1, or -1 when the slot held no card at the last detection or is neither 1 nor 2
     */
    public native int Mini_psam_slotidx_sel(byte slot);

    /**
     * Sends one APDU to a card: power-up, the APDU, power-down. Blocks for the reply wait plus up
     * to 9 s of power-up and 9 s of power-down attempts.
     *
     * @param apdu the command; at least {@code length} bytes
     * @param length the APDU's length in bytes, at most 1024
     * @param slot the PSAM slot, 1 or 2
     * @param response receives the response data (status word included); up to 512 bytes
     * @param responseLength element 0 receives the response length
     * @return 1; -1 on a length error ("DEBUG: Apdu Buffer length error"), a failed exchange
     *         ("DEBUG: Get Psam Apdu Fail:%d" with the service's code: 49 no card, also for a card
     *         that refuses its three power-ups, -9 link not open, -10 no reply, 63 empty reply, 65 a
     *         response over 512 bytes, else the status of the APDU's reply as a signed decimal byte:
     *         6A is 106, 90 is -112, so that a status can read as one of the codes above, 31 as 49
     *         or F6 as -10; the transcript's 03/02 and 03/04 replies tell them apart),
     *         a response longer than the array ("DEBUG: Psam Apdu Ack Buffer length Error") or an
     *         empty length array ("DEBUG: Psam Apdu Ack Length Buffer length Error"); a null array
     *         gives -1 with nothing sent. Messages go to the Android log, tag "jni_debug".
     */
    public native byte Mini_psam_apdu(byte[] apdu, char length, byte slot, byte[] response, char[] responseLength);

    /**
     * Reads the card's information. Until a power-on password verification succeeds it asks the
     * card each time and only the fields up to binding_no are filled (the rest zero); after one,
     * it answers from the cache for the verified card only: the slot must be the one verified and
     * a power-up must show the card detection saw there. Another slot, or another card in that
     * slot, is a card change: -1, the cache is cleared and later calls ask the card again until a
     * verification succeeds. Blocks for the reply wait, or for up to 18 s of power attempts in
     * cached mode.
     *
     * @param info receives the 34 fields; text fields without their last byte
     * @param slot the PSAM slot, 1 or 2
     * @param block the access block: its first 8 bytes are sent (a shorter array is padded with 0)
     * @param block2 the second access block, likewise
     * @return 1; -1 when the card fails, does not power up, or is not the verified card in cached
     *         mode (the object is not touched, "DEBUG: Get Psam infor fail"), or when the class
     *         lacks one of the fields
     *         (a NoSuchFieldError is pending)
     */
    public native byte Mini_psam_information_get(Psam_information_cls info, byte slot, byte[] block, byte[] block2);

    /**
     * The card's DES operation on a whole number of 8-byte blocks: the smaller of {@code length}
     * and the data array's length, rounded down to a multiple of 8 (0 to 248 bytes).
     *
     * @param data the input
     * @param length the input length in bytes
     * @param slot the PSAM slot, 1 or 2
     * @param block the access block (first 8 bytes sent)
     * @param mode the card's DES mode byte
     * @param result receives as many bytes as were sent
     * @return 1; -1 when the operation fails ("DEBUG: psam des encrypt fail"; also when the card's
     *         result has another length) or the result array is too short ("DEBUG: data out length
     *         error"). Blocks for up to the reply wait.
     */
    public native byte Mini_psam_des_encrypt(byte[] data, byte length, byte slot, byte[] block, byte mode, byte[] result);

    /**
     * Reads the card's ID.
     *
     * @param slot the PSAM slot, 1 or 2
     * @param block the access block (first 8 bytes sent)
     * @param id receives the 17-byte ID (then zeros, up to 64 bytes); at least 9 bytes
     * @param extra receives the 8 extra bytes (then zeros, up to 64 bytes)
     * @return 1; -1 when the card fails ("DEBUG: Get PSAM ID fail:%d") or the id array has 8 bytes
     *         or fewer ("DEBUG: PSAM ID length &lt; 9", after the exchange). Blocks for up to the reply
     *         wait.
     */
    public native byte Mini_psam_id_get(byte slot, byte[] block, byte[] id, byte[] extra);

    /**
     * Verifies the card's power-on password; on success the card holder's data completes the
     * information cache, which then answers for this slot's card as the last detection saw it
     * (call {@link #Mini_psam_Detect()} first: a slot it did not find gives a card change at the
     * next information get).
     *
     * @param password the password; at least 6 bytes in the array
     * @param length the bytes sent, 6 to 15 (a shorter array is padded with 0)
     * @param detail on failure, element 0 receives the card's detail byte (the tries left)
     * @param slot the PSAM slot, 1 or 2
     * @param block the access block (first 8 bytes sent)
     * @return 1; -1 on a length error ("DEBUG: pin length error", nothing sent) or a failed
     *         verification. Blocks for up to the reply wait.
     */
    public native byte Mini_psam_poweron_password_vef(byte[] password, byte length, byte[] detail, byte slot,
            byte[] block);

    /**
     * Changes the card's power-on password. The cache is not touched.
     *
     * @param oldPassword the current password; at least 6 bytes in the array
     * @param oldLength the bytes of it sent, 6 to 15 (a shorter array is padded with 0)
     * @param newPassword the new password; at least 6 bytes in the array
     * @param newLength the bytes of it sent, 6 to 15
     * @param detail on failure, element 0 receives the card's detail byte
     * @param slot the PSAM slot, 1 or 2
     * @param block the access block (first 8 bytes sent)
     * @return 1; -1 on a length error ("DEBUG: old pin length error", "DEBUG: new pin length
     *         error", nothing sent) or a failed change. Blocks for up to the reply wait.
     */
    public native byte Mini_psam_poweron_password_modify(byte[] oldPassword, byte oldLength, byte[] newPassword,
            byte newLength, byte[] detail, byte slot, byte[] block);

    /**
     * Reads the SIM's ICCID.
     *
     * @param iccid receives as many bytes as it is long, at most 256: the ICCID, then zeros; elements
     *        after the 256th are left as they were
     * @param count element 0 receives the ICCID's length
     * @return 1, or -1 ("DEBUG: Get ICCID Fail"; also a reply whose count runs past its data).
     *         Blocks for up to the reply wait.
     */
    public native byte Mini_sim_iccid_get(byte[] iccid, byte[] count);

    /**
     * Checks whether the SIM is blank.
     *
     * @param check the check byte
     * @param flag element 0 receives the blank flag
     * @param text1 receives up to 64 bytes of the first text
     * @param length1 element 0 receives the first text's length
     * @param text2 receives up to 64 bytes of the second text
     * @param length2 element 0 receives the second text's length
     * @return 1, or -1 ("DEBUG: SIM Blank Check Fail"; also a text over 64 bytes or counts that run
     *         past the reply). Blocks for up to the reply wait.
     */
    public native byte Mini_sim_blank_check(byte check, byte[] flag, byte[] text1, byte[] length1, byte[] text2,
            byte[] length2);

    /**
     * Writes the two IMSI texts: the first 15 bytes of each array, up to a 0 byte.
     *
     * @param imsi the first IMSI text; at least 15 bytes
     * @param imsi2 the second IMSI text; at least 15 bytes
     * @return 1; -2 when an array is null or shorter than 15 bytes ("DEBUG: SIM ISMI Length Error",
     *         nothing sent); -1 when the write fails. Blocks for up to the reply wait.
     */
    public native byte Mini_sim_imsi_write(byte[] imsi, byte[] imsi2);

    /**
     * Writes the SMS centre number: at most its first 14 bytes, up to a 0 byte.
     *
     * @param smsc the number's text
     * @param selector the SIM selector byte
     * @return 1 or -1. Blocks for up to the reply wait.
     */
    public native int Mini_sim_smsc_write(byte[] smsc, byte selector);

    /**
     * Writes a SIM information item of {@code length} bytes (a shorter array is padded with 0).
     *
     * @param area the item's area
     * @param index the item's index in its area
     * @param length the bytes sent
     * @param data the item's bytes
     * @param selector the SIM selector byte
     * @return 1, or -1 ("DEBUG: Mini_sim_info_write res = %d" with the service's code). Blocks for
     *         up to the reply wait.
     */
    public native int Mini_sim_info_write(byte area, byte index, byte length, byte[] data, byte selector);

    /**
     * Reads a SIM information item.
     *
     * @param area the item's area
     * @param index the item's index in its area
     * @param count element 0 receives the item's length
     * @param data receives as much of the item as it holds
     * @param selector the SIM selector byte
     * @return 1, or -1 (no log line; also a reply whose count runs past its data). Blocks for up to
     *         the reply wait.
     */
    public native int Mini_sim_info_read(byte area, byte index, byte[] count, byte[] data, byte selector);

    /**
     * Prints the print job queued since the last start or stop, in call order, and empties the
     * queue whatever the outcome: after -1 the receipt must be queued again. Parameters and texts
     * travel in print data blocks, bitmaps in chunks of whole dot lines, one exchange at a time. The
     * job is one unit: the other printer methods, called from other threads, wait until it ends.
     * Blocks for up to the reply wait (Mini_wait_timeout_set) per block or chunk. A
     * {@link #Mini_Init()} on another thread waits until a running job has ended before it answers,
     * so a job never prints a byte that was not queued. Closing and opening the link again loses
     * the queued bytes: the next start gives -1 (105 below) and empties the queue.
     *
     * <p>Why a job failed is in the Android log (tag "jni_debug"): "DEBUG: Start Printer Fail", then
     * a line naming the step that failed and the job's result, for example "DEBUG: Print job
     * stopped at bitmap chunk 2 of entry 3 of 5: 98, printer condition: no paper". The step is
     * "print data block N, sent at entry E of T" (texts and parameters; "the job's last" for the
     * block that closes the job), "bitmap chunk N of entry E of T", or "reading entry E of T from
     * the queue"; the result is a code of {@link #Mini_printer_status_get()} (98 no paper, 99 to 102
     * the printer's other conditions, 111, 246, 247, as the printer answered the failing block or
     * chunk), 105 when the queue's bytes were lost because the link was closed and opened again (then
     * nothing is sent, also of what was queued after the reopening: queue the whole receipt again), or
     * 104 when there was no memory for a bitmap. After the result the line says what it means:
     * "printer condition: no paper", "printer condition: bit N" for the other condition bits (1 to
     * 4 give 99 to 102; on the simulated printer bit 2 is the cover), "empty or unrecognised
     * printer reply", "no reply within the reply wait", "link not open" or "queued bytes lost (the
     * link was closed and opened again)". A status query after the failure shows the printer's
     * condition then, which may have changed.
     *
     * @return 1 printed (also for an empty queue, when nothing is sent); -1 otherwise: no paper or
     *     another printer condition, no reply, the link not open, or a queue whose bytes were lost
     *     when the link was closed and opened again (the Android log says which, as above)
     */
    public native int Mini_printer_start();

    /**
     * Discards the queued print job. Nothing is sent: a job already with the printer goes on.
     *
     * @return 1
     */
    public native int Mini_printer_stop();

    /**
     * The printer's condition. Blocks for up to the reply wait.
     *
     * @return 0 ready; 98 no paper; 99 to 102 the printer's other conditions (on the simulated
     *     printer 99 over-temperature, 100 cover open, 101 bad data, 102 fault); with several
     *     conditions, 102 first, then the lowest code (98 before 99 to 101); 111 empty reply or no
     *     known condition bit; 246 no reply within the reply wait; 247 the link is not open
     */
    public native int Mini_printer_status_get();

    /**
     * Queues a print parameter for the job; only element 3 reaches the printer (on the simulated
     * printer bit 0 is bold and bits 1 to 7 extra dots between text lines). Nothing is sent.
     *
     * @param parameters at least 7 elements
     * @return 1 queued; -1 with nothing queued for a null or shorter array, or when the queue has
     *     no room for the entry (the text queue holds 4096 bytes; a parameter takes 3)
     */
    public native int Mini_printer_parameter_set(byte[] parameters);

    /**
     * Queues one line of text, or a line feed, for the job. Nothing is sent.
     *
     * @param mode 0 a line feed (text is not read and may be null), 1 the text
     * @param text the text's bytes, ending at the first 0 element or at the array's end
     * @return 0 queued; 104 no room left in the queue (nothing queued); 106 refused with nothing
     *     queued: a mode other than 0 or 1, a text holding the byte 0x12, or a text longer than 4091
     *     bytes; -1 for a null text with mode 1
     */
    public native int Mini_printer_font_print(byte mode, byte[] text);

    /**
     * Queues a bitmap for the job: height rows of width / 8 bytes, one bit a dot, most significant
     * bit leftmost, a set bit black. Nothing is sent.
     *
     * @param width dots, a multiple of 8 from 8 to 30720, unsigned (a negative short is 32768 and
     *     up); the printer is 384 dots wide, and the simulated printer answers a wider chunk with
     *     its bad-data condition (the job then gives -1, 101 in the log). Rows carry no padding, so
     *     other widths are refused
     * @param height dot lines, unsigned
     * @param bitmap at least width * height / 8 elements
     * @param x the placement: 0 left, 1 centre, 2 right
     * @param y dot lines left blank above and below the bitmap
     * @return 0 queued; 104 no room in the image queue (8192 bytes, an entry takes its bytes plus
     *     7 and never the last free byte; nothing queued); 106 refused with nothing queued: a width
     *     that is not a multiple of 8, narrower than 8 or wider than 30720 dots, or no rows; -1 for
     *     a null or shorter array. An accepted bitmap prints exactly height dot lines
     */
    public native int Mini_printer_bmp_print(short width, short height, byte[] bitmap, byte x, byte y);

    /**
     * Sets the print density. Blocks for up to the reply wait.
     *
     * @param density sent unchanged; the simulated printer takes 0 (lightest) to 15
     * @return 1 set; -1 refused by the printer, no reply, or the link not open
     */
    public native int Mini_printer_density_set(byte density);

    /**
     * Whether the printer has paper. Blocks for up to the reply wait.
     *
     * @return 1 the printer has paper (status 0, or 99 to 102: another condition; a fault, 102,
     *     also hides no paper); 0 the printer reports no paper (98); -1 the status could not be
     *     read (246 no reply, 247 link not open, 111 empty or unrecognised reply), which says
     *     nothing about the paper
     */
    public native byte Mini_printer_IsPaperExist();

    /**
     * Not supported: logs "DEBUG: function "Mini_printer_IsPrintOver" no support!!!" (Android log,
     * tag "jni_debug"); the array is not touched and nothing is sent.
     *
     * @param state not used
     * @return -1
     */
    public native byte Mini_printer_IsPrintOver(byte[] state);

    /**
     * The print head's temperature reading. Blocks for up to the reply wait.
     *
     * @param temperature at least 1 element; element 0 receives the reading, 0 to 255 degrees,
     *     on success only
     * @return 1 read; -1 for a null or empty array, a non-zero status, no reading, no reply, or
     *     the link not open
     */
    public native byte Mini_printer_TempDet(int[] temperature);

    /**
     * Contactless cards are not supported on this terminal.
     *
     * @param mode ignored
     * @param uid left untouched
     * @param uidLength left untouched
     * @return always 245 (unsupported function)
     */
    public native int Mini_rfid_search(byte mode, byte[] uid, byte[] uidLength);

    /**
     * Contactless cards are not supported on this terminal.
     *
     * @param apdu ignored
     * @param length ignored
     * @param response left untouched
     * @param responseLength left untouched
     * @return always −1
     */
    public native int Mini_rfid_send_apdu(byte[] apdu, int length, byte[] response, int[] responseLength);

    /**
     * Contactless cards are not supported on this terminal.
     *
     * @return always 0
     */
    public native int Mini_rfid_card_is_remove();

    /**
     * Contactless cards are not supported on this terminal.
     *
     * @return always 0
     */
    public native int Mini_rfid_halt();

    /**
     * Contactless cards are not supported on this terminal.
     *
     * @return always 0
     */
    public native int Mini_rfid_close();

    /**
     * Magnetic stripes are not supported on this terminal.
     *
     * @param tracks its first min(length, 1023) bytes become 0; a null array is left alone
     * @param timeout ignored
     * @return always 245 (unsupported function)
     */
    public native int Mini_magnetic_swipe(byte[] tracks, byte timeout);

    /**
     * Nothing to do on this terminal: the modem is reset through {@link #Mini_modem_reset()}.
     *
     * @return always 1
     */
    public native int Mini_modem_init();

    /**
     * Sends the modem reset record 01 00 0B 00 to the GPIO driver. Needs {@link #Mini_audio_init()}.
     *
     * @return 1 written; -1 device not open ("modem device not ready") or a short or failed write
     *     ("send module reset cmd failed"); messages in the Android log, tag "jni_debug"
     */
    public native int Mini_modem_reset();

    /**
     * Not supported on this terminal.
     *
     * @param data left untouched
     * @param dataLength left untouched
     * @param timeout ignored
     * @return always −1
     */
    public native int Mini_modem_rec_data(byte[] data, int[] dataLength, byte timeout);

    /**
     * Nothing to do on this terminal.
     *
     * @return always 1
     */
    public native int Mini_modem_deinit();

    /**
     * The camera is not driven through this interface; logs "DEBUG: function "Mini_camera_switch"
     * no support!!!" to the Android log.
     *
     * @param sw ignored
     * @return always 1
     */
    public native int Mini_camera_switch(byte sw);

    /**
     * The camera is not driven through this interface.
     *
     * @param width ignored
     * @param height ignored
     * @return always −1
     */
    public native int Mini_camera_ratio(int width, int height);

    /**
     * The camera is not driven through this interface; logs "DEBUG: function "Mini_camera_play"
     * no support!!!" to the Android log.
     *
     * @param a left untouched
     * @param b left untouched
     * @param c left untouched
     * @return always 1
     */
    public native int Mini_camera_play(byte[] a, byte[] b, int[] c);

    /**
     * Keys are not read through this interface; writes "unsupported function" to the diagnostic log
     * when it is on.
     *
     * @param key ignored
     * @return always 245 (unsupported function)
     */
    public native int Mini_key_get_key(byte key);

    /**
     * Opens the GPIO device for this call only and writes the single byte sw - 2 (mod 256).
     *
     * @param sw the key hold setting, taken unsigned
     * @return 1 written; -1 the device could not be opened ("init sound failed") or the write failed
     *     ("set sound_sw=%d failed"); messages in the Android log, tag "jni_debug"
     */
    public native int Mini_key_keep_switch(byte sw);

    /**
     * Opens the GPIO device "/dev/gpiod11" (write-only, not inherited by started programs), which
     * the sound switch, the modem reset and the battery hand-over need. Opening twice is harmless.
     *
     * @return 1 open; -1 it could not be opened ("init device failed" in the Android log)
     */
    public native int Mini_audio_init();

    /**
     * Sound switch: record 00 00 sw 00 to the GPIO driver. Needs {@link #Mini_audio_init()}.
     *
     * @param sw switch value, taken unsigned
     * @return 1 written; -1 device not open ("sound device not ready") or a short or failed write
     *     ("set sound_sw=%d failed")
     */
    public native int Mini_audio_switch(byte sw);

    /**
     * Closes the GPIO device when it is open ("deinit sound ok" in the Android log).
     *
     * @return always 1
     */
    public native int Mini_audio_deinit();

    /**
     * Opens the PS2 port "/dev/tcc-uart5" and starts cutting what it receives into lines ending in
     * 0x0D (at most 128 bytes with it; a longer run is discarded in pieces of 128, and the rest
     * arrives as a line: 200 bytes and 0x0D give one line of the last 72 and the 0x0D). A line that
     * lost bytes because they came faster than the library could take them is discarded whole
     * ("rxbuf overflow" in the diagnostic log), so a line is always the bytes of one scan. On an
     * open channel nothing changes and the values are ignored; a channel whose line hung up is
     * closed first and opened afresh, so calling this again is how an application gets the
     * scanner back. Lines of an earlier opening are dropped.
     *
     * @param baud 2400, 4800, 9600, 19200 or 115200; any other value keeps the port's speed
     * @param dataBits 8, anything else gives 7
     * @param stopBits 1, anything else gives 2
     * @param parity 0 none, 1 odd, anything else even
     * @return 1 open; -1 the port could not be opened (missing, or held by another application:
     *     "open /dev/tcc-uart5 busy" in the log) or configured, or a thread not started
     */
    public native int Mini_ps2_init(int baud, int dataBits, int stopBits, int parity);

    /**
     * Writes count bytes of data to the PS2 port unchanged. Blocks until they are out; gives up when
     * the port takes nothing for a second.
     *
     * @param data the bytes to send; at least count of them
     * @param count 0 to 255
     * @return 1 written; -1 count below 0 or above 255, data null or shorter than count (nothing
     *     written), the port not open or its line hung up, or the write failed
     */
    public native int Mini_ps2_write(byte[] data, short count);

    /**
     * Takes one received line, waiting for it up to timeout milliseconds (negative: no limit).
     * Two threads may read at once; each line goes to one of them, whole.
     *
     * @param line at least 129 bytes: receives the line, its 0x0D included, and a zero byte after it
     * @param lineLength at least one element: element 0 receives the line's length (0x0D counted)
     * @param timeout the longest wait in milliseconds; negative waits without limit
     * @return 1 with a line; 1 with lineLength[0] = 0 and line untouched when
     *     {@link #Mini_ps2_read_exit()} cancelled the wait; -1 with both arrays untouched on a
     *     time-out, a channel that is not open or was closed while waiting, a line that hung up
     *     (before or while waiting: call {@link #Mini_ps2_init} again), or arrays too short or null
     *     (the line then stays for the next read)
     */
    public native int Mini_ps2_read(byte[] line, short[] lineLength, int timeout);

    /**
     * Makes every {@link #Mini_ps2_read} waiting at this moment return 1 with length 0. A read
     * begun afterwards is not touched, so "cancel, then start a fresh read" waits for the next
     * line; with no read waiting, nothing happens.
     *
     * @return always 1
     */
    public native int Mini_ps2_read_exit();

    /**
     * Closes the PS2 port; when it returns, the channel's threads have ended and every waiting read
     * has returned -1. Harmless on a closed channel.
     *
     * @return always 1
     */
    public native int Mini_ps2_deinit();

    /**
     * Picture analysis is not supported on this terminal; logs "DEBUG: function "Mini_pic_ana" no
     * support!!!" to the Android log.
     *
     * @param a left untouched
     * @param b left untouched
     * @param c ignored
     * @param d left untouched
     * @param e left untouched
     * @return always −1
     */
    public native int Mini_pic_ana(byte[] a, byte[] b, int c, byte[] d, int[] e);
}
