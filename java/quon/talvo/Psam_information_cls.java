package quon.talvo;

/**
 * The PSAM card information, as {@link JniCall#Mini_psam_information_get} fills it. Text fields
 * arrive without the last byte of their area (so they end in 0); the fields from service_id on are
 * zero while the information comes straight from the card.
 */
public class Psam_information_cls {
    /** An empty record, for Mini_psam_information_get to fill. */
    public Psam_information_cls() {
    }

    /** The information type byte. */
    public byte type;
    /** The FSK telephone number (text, 20 bytes). */
    public byte[] FSK_tel;
    /** The backup FSK telephone number (text, 20 bytes). */
    public byte[] FSK_tel_bak;
    /** The access point name (text, 30 bytes). */
    public byte[] apn;
    /** The access point user (text, 30 bytes). */
    public byte[] user;
    /** The access point password (text, 30 bytes). */
    public byte[] password;
    /** The SMS centre number (text, 20 bytes). */
    public byte[] SMSC;
    /** The backup SMS centre number (text, 20 bytes). */
    public byte[] SMSC_bak;
    /** The master host address (4 bytes). */
    public byte[] master_ip;
    /** The master host send port. */
    public short master_sendport;
    /** The master host receive port. */
    public short master_recvport;
    /** The backup master host address (4 bytes). */
    public byte[] master_ip_bak;
    /** The backup master host send port. */
    public short master_sendport_bak;
    /** The backup master host receive port. */
    public short master_recvport_bak;
    /** The upgrade host address (4 bytes). */
    public byte[] upgrade_ip;
    /** The upgrade host send port. */
    public short upgrade_sendport;
    /** The upgrade host receive port. */
    public short upgrade_recvport;
    /** The backup upgrade host address (4 bytes). */
    public byte[] upgrade_ipbak;
    /** The backup upgrade host send port. */
    public short upgrade_sendport_bak;
    /** The backup upgrade host receive port. */
    public short upgrade_recvport_bak;
    /** The binding number (text, 20 bytes). */
    public byte[] binding_no;
    /** The service identifier (text, 15 bytes); zero until a password verification. */
    public byte[] service_id;
    /** The service address (text, 255 bytes). */
    public byte[] service_addr;
    /** The agent name (text, 30 bytes). */
    public byte[] agent_name;
    /** The service name (text, 50 bytes). */
    public byte[] service_name;
    /** The service telephone (text, 20 bytes). */
    public byte[] service_tel;
    /** The user telephone (text, 20 bytes). */
    public byte[] user_tel;
    /** The user address (text, 255 bytes). */
    public byte[] user_addr;
    /** The PSAM ID (17 bytes, always zero here). */
    public byte[] psam_id;
    /** The date (8 bytes, always zero). */
    public byte[] date;
    /** The modification date (8 bytes, always zero). */
    public byte[] modify_date;
    /** The modifier name (10 bytes, always zero). */
    public byte[] modify_name;
    /** The modification text (20 bytes, always zero). */
    public byte[] modify_txt;
    /** The version (2 bytes, always zero). */
    public byte[] version;
}
