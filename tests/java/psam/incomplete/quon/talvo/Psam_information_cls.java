package quon.talvo;

/** The information class of an older terminal API: it lacks the last field, "version". */
public class Psam_information_cls {
    public byte type;
    public byte[] FSK_tel;
    public byte[] FSK_tel_bak;
    public byte[] apn;
    public byte[] user;
    public byte[] password;
    public byte[] SMSC;
    public byte[] SMSC_bak;
    public byte[] master_ip;
    public short master_sendport;
    public short master_recvport;
    public byte[] master_ip_bak;
    public short master_sendport_bak;
    public short master_recvport_bak;
    public byte[] upgrade_ip;
    public short upgrade_sendport;
    public short upgrade_recvport;
    public byte[] upgrade_ipbak;
    public short upgrade_sendport_bak;
    public short upgrade_recvport_bak;
    public byte[] binding_no;
    public byte[] service_id;
    public byte[] service_addr;
    public byte[] agent_name;
    public byte[] service_name;
    public byte[] service_tel;
    public byte[] user_tel;
    public byte[] user_addr;
    public byte[] psam_id;
    public byte[] date;
    public byte[] modify_date;
    public byte[] modify_name;
    public byte[] modify_txt;
}
