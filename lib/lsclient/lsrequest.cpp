// The request path to the cluster-information daemon: master lookup over UDP,
// the TCP exchange with the master, redirections, retries and reply codes.
#include "lsclient/lsrequest.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/hostcache.h"
#include "core/linereader.h"
#include "core/log.h"
#include "core/lshooks.h"
#include "core/sockio.h"
#include "lsclient/lsclient.h"
#include "vorn/error.h"
#include "vorn/lsapi.h"
#include "vorn/params.h"

extern "C" {
struct sockaddr_in sockIds_[4];
int limchans_[4] = {-1, -1, -1, -1};
int conntimeout_ = 5;
int recvtimeout_ = 30;
struct masterInfo masterInfo_;
}

namespace {

constexpr size_t REQUEST_BUF = 0xA0000;
// Two daemons naming each other in turn would bounce a request for ever.
constexpr int MAX_REDIRECTIONS = 4;
constexpr int ROUND_STEP_MS = 20;

bool setUp = false;
bool timeoutsRead = false;
unsigned short udpPort = 0;

using Clock = std::chrono::steady_clock;

// A whole number from 1 to 65535, or 0.
unsigned short parsePort(const char *text)
{
    long value = 0;
    const char *end = text + std::strlen(text);
    auto [p, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || p != end || value < 1 || value > 65535)
        return 0;
    return static_cast<unsigned short>(value);
}

// Seconds of a time-out parameter; fallback when unset, not a number or
// below 1.
int timeoutParam(int row, int fallback)
{
    const char *text = genParams_[row].paramValue;
    if (text == nullptr)
        return fallback;
    long value = 0;
    auto [p, ec] = std::from_chars(text, text + std::strlen(text), value);
    (void)p;
    if (ec != std::errc() || value < 1 || value > 86400 * 365)
        return fallback;
    return static_cast<int>(value);
}

void closeSlot(int slot)
{
    if (limchans_[slot] >= 0) {
        int saved = errno;
        chanClose_(limchans_[slot]);
        errno = saved;
        limchans_[slot] = -1;
    }
}

bool isLoopback(in_addr_t addr)
{
    return (ntohl(addr) >> 24) == 127;
}

// The senders a reply may come from: the daemon's UDP port on an address of
// a host the request went to. Anyone else answering could re-target the
// client to a master of its choosing.
class Senders {
public:
    void clear()
    {
        addrs_.clear();
        loopback_ = false;
    }
    void add(in_addr_t addr)
    {
        addrs_.push_back(addr);
        if (isLoopback(addr))
            loopback_ = true;
    }
    void add(const struct hostent *hp)
    {
        for (char **a = hp->h_addr_list; a != nullptr && *a != nullptr; a++) {
            in_addr_t addr;
            std::memcpy(&addr, *a, sizeof addr);
            add(addr);
        }
    }
    bool accepts(const struct sockaddr_in &from) const
    {
        if (ntohs(from.sin_port) != udpPort)
            return false;
        if (loopback_ && isLoopback(from.sin_addr.s_addr))
            return true;
        for (in_addr_t a : addrs_) {
            if (a == from.sin_addr.s_addr)
                return true;
        }
        return false;
    }

private:
    std::vector<in_addr_t> addrs_;
    bool loopback_ = false;
};

int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One datagram into buffer before the deadline: its size, or -1 with vnerrno
// 12 (time-out), 70 or 2.
int receiveBefore(int chan, char *buffer, Clock::time_point deadline, struct sockaddr_in *from)
{
    int ms = remainingMs(deadline);
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    int fd = chanSock_(chan);
    int ready = rd_select_(fd, &tv);
    if (ready <= 0) {
        vnerrno = ready < 0 ? VNERR_SELECT_SYS : VNERR_TIME_OUT;
        return -1;
    }
    socklen_t len = sizeof *from;
    ssize_t n = recvfrom(fd, buffer, LIM_UDP_REPLY_MAX, 0, reinterpret_cast<struct sockaddr *>(from), &len);
    if (n < 0) {
        vnerrno = VNERR_MSG_SYS;
        return -1;
    }
    return static_cast<int>(n);
}

bool readable(int chan, int ms)
{
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    return rd_select_(chanSock_(chan), &tv) > 0;
}

bool sendToSlot(int slot, const char *req, int len)
{
    if (limchans_[slot] < 0) {
        limchans_[slot] = createLimSock_(nullptr);
        if (limchans_[slot] < 0)
            return false;
    }
    return chanSendData(limchans_[slot], const_cast<char *>(req), len, &sockIds_[slot]) == 0;
}

void aimSlot(int slot, in_addr_t addr)
{
    sockIds_[slot].sin_family = AF_INET;
    sockIds_[slot].sin_addr.s_addr = addr;
    sockIds_[slot].sin_port = htons(udpPort);
}

in_addr_t firstAddress(const struct hostent *hp)
{
    in_addr_t addr = 0;
    if (hp->h_addr_list != nullptr && hp->h_addr_list[0] != nullptr)
        std::memcpy(&addr, hp->h_addr_list[0], sizeof addr);
    return addr;
}

bool decodeHeader(const char *buf, int len, VNHeader *hdr)
{
    if (len < VN_HEADER_LEN)
        return false;
    XDR xdrs;
    xdrmem_create(&xdrs, const_cast<char *>(buf), VN_HEADER_LEN, XDR_DECODE);
    bool ok = xdr_VNHeader(&xdrs, hdr);
    xdr_destroy(&xdrs);
    return ok;
}

// Decodes a reply body of len bytes into record; false with vnerrno 1.
bool decodeBody(char *body, unsigned len, void *record, vnXdrCodec codec, VNHeader *hdr)
{
    XDR xdrs;
    xdrmem_create(&xdrs, len > 0 ? body : const_cast<char *>(""), len, XDR_DECODE);
    bool ok = codec(&xdrs, record, hdr, nullptr);
    xdr_destroy(&xdrs);
    if (!ok)
        vnerrno = VNERR_BAD_XDR;
    return ok;
}

// The body of a datagram of n bytes: at most what its header announces.
unsigned datagramBody(const VNHeader &hdr, int n)
{
    unsigned got = static_cast<unsigned>(n - VN_HEADER_LEN);
    return hdr.length < got ? hdr.length : got;
}

// The UDP exchange: the reply datagram's size in reply (with its header in
// rhdr), 0 after a send-only request, or -1 with vnerrno set.
int callLSUDP(const char *req, int len, unsigned short refCode, const char *host, int options, char *reply,
              VNHeader *rhdr)
{
    const char *serverHosts = genParams_[VN_SERVER_HOSTS].paramValue;
    Senders senders;
    int slot;
    bool round = false;
    if ((options & LIM_LOCAL) && serverHosts == nullptr) {
        slot = LIM_SLOT_LOCAL;
    } else if (host != nullptr) {
        struct hostent *hp = Gethostbyname_(host);
        if (hp == nullptr)
            return -1;
        aimSlot(LIM_SLOT_NAMED, firstAddress(hp));
        senders.add(hp);
        slot = LIM_SLOT_NAMED;
    } else if (limchans_[LIM_SLOT_MASTER_UDP] >= 0 || serverHosts == nullptr) {
        slot = LIM_SLOT_MASTER_UDP;
    } else {
        slot = LIM_SLOT_NAMED;
        round = true;
    }
    if (slot == LIM_SLOT_LOCAL)
        senders.add(sockIds_[LIM_SLOT_LOCAL].sin_addr.s_addr);
    else if (slot == LIM_SLOT_MASTER_UDP)
        senders.add(sockIds_[LIM_SLOT_MASTER_UDP].sin_addr.s_addr);

    int retries = 0;
    bool sentToServer = false;
    bool cutShort = false;
    std::string names;
    char *cursor = nullptr;
    if (round) {
        if (!(options & LIM_SKIP_OWN_HOST)) {
            char *own = vnGetHostName();
            struct hostent *hp = own != nullptr ? Gethostbyname_(own) : nullptr;
            if (hp == nullptr) {
                vnerrno = VNERR_BAD_HOST;
                return -1;
            }
            aimSlot(LIM_SLOT_NAMED, firstAddress(hp));
            senders.add(hp);
            if (!sendToSlot(slot, req, len))
                return -1;
        }
        names = serverHosts;
        cursor = names.data();
    } else {
        if (!sendToSlot(slot, req, len))
            return -1;
        if (options & LIM_SEND_ONLY)
            return 0;
    }

    int redirections = 0;
    bool announced = false;
    in_addr_t lastAnnounced = 0;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(conntimeout_);
    for (;;) {
        bool fromRound = false;
        if (round) {
            if (limchans_[slot] >= 0 && readable(limchans_[slot], ROUND_STEP_MS)) {
                cutShort = sentToServer;
                fromRound = true;
            } else {
                char *word = cursor != nullptr ? getNextWord_(&cursor) : nullptr;
                if (word != nullptr) {
                    // The word lives in the reader's buffer, which the name
                    // look-up may reuse.
                    std::string name = word;
                    struct hostent *hp = Gethostbyname_(name.c_str());
                    if (hp == nullptr)
                        continue;
                    aimSlot(LIM_SLOT_NAMED, firstAddress(hp));
                    senders.add(hp);
                    if (!sendToSlot(slot, req, len))
                        return -1;
                    sentToServer = true;
                    continue;
                }
                round = false;
                retries = 1;
                if (options & LIM_SEND_ONLY)
                    return 0;
                deadline = Clock::now() + std::chrono::seconds(conntimeout_);
            }
        }

        struct sockaddr_in from = {};
        int n = -1;
        if (limchans_[slot] >= 0)
            n = receiveBefore(limchans_[slot], reply, deadline, &from);
        else
            vnerrno = VNERR_TIME_OUT;
        if (n < 0) {
            if (vnerrno != VNERR_TIME_OUT)
                return -1;
            if (host != nullptr || cutShort) {
                vnerrno = VNERR_TIME_OUT;
                return -1;
            }
            if (slot == LIM_SLOT_LOCAL && retries > 0) {
                vnerrno = VNERR_VNLS_DOWN;
                return -1;
            }
            if (slot == LIM_SLOT_LOCAL)
                retries++;
            slot = LIM_SLOT_LOCAL;
            senders.clear();
            senders.add(sockIds_[LIM_SLOT_LOCAL].sin_addr.s_addr);
            if (!sendToSlot(slot, req, len))
                return -1;
            deadline = Clock::now() + std::chrono::seconds(conntimeout_);
            continue;
        }
        if (!senders.accepts(from)) {
            if (fromRound) {
                round = true;
                cutShort = false;
            }
            continue;
        }
        if (!decodeHeader(reply, n, rhdr)) {
            vnerrno = VNERR_BAD_XDR;
            return -1;
        }
        if (rhdr->refCode != refCode) {
            // A late answer to an earlier request.
            if (fromRound) {
                round = true;
                cutShort = false;
            }
            continue;
        }
        if (rhdr->opCode == VNE_MASTER_UNKNW) {
            vnerrno = VNERR_NO_MASTER;
            return -1;
        }
        if (rhdr->opCode != VNE_WRONG_MASTER)
            return n;

        struct masterInfo master = {};
        if (!decodeBody(reply + VN_HEADER_LEN, datagramBody(*rhdr, n), &master, vorn::codec<xdr_masterInfo>,
                        rhdr))
            return -1;
        bool repeated = announced && master.addr == lastAnnounced;
        if (++redirections > MAX_REDIRECTIONS
            || !((master.addr != 0 && !repeated) || limchans_[LIM_SLOT_MASTER_UDP] < 0)) {
            vnerrno = repeated ? VNERR_TIME_OUT : VNERR_NO_MASTER;
            return -1;
        }
        announced = true;
        lastAnnounced = master.addr;
        vorn::lsTakeMaster(&master);
        slot = LIM_SLOT_MASTER_UDP;
        senders.clear();
        senders.add(master.addr);
        if (!sendToSlot(slot, req, len))
            return -1;
        deadline = Clock::now() + std::chrono::seconds(conntimeout_);
    }
}

bool masterKnown()
{
    return sockIds_[LIM_SLOT_MASTER_TCP].sin_addr.s_addr != 0;
}

// Owns a reply body that chanRPC allocated.
struct BodyDeleter {
    void operator()(char *p) const { std::free(p); }
};
using Body = std::unique_ptr<char, BodyDeleter>;

// The TCP exchange with the master: the reply header in rhdr and its body in
// body (bodyLen bytes), or -1 with vnerrno set.
int callLSTCP(char *req, int len, int options, VNHeader *rhdr, Body &body, unsigned &bodyLen)
{
    static const char fname[] = "callLSTCP";
    if (logclass & (LC_TRACE | LC_COMM))
        vnSysLog(LOG_DEBUG2, "%s: Entering...req_size=%d", fname, len);
    if (!masterKnown() && vnGetMasterName() == nullptr)
        return -1;

    bool retried = false;
    for (;;) {
        int &chan = limchans_[LIM_SLOT_MASTER_TCP];
        if (chan < 0) {
            chan = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
            if (chan < 0)
                return -1;
            if (chanConnect(chan, &sockIds_[LIM_SLOT_MASTER_TCP], conntimeout_ * 1000, 0) < 0) {
                int err = errno;
                char addr[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &sockIds_[LIM_SLOT_MASTER_TCP].sin_addr, addr, sizeof addr);
                vnSysLog(LOG_DEBUG, "%s: failed in connecting to limChans_[TCP]=<%d> <%s>", fname, chan, addr);
                // A refusal is the daemon being down, not a failed system call.
                if (vnerrno != VNERR_TIME_OUT && err == ECONNREFUSED)
                    vnerrno = VNERR_VNLS_DOWN;
                int failure = vnerrno;
                bool retryable = vnerrno != VNERR_TIME_OUT && (err == ECONNREFUSED || err == ENETUNREACH);
                closeSlot(LIM_SLOT_MASTER_TCP);
                if (retryable && !retried && vnGetMasterName() != nullptr) {
                    retried = true;
                    continue;
                }
                sockIds_[LIM_SLOT_MASTER_TCP].sin_addr.s_addr = 0;
                sockIds_[LIM_SLOT_MASTER_TCP].sin_port = 0;
                if (retried || !retryable)
                    vnerrno = failure;
                errno = err;
                return -1;
            }
        }

        Buffer in = {};
        in.data = req;
        in.len = len;
        Buffer out = {};
        if (chanRPC(chan, &in, &out, rhdr, recvtimeout_ * 1000) < 0) {
            closeSlot(LIM_SLOT_MASTER_TCP);
            return -1;
        }
        Body reply(out.data);
        if (rhdr->opCode == VNE_MASTER_UNKNW) {
            vnerrno = VNERR_NO_MASTER;
            closeSlot(LIM_SLOT_MASTER_TCP);
            return -1;
        }
        if (rhdr->opCode == VNE_WRONG_MASTER) {
            struct masterInfo master = {};
            bool decoded = decodeBody(reply.get(), static_cast<unsigned>(out.len), &master,
                                      vorn::codec<xdr_masterInfo>, rhdr);
            closeSlot(LIM_SLOT_MASTER_TCP);
            if (!decoded)
                return -1;
            if (master.addr == 0 || master.addr == sockIds_[LIM_SLOT_MASTER_UDP].sin_addr.s_addr) {
                vnerrno = VNERR_NO_MASTER;
                return -1;
            }
            vorn::lsTakeMaster(&master);
            if (retried) {
                vnerrno = VNERR_VNLS_DOWN;
                return -1;
            }
            retried = true;
            continue;
        }
        if (!(options & LIM_KEEP_CONN))
            closeSlot(LIM_SLOT_MASTER_TCP);
        body = std::move(reply);
        bodyLen = static_cast<unsigned>(out.len);
        return 0;
    }
}

}  // namespace

namespace vorn {

void lsTakeMaster(const struct masterInfo *master)
{
    masterInfo_ = *master;
    sockIds_[LIM_SLOT_MASTER_UDP].sin_family = AF_INET;
    sockIds_[LIM_SLOT_MASTER_UDP].sin_addr.s_addr = master->addr;
    sockIds_[LIM_SLOT_MASTER_UDP].sin_port = htons(udpPort);
    sockIds_[LIM_SLOT_MASTER_TCP].sin_family = AF_INET;
    sockIds_[LIM_SLOT_MASTER_TCP].sin_addr.s_addr = master->addr;
    sockIds_[LIM_SLOT_MASTER_TCP].sin_port = master->portno;
    closeSlot(LIM_SLOT_MASTER_UDP);
    closeSlot(LIM_SLOT_MASTER_TCP);
}

unsigned short lsUdpPort()
{
    return udpPort;
}

}  // namespace vorn

extern "C" {

int initLimSock_(void)
{
    vorn::lsClientInit();
    if (setUp)
        return 0;
    if (initenv_(nullptr, nullptr) < 0)
        return -1;
    unsigned short port = 0;
    if (const char *text = genParams_[VN_LS_PORT].paramValue) {
        port = parsePort(text);
    } else if (genParams_[VN_LS_DEBUG].paramValue != nullptr) {
        port = 36000;
    } else if (struct servent *sv = getservbyname("vnls", "udp")) {
        port = ntohs(static_cast<unsigned short>(sv->s_port));
    }
    if (port == 0) {
        vnerrno = VNERR_VNLS_NREG;
        return -1;
    }
    udpPort = port;
    for (int slot = 0; slot < 3; slot++) {
        aimSlot(slot, htonl(INADDR_LOOPBACK));
        limchans_[slot] = -1;
    }
    sockIds_[LIM_SLOT_MASTER_TCP] = {};
    sockIds_[LIM_SLOT_MASTER_TCP].sin_family = AF_INET;
    limchans_[LIM_SLOT_MASTER_TCP] = -1;
    setUp = true;
    return 0;
}

int createLimSock_(struct sockaddr_in *address)
{
    int chan = chanClientSocket_(AF_INET, SOCK_DGRAM, 0);
    if (chan < 0)
        return -1;
    if (address != nullptr && chanConnect(chan, address, 0, 0) < 0) {
        chanClose_(chan);
        return -1;
    }
    return chan;
}

int rcvreply_(int chan, char *buffer)
{
    struct sockaddr_in from = {};
    return receiveBefore(chan, buffer, Clock::now() + std::chrono::seconds(conntimeout_), &from);
}

void err_return_(int code)
{
    static const struct {
        int reply;
        int error;
    } mapped[] = {
        {VNE_WRONG_MASTER, VNERR_NO_MASTER},        {VNE_INVALID_RESREQ, VNERR_BAD_EXP},
        {VNE_NO_OKHOST, VNERR_NO_HOST},             {VNE_NO_ELHOST_EX, VNERR_NO_ELHOST},
        {VNE_INVALID_DATA, VNERR_BAD_ARGS},         {VNE_INVALID_REQ_CODE, VNERR_PROTOCOL_VNLS},
        {VNE_MASTER_UNKNW, VNERR_NO_MASTER},        {VNE_DENIED, VNERR_VNLS_DENIED},
        {VNE_IGNORED, VNERR_VNLS_IGNORE},           {VNE_UNKWN_HOST, VNERR_VNLS_BADHOST},
        {VNE_UNKWN_MODEL, VNERR_VNLS_BADMODEL},     {VNE_LOCKED_AL, VNERR_VNLS_LOCKED},
        {VNE_NOT_LOCKED, VNERR_VNLS_NOTLOCKED},     {VNE_INVALID_SERVID_EX, VNERR_BAD_SERVID},
        {VNE_NAUTH_HOST, VNERR_FOREIGN_HOST},       {VNE_UNKWN_RNAME, VNERR_UNKWN_RESNAME},
        {VNE_UNKWN_RVAL, VNERR_UNKWN_RESVALUE},     {VNE_NO_MEM_EX, VNERR_VNLS_NOMEM},
        {VNE_INVALID_FILTER, VNERR_BAD_NAMELIST},   {VNE_INVALID_RESOURCE_EX, VNERR_BAD_RESOURCE},
        {VNE_NO_RESOURCE_EX, VNERR_NO_RESOURCE},    {VNE_KWN_MIGRANT, VNERR_HOST_EXISTS},
        {VNE_MIGRANT_DENIED, VNERR_VNLS_DENIED},
    };
    for (const auto &m : mapped) {
        if (m.reply == code) {
            vnerrno = m.error;
            return;
        }
    }
    vnerrno = code + VNE_UNMAPPED_BASE;
}

int callLim_(int reqCode, void *dsend, vnXdrCodec xdr_sfunc, void *drecv, vnXdrCodec xdr_rfunc, char *host,
             int options, struct VNHeader *hdr)
{
    if (initLimSock_() < 0)
        return -1;
    // The names this request resolves (the own host, the server hosts) are
    // never asked of the daemon: that would start another request.
    vorn::DaemonQueryGuard guard;
    if (!timeoutsRead) {
        conntimeout_ = timeoutParam(VN_API_CONNTIMEOUT, 5);
        recvtimeout_ = timeoutParam(VN_API_RECVTIMEOUT, 30);
        timeoutsRead = true;
    }

    VNHeader reqHdr;
    initVNHeader_(&reqHdr);
    reqHdr.opCode = static_cast<short>(reqCode);
    reqHdr.refCode = static_cast<unsigned short>(getRefNum_());
    std::unique_ptr<char[]> request(new char[REQUEST_BUF]);
    XDR xdrs;
    xdrmem_create(&xdrs, request.get(), REQUEST_BUF, XDR_ENCODE);
    bool encoded = xdr_encodeMsg(&xdrs, dsend, &reqHdr, xdr_sfunc, 0, nullptr);
    int len = static_cast<int>(XDR_GETPOS(&xdrs));
    xdr_destroy(&xdrs);
    if (!encoded) {
        vnerrno = VNERR_BAD_XDR;
        return -1;
    }

    VNHeader replyHdr = {};
    char *body = nullptr;
    unsigned bodyLen = 0;
    Body tcpBody;
    std::unique_ptr<char[]> datagram;
    if (options & LIM_TCP) {
        if (callLSTCP(request.get(), len, options, &replyHdr, tcpBody, bodyLen) < 0)
            return -1;
        body = tcpBody.get();
    } else {
        datagram.reset(new char[LIM_UDP_REPLY_MAX]);
        int n = callLSUDP(request.get(), len, reqHdr.refCode, host, options, datagram.get(), &replyHdr);
        if (n < 0)
            return -1;
        if (options & LIM_SEND_ONLY)
            return 0;
        body = datagram.get() + VN_HEADER_LEN;
        bodyLen = datagramBody(replyHdr, n);
    }
    if (replyHdr.opCode != VNE_NO_ERR_EX) {
        err_return_(replyHdr.opCode);
        return -1;
    }
    if (drecv != nullptr && xdr_rfunc != nullptr && !decodeBody(body, bodyLen, drecv, xdr_rfunc, &replyHdr))
        return -1;
    if (hdr != nullptr)
        *hdr = replyHdr;
    return 0;
}

}  // extern "C"
