// The request path to the cluster-information daemon: master lookup over UDP,
// the TCP exchange with the master, redirections, retries and reply codes.
#include "lsclient/lsrequest.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/callnote.h"
#include "core/cedge.h"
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
struct masterInfo masterInfo_;
}

vorn::Timeout conntimeout_ = std::chrono::seconds(5);
vorn::Timeout recvtimeout_ = std::chrono::seconds(30);

namespace {

constexpr size_t REQUEST_BUF = 0xA0000;
// Two daemons naming each other in turn would bounce a request for ever.
constexpr int MAX_REDIRECTIONS = 4;
constexpr int ROUND_STEP_MS = 20;

bool setUp = false;
bool timeoutsRead = false;
// recvtimeout_ when the operator set VN_API_RECVTIMEOUT: it then bounds a
// wait under a caller's deadline too.
std::optional<vorn::Timeout> operatorRecvTimeout;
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

// A time-out parameter of this client: a value below one second, or none,
// gives the fallback.
vorn::Timeout timeoutParam(int row, vorn::Timeout fallback)
{
    const std::optional<vorn::Timeout> value = vorn::timeoutParam(genParams_[row].paramValue);
    return value && *value >= std::chrono::seconds(1) ? *value : fallback;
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

// One datagram into buffer before the deadline: its size, or -1 with vnerrno
// 12 (time-out), 70 or 2.
int receiveBefore(int chan, char *buffer, Clock::time_point deadline, struct sockaddr_in *from)
{
    const int fd = chanSock_(chan);
    socklen_t len = sizeof *from;
    const ssize_t n = vorn::datagramBefore(fd, POLLIN, deadline, [&] {
        return vorn::sockRecvFrom(fd, buffer, LIM_UDP_REPLY_MAX, MSG_DONTWAIT, reinterpret_cast<struct sockaddr *>(from),
                                  &len);
    });
    return n < 0 ? -1 : static_cast<int>(n);
}

// When a wait for a datagram that starts now ends: the connect time-out
// later, or the caller's deadline when that comes first.
Clock::time_point datagramWaitEnds()
{
    return Clock::now() + vorn::waitWithin(conntimeout_);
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

// Names the daemon at addr as what the calls wait for, in the words of a
// wait the caller's deadline ends.
void awaitDaemonAt(const struct sockaddr_in &addr)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    vorn::noteAwaiting("VNLS at ", text);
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

// One UDP request and its exchange, in phases: where to ask first, the
// server-hosts round, the wait for an answer, the fall back to the local
// daemon, and a daemon's redirection to the master. The request goes out
// again at each phase that changes whom it asks.
class UdpExchange {
public:
    UdpExchange(const char *req, int len, unsigned short refCode, const char *host, int options, char *reply,
                VNHeader *rhdr)
        : req_(req), len_(len), refCode_(refCode), host_(host), options_(options), reply_(reply), rhdr_(rhdr),
          serverHosts_(genParams_[VN_SERVER_HOSTS].paramValue)
    {
    }

    // The reply datagram's size in reply (with its header in rhdr), 0 after a
    // send-only request, or -1 with vnerrno set.
    int run()
    {
        if (!chooseTarget())
            return -1;
        if (inRound_) {
            if (!(options_ & LIM_SKIP_OWN_HOST) && !askOwnHost())
                return -1;
            names_ = serverHosts_;
            cursor_ = names_.data();
        } else {
            if (!send())
                return -1;
            if (options_ & LIM_SEND_ONLY)
                return 0;
        }
        restartWait();
        for (;;) {
            bool fromRound = false;
            if (inRound_) {
                switch (roundStep()) {
                case Round::Failed:
                    return -1;
                case Round::Asked:
                    continue;
                case Round::Readable:
                    fromRound = true;
                    break;
                case Round::Over:
                    if (options_ & LIM_SEND_ONLY)
                        return 0;
                    break;
                }
            }
            struct sockaddr_in from = {};
            int n = wait(&from);
            if (n < 0) {
                if (!fallBackToLocal())
                    return -1;
                continue;
            }
            switch (classify(n, from)) {
            case Datagram::NotOurs:
                // The round goes on, and its end may still fall back.
                if (fromRound)
                    roundCutShort_ = false;
                continue;
            case Datagram::Broken:
                vnerrno = VNERR_BAD_XDR;
                return -1;
            case Datagram::NoMaster:
                vnerrno = VNERR_NO_MASTER;
                return -1;
            case Datagram::Answer:
                return n;
            case Datagram::Redirection:
                if (!followRedirection(n))
                    return -1;
                continue;
            }
        }
    }

private:
    enum class Round { Asked, Readable, Over, Failed };
    enum class Datagram { NotOurs, Broken, NoMaster, Answer, Redirection };

    // The first to ask: the local daemon for a local request when no server
    // hosts are configured, a host the caller named, the master once known
    // or when there is nobody else, else the server hosts in turn.
    bool chooseTarget()
    {
        if ((options_ & LIM_LOCAL) && serverHosts_ == nullptr) {
            slot_ = LIM_SLOT_LOCAL;
            senders_.add(sockIds_[LIM_SLOT_LOCAL].sin_addr.s_addr);
        } else if (host_ != nullptr) {
            struct hostent *hp = Gethostbyname_(host_);
            if (hp == nullptr)
                return false;
            aimSlot(LIM_SLOT_NAMED, firstAddress(hp));
            senders_.add(hp);
            slot_ = LIM_SLOT_NAMED;
        } else if (limchans_[LIM_SLOT_MASTER_UDP] >= 0 || serverHosts_ == nullptr) {
            slot_ = LIM_SLOT_MASTER_UDP;
            senders_.add(sockIds_[LIM_SLOT_MASTER_UDP].sin_addr.s_addr);
        } else {
            slot_ = LIM_SLOT_NAMED;
            inRound_ = true;
        }
        return true;
    }

    // The round starts at the own host, which answers for itself when it is
    // the master or knows it.
    bool askOwnHost()
    {
        char *own = vnGetHostName();
        struct hostent *hp = own != nullptr ? Gethostbyname_(own) : nullptr;
        if (hp == nullptr) {
            vnerrno = vorn::unresolvedHostErrno();
            return false;
        }
        aimSlot(LIM_SLOT_NAMED, firstAddress(hp));
        senders_.add(hp);
        return send();
    }

    // One step of the server-hosts round: a datagram that arrived while the
    // step waited, else the request sent to the next server host (a name that
    // does not resolve is passed over). Once every name is asked the round is
    // over and the wait for the last answers starts, with the local daemon
    // asked only once after it.
    Round roundStep()
    {
        if (limchans_[slot_] >= 0 && readable(limchans_[slot_], ROUND_STEP_MS)) {
            roundCutShort_ = askedServerHost_;
            return Round::Readable;
        }
        char *word = cursor_ != nullptr ? getNextWord_(&cursor_) : nullptr;
        if (word != nullptr) {
            // The word lives in the reader's buffer, which the name look-up
            // may reuse.
            std::string name = word;
            struct hostent *hp = Gethostbyname_(name.c_str());
            if (hp == nullptr)
                return Round::Asked;
            aimSlot(LIM_SLOT_NAMED, firstAddress(hp));
            senders_.add(hp);
            if (!send())
                return Round::Failed;
            askedServerHost_ = true;
            return Round::Asked;
        }
        inRound_ = false;
        // After a round the local daemon is asked once, not twice.
        localRetried_ = true;
        restartWait();
        return Round::Over;
    }

    // One datagram on the channel asked last, before the deadline: its size,
    // or -1 with vnerrno set (12 when nothing came).
    int wait(struct sockaddr_in *from)
    {
        if (limchans_[slot_] < 0) {
            vnerrno = VNERR_TIME_OUT;
            return -1;
        }
        return receiveBefore(limchans_[slot_], reply_, deadline_, from);
    }

    // Nothing came: ask the local daemon, twice at most, unless the caller
    // named the host or a server host's answer already ended the round.
    bool fallBackToLocal()
    {
        if (vnerrno != VNERR_TIME_OUT)
            return false;
        if (host_ != nullptr || roundCutShort_) {
            vnerrno = VNERR_TIME_OUT;
            return false;
        }
        if (slot_ == LIM_SLOT_LOCAL) {
            if (localRetried_) {
                vnerrno = VNERR_VNLS_DOWN;
                return false;
            }
            localRetried_ = true;
        }
        return ask(LIM_SLOT_LOCAL, sockIds_[LIM_SLOT_LOCAL].sin_addr.s_addr);
    }

    // What a datagram of n bytes from from is to this request.
    Datagram classify(int n, const struct sockaddr_in &from)
    {
        if (!senders_.accepts(from))
            return Datagram::NotOurs;
        if (!decodeHeader(reply_, n, rhdr_))
            return Datagram::Broken;
        // A late answer to an earlier request.
        if (rhdr_->refCode != refCode_)
            return Datagram::NotOurs;
        if (rhdr_->opCode == VNE_MASTER_UNKNW)
            return Datagram::NoMaster;
        return rhdr_->opCode == VNE_WRONG_MASTER ? Datagram::Redirection : Datagram::Answer;
    }

    // The daemon named the master: ask it, unless the daemons keep naming
    // each other, name nobody, or name the master that was asked already.
    bool followRedirection(int n)
    {
        struct masterInfo master = {};
        if (!decodeBody(reply_ + VN_HEADER_LEN, datagramBody(*rhdr_, n), &master, vorn::codec<xdr_masterInfo>,
                        rhdr_))
            return false;
        bool repeated = lastAnnounced_.has_value() && master.addr == *lastAnnounced_;
        if (++redirections_ > MAX_REDIRECTIONS
            || !((master.addr != 0 && !repeated) || limchans_[LIM_SLOT_MASTER_UDP] < 0)) {
            vnerrno = repeated ? VNERR_TIME_OUT : VNERR_NO_MASTER;
            return false;
        }
        lastAnnounced_ = master.addr;
        vorn::lsTakeMaster(&master);
        return ask(LIM_SLOT_MASTER_UDP, master.addr);
    }

    // Sends the request again, to slot alone, and waits for it afresh.
    bool ask(int slot, in_addr_t addr)
    {
        slot_ = slot;
        senders_.clear();
        senders_.add(addr);
        if (!send())
            return false;
        restartWait();
        return true;
    }

    bool send()
    {
        awaitDaemonAt(sockIds_[slot_]);
        return sendToSlot(slot_, req_, len_);
    }

    void restartWait() { deadline_ = datagramWaitEnds(); }

    const char *req_;
    int len_;
    unsigned short refCode_;
    const char *host_;
    int options_;
    char *reply_;
    VNHeader *rhdr_;
    const char *serverHosts_;

    int slot_ = LIM_SLOT_LOCAL;
    Senders senders_;
    Clock::time_point deadline_;
    // The round: the names left, whether a server host (not only the own
    // host) was asked, and whether a datagram that came during the round
    // ends it without a fall back.
    bool inRound_ = false;
    std::string names_;
    char *cursor_ = nullptr;
    bool askedServerHost_ = false;
    bool roundCutShort_ = false;
    bool localRetried_ = false;
    int redirections_ = 0;
    std::optional<in_addr_t> lastAnnounced_;
};

bool masterKnown()
{
    return sockIds_[LIM_SLOT_MASTER_TCP].sin_addr.s_addr != 0;
}

// Every TCP reply body is read into this memory: each is decoded before the
// next request goes out, and a scrape's large host reply then needs no fresh
// pages each time.
vorn::ReplyRoom tcpReplies;

// The TCP exchange with the master: the reply header in rhdr and its body in
// body (bodyLen bytes, in tcpReplies until the next exchange), or -1 with
// vnerrno set.
int callLSTCP(char *req, int len, int options, VNHeader *rhdr, char *&body, unsigned &bodyLen)
{
    static const char fname[] = "callLSTCP";
    if (logclass & (LC_TRACE | LC_COMM))
        vnSysLog(LOG_DEBUG2, "%s: Entering...req_size=%d", fname, len);
    if (!masterKnown() && vnGetMasterName() == nullptr)
        return -1;

    bool retried = false;
    for (;;) {
        int &chan = limchans_[LIM_SLOT_MASTER_TCP];
        awaitDaemonAt(sockIds_[LIM_SLOT_MASTER_TCP]);
        if (chan < 0) {
            chan = chanClientSocket_(AF_INET, SOCK_STREAM, 0);
            if (chan < 0)
                return -1;
            if (chanConnect(chan, &sockIds_[LIM_SLOT_MASTER_TCP], vorn::timeoutMillis(conntimeout_), 0) < 0) {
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
        char *reply = nullptr;
        int replyLen = 0;
        if (vorn::chanRPCInto(chan, &in, tcpReplies, &reply, &replyLen, rhdr,
                              vorn::timeoutMillis(vorn::replyBound(operatorRecvTimeout, recvtimeout_))) < 0) {
            closeSlot(LIM_SLOT_MASTER_TCP);
            return -1;
        }
        if (rhdr->opCode == VNE_MASTER_UNKNW) {
            vnerrno = VNERR_NO_MASTER;
            closeSlot(LIM_SLOT_MASTER_TCP);
            return -1;
        }
        if (rhdr->opCode == VNE_WRONG_MASTER) {
            struct masterInfo master = {};
            bool decoded = decodeBody(reply, static_cast<unsigned>(replyLen), &master,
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
        body = reply;
        bodyLen = static_cast<unsigned>(replyLen);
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
try {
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
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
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
    return receiveBefore(chan, buffer, datagramWaitEnds(), &from);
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
try {
    if (initLimSock_() < 0)
        return -1;
    // The names this request resolves (the own host, the server hosts) are
    // never asked of the daemon: that would start another request.
    vorn::DaemonQueryGuard guard;
    if (!timeoutsRead) {
        conntimeout_ = timeoutParam(VN_API_CONNTIMEOUT, std::chrono::seconds(5));
        recvtimeout_ = timeoutParam(VN_API_RECVTIMEOUT, std::chrono::seconds(30));
        if (genParams_[VN_API_RECVTIMEOUT].paramValue != nullptr)
            operatorRecvTimeout = recvtimeout_;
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
    std::unique_ptr<char[]> datagram;
    if (options & LIM_TCP) {
        if (callLSTCP(request.get(), len, options, &replyHdr, body, bodyLen) < 0)
            return -1;
    } else {
        datagram.reset(new char[LIM_UDP_REPLY_MAX]);
        int n = UdpExchange(request.get(), len, reqHdr.refCode, host, options, datagram.get(), &replyHdr).run();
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
} catch (const std::exception &) {
    return vorn::memoryFailure(-1);
}

}  // extern "C"
