// The portable terminal encoding: flag words coded by table position rather
// than by the host's bit values, the output speed as a row of the speed
// table, and the control characters in a fixed order.
#include <termios.h>

#include <cstring>
#include <iterator>

#include "rex_xdr.h"

namespace {

// Rows holding 0 never travel; a multi-bit field travels as its mask and as
// each of its values, so the field comes back whole.
constexpr tcflag_t kInTable[] = {IGNBRK, BRKINT, IGNPAR, PARMRK, INPCK, ISTRIP, INLCR,
                                 IGNCR,  ICRNL,  IUCLC,  IXON,   IXANY, IXOFF};

constexpr tcflag_t kOutTable[] = {OPOST, OLCUC,  ONLCR, OCRNL, ONOCR, ONLRET, OFILL, OFDEL,
                                  NLDLY, NL0,    NL1,   CRDLY, CR0,   CR1,    CR2,   CR3,
                                  TABDLY, TAB0,  TAB1,  TAB2,  TAB3,  BSDLY,  BS0,   BS1,
                                  VTDLY, VT0,    VT1,   FFDLY, FF0,   FF1};

// The last row is a bit Linux does not define; it travels like any other.
constexpr tcflag_t kCtrlTable[] = {CLOCAL, CREAD, CSIZE, CS5,    CS6,    CS7,
                                   CS8,    CSTOPB, HUPCL, PARENB, PARODD, 0x4000};

constexpr tcflag_t kLocTable[] = {ISIG, ICANON, XCASE, ECHO, ECHOE, ECHOK, ECHONL, NOFLSH, TOSTOP, IEXTEN};

constexpr speed_t kBaudTable[VN_EXE_NSPEEDS] = {B0,    B50,   B75,   B110,  B134,  B150,  B200,  B300,
                                                B600,  B1200, B1800, B2400, B4800, B9600, B19200, B38400};

// VEOL travels twice; the later position wins on decoding.
constexpr int kChrTable[VN_EXE_NCC] = {VINTR, VQUIT, VERASE, VKILL,  VEOF,     VEOL,     VEOL2,   VSWTC,  VSTART,
                                       VSTOP, VMIN,  VTIME,  VSUSP,  VEOL,     VREPRINT, VDISCARD, VWERASE, VLNEXT};

template <size_t N>
int encodeMode(const tcflag_t (&table)[N], tcflag_t host)
{
    unsigned word = 0;
    for (size_t i = 0; i < N; i++) {
        if (table[i] != 0 && (host & table[i]) == table[i])
            word |= 1u << i;
    }
    return static_cast<int>(word);
}

template <size_t N>
tcflag_t decodeMode(const tcflag_t (&table)[N], int word)
{
    tcflag_t host = 0;
    for (size_t i = 0; i < N; i++) {
        if (static_cast<unsigned>(word) & (1u << i))
            host |= table[i];
    }
    return host;
}

}  // namespace

extern "C" {

bool_t encodeTermios_(XDR *xdrs, struct termios *tio)
{
    int words[5] = {encodeMode(kInTable, tio->c_iflag), encodeMode(kOutTable, tio->c_oflag),
                    encodeMode(kCtrlTable, tio->c_cflag), encodeMode(kLocTable, tio->c_lflag), 0};
    const speed_t speed = cfgetospeed(tio);
    for (int i = 0; i < VN_EXE_NSPEEDS; i++) {
        if (kBaudTable[i] == speed) {
            words[4] = i;
            break;
        }
    }
    for (int &w : words) {
        if (!xdr_int(xdrs, &w))
            return FALSE;
    }
    for (int pos : kChrTable) {
        char c = static_cast<char>(tio->c_cc[pos]);
        if (!xdr_char(xdrs, &c))
            return FALSE;
    }
    return TRUE;
}

bool_t decodeTermios_(XDR *xdrs, struct termios *tio)
{
    int words[5];
    for (int &w : words) {
        if (!xdr_int(xdrs, &w))
            return FALSE;
    }
    char chars[VN_EXE_NCC];
    for (char &c : chars) {
        if (!xdr_char(xdrs, &c))
            return FALSE;
    }
    // The host keeps the output speed in a flag word about to be rewritten.
    // (Its input speed follows the output speed unless set apart, so there
    // is nothing else to keep.)
    speed_t outSpeed = cfgetospeed(tio);
    tio->c_iflag = decodeMode(kInTable, words[0]);
    tio->c_oflag = decodeMode(kOutTable, words[1]);
    tio->c_cflag = decodeMode(kCtrlTable, words[2]);
    tio->c_lflag = decodeMode(kLocTable, words[3]);
    // The speed index is the peer's word: outside the table the output speed
    // stays as it was.
    if (words[4] >= 0 && words[4] < VN_EXE_NSPEEDS)
        outSpeed = kBaudTable[words[4]];
    cfsetospeed(tio, outSpeed);
    memset(tio->c_cc, 0, sizeof tio->c_cc);
    for (size_t i = 0; i < std::size(kChrTable); i++)
        tio->c_cc[kChrTable[i]] = static_cast<cc_t>(chars[i]);
    return TRUE;
}

}  // extern "C"
