// Host query request and host reply codecs against bytes written by hand from
// the wire layout, at the current version and on both sides of every gate.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "batch_xdr.h"
#include "core/support/bewriter.h"
#include "core/support/memory_limit.h"
#include "vorn/batch_error.h"

using vorn::codec;
using vorn::test::BeWriter;
using vorn::test::Bytes;
using vorn::test::decodeWith;
using vorn::test::encodeWith;
using vorn::test::headerOf;
using vorn::test::hex;

namespace {

// The id is wider than one 32-bit wire word and goes out as two; writeHost gives the value -1 a
// form of its own.
struct Job {
    VN_LONG_INT id;
    short nslots;
    int jStatus;
};

// One host as plain values; toRecord points a hostInfoEnt at them.
struct HostData {
    // These strings own the characters that record() hands out as bare pointers, so a HostData
    // must outlive its record and stay unmodified while the record is in use.
    std::string host, windows, hCtrlMsg, hgroups, queues;
    float cpuFactor = 1.0f;
    // userJobLimit, maxJobs, numJobs, numRUN, numSSUSP, numUSUSP, hStatus,
    // attr, mig
    std::array<int, 9> ints{};
    int affinity = 0;
    // plainHost sizes these: nIdx / 32 + 1 words for the two busy vectors and nIdx floats for each
    // of the four load vectors. writeHost and expectHost index them on that assumption.
    std::vector<int> busySched, busyStop;
    std::vector<float> loadSched, loadStop, realLoad, load;
    int numRESERVE = 0;
    std::array<unsigned, 32> ports{};
    std::array<unsigned char, 128> gpu{};
    std::vector<Job> jobs;
    std::array<float, 3> rq{};

    // Builds a record that borrows everything from this object and from jobStore, so it must not
    // be passed to a freeing function. Each host needs its own empty jobStore: h.jobs points at
    // the start of the store, while njobs counts this host's jobs only. The record's nIdx stays 0,
    // since the reply carries that number.
    hostInfoEnt record(std::vector<hostJob> &jobStore)
    {
        hostInfoEnt h{};
        h.host = host.data();
        h.windows = windows.data();
        h.hCtrlMsg = hCtrlMsg.data();
        h.hgroups = hgroups.data();
        h.queues = queues.data();
        h.cpuFactor = cpuFactor;
        // The order here must match the comment on ints, and it is also the order in which
        // writeHost sends them; expectHost repeats it when reading back.
        int *dst[] = {&h.userJobLimit, &h.maxJobs, &h.numJobs, &h.numRUN, &h.numSSUSP, &h.numUSUSP,
                      &h.hStatus, &h.attr, &h.mig};
        for (size_t i = 0; i < ints.size(); i++)
            *dst[i] = ints[i];
        h.affinity = affinity;
        h.busySched = busySched.data();
        h.busyStop = busyStop.data();
        h.loadSched = loadSched.data();
        h.loadStop = loadStop.data();
        h.realLoad = realLoad.data();
        h.load = load.data();
        h.numRESERVE = numRESERVE;
        // The byte count comes from the destination, so the array in HostData has to be at least
        // as large as the one in the record. The same holds for gpu and rq below.
        memcpy(h.ports, ports.data(), sizeof(h.ports));
        memcpy(h.gpuAllocation, gpu.data(), sizeof(h.gpuAllocation));
        for (const Job &j : jobs)
            jobStore.push_back(hostJob{j.id, j.nslots, j.jStatus});
        h.njobs = static_cast<int>(jobs.size());
        // Taken only after the loop, because push_back may move the vector's storage and leave an
        // earlier pointer dangling.
        h.jobs = jobStore.data();
        memcpy(h.rq, rq.data(), sizeof(h.rq));
        return h;
    }
};

HostData plainHost(const std::string &name, int nIdx)
{
    HostData d;
    d.host = name;
    // One bit per index, with a spare word at exact multiples: 13 gives 1 word, 31 gives 1 and 32
    // gives 2. The codec must use the same formula, or all later fields shift.
    size_t words = static_cast<size_t>(nIdx / 32 + 1);
    d.busySched.assign(words, 0);
    d.busyStop.assign(words, 0);
    d.loadSched.assign(nIdx, 0.0f);
    d.loadStop.assign(nIdx, 0.0f);
    d.realLoad.assign(nIdx, 0.0f);
    d.load.assign(nIdx, 0.0f);
    return d;
}

HostData busyHost(int nIdx)
{
    HostData d = plainHost("node042.example", nIdx);
    d.windows = "8:00-18:00";
    d.hCtrlMsg = "closed by admin";
    d.hgroups = "gpu_hosts ";
    d.queues = "normal short";
    d.cpuFactor = 2.5f;
    // Values in the order of ints: userJobLimit 4, maxJobs 8, numJobs 5, numRUN 3, numSSUSP 1,
    // numUSUSP 1, hStatus 0x800, attr 0x2, mig 7.
    d.ints = {4, 8, 5, 3, 1, 1, 0x800, 0x2, 7};
    d.affinity = 1;
    d.busySched[0] = 0x5;
    d.busyStop[0] = 0x40;
    // The four series start far apart, so a codec that swaps two vectors or shifts an index
    // produces a visible mismatch. At index 2 they hold 1, -3, 12 and 102.
    for (int i = 0; i < nIdx; i++) {
        d.loadSched[i] = 0.5f * i;
        d.loadStop[i] = -1.0f - i;
        d.realLoad[i] = 10.0f + i;
        d.load[i] = 100.0f + i;
    }
    d.numRESERVE = 2;
    // The top bit is set in each port, which shows that the full unsigned 32-bit range survives
    // the trip.
    for (unsigned i = 0; i < 32; i++)
        d.ports[i] = 0x80000000u + i;
    // The bytes run from 0xF0 to 0xFF, all above 127, so a codec that widened them as signed
    // values would send FF FF FF F0 instead of 00 00 00 F0.
    for (unsigned i = 0; i < 128; i++)
        d.gpu[i] = static_cast<unsigned char>(0xF0 + i % 16);
    // The first id needs both words, 1234 in the low one and 3 in the high one. The cast comes
    // before the shift, since shifting a 32-bit int by 32 is undefined. The second id is the
    // special value -1.
    d.jobs = {{(static_cast<VN_LONG_INT>(3) << 32) | 1234, 4, 0x4}, {-1, 1, 0x1}};
    d.rq = {1.5f, 2.0f, 4.25f};
    return d;
}

// The host record as the wire table lays it out, written field by field.
void writeHost(BeWriter &w, const HostData &d, unsigned v, int nIdx)
{
    // The sequence of calls is the layout itself: XDR fields carry no names, so moving one call
    // changes the meaning of the bytes after it.
    w.str(d.host).f32(d.cpuFactor).str(d.windows);
    for (int x : d.ints)
        w.i32(x);
    // Gates are strict: a peer at version 50 gets neither field, one at 51 gets both. Later gates
    // work the same way, and each adds fields without moving the older ones.
    if (v > 50)
        w.i32(d.affinity).str(d.hCtrlMsg);
    // The two vectors travel interleaved, busySched[i] followed by busyStop[i], not one whole
    // vector after the other. The load vectors below are paired in the same manner.
    for (int i = 0; i < nIdx / 32 + 1; i++)
        w.i32(d.busySched[i]).i32(d.busyStop[i]);
    for (int i = 0; i < nIdx; i++)
        w.f32(d.loadSched[i]).f32(d.loadStop[i]);
    for (int i = 0; i < nIdx; i++)
        w.f32(d.realLoad[i]).f32(d.load[i]);
    w.i32(d.numRESERVE);
    if (v > 60) {
        // Each port and each GPU byte takes a full 4-byte word, so this block adds (32 + 128) * 4
        // = 640 bytes to a record.
        for (unsigned p : d.ports)
            w.u32(p);
        for (unsigned char b : d.gpu)
            w.u32(b);
    }
    if (v > 9211) {
        w.i32(static_cast<int>(d.jobs.size()));
        for (const Job &j : d.jobs) {
            // An id of -1 goes out as the words -1 and 0. Other ids go low word first, so (3 <<
            // 32) | 1234 becomes 1234 and then 3. Splitting -1 by the general rule would give
            // FFFFFFFF twice.
            if (j.id == -1)
                w.i32(-1).i32(0);
            else
                w.u32(static_cast<uint32_t>(j.id & 0xFFFFFFFF)).u32(static_cast<uint32_t>(j.id >> 32));
            // nslots is a short in the record but still occupies four bytes on the wire.
            w.i32(j.nslots).i32(j.jStatus);
        }
    }
    if (v > 9212)
        w.f32(d.rq[0]).f32(d.rq[1]).f32(d.rq[2]);
    if (v > 10240)
        w.str(d.hgroups);
    if (v > 10241)
        w.str(d.queues);
}

// Composes a whole reply: three header words, one sized element per host, then the flag. On the
// wire the host count comes before invalidHost, the reverse of their order in hostDataReply's
// initializer. nIdx is sent once here, as the records do not repeat it.
Bytes replyBytes(const std::vector<HostData> &hosts, unsigned v, int nIdx, int flag, int invalidHost = -1)
{
    BeWriter w;
    w.i32(static_cast<int>(hosts.size())).i32(invalidHost).i32(nIdx);
    // Each record sits behind a size word that counts its own four bytes as well, which lets a
    // reader step over trailing data it does not know.
    for (const HostData &d : hosts)
        w.element([&](BeWriter &e) { writeHost(e, d, v, nIdx); });
    w.i32(flag);
    return w.bytes();
}

// What a decoder must have read from a peer of version v.
void expectHost(const hostInfoEnt &h, const HostData &d, unsigned v, int nIdx)
{
    EXPECT_STREQ(h.host, d.host.c_str());
    EXPECT_STREQ(h.windows, d.windows.c_str());
    EXPECT_EQ(h.cpuFactor, d.cpuFactor);
    EXPECT_EQ(h.nIdx, nIdx);
    const int got[] = {h.userJobLimit, h.maxJobs, h.numJobs, h.numRUN, h.numSSUSP, h.numUSUSP,
                       h.hStatus, h.attr, h.mig};
    for (size_t i = 0; i < d.ints.size(); i++)
        EXPECT_EQ(got[i], d.ints[i]) << "int field " << i;
    // From here on, a field behind a gate that v does not pass must read as zero, or as a null
    // pointer for texts, rather than keep an old value.
    EXPECT_EQ(h.affinity, v > 50 ? d.affinity : 0);
    if (v > 50)
        EXPECT_STREQ(h.hCtrlMsg, d.hCtrlMsg.c_str());
    else
        EXPECT_EQ(h.hCtrlMsg, nullptr);
    for (int i = 0; i < nIdx / 32 + 1; i++) {
        EXPECT_EQ(h.busySched[i], d.busySched[i]);
        EXPECT_EQ(h.busyStop[i], d.busyStop[i]);
    }
    for (int i = 0; i < nIdx; i++) {
        EXPECT_EQ(h.loadSched[i], d.loadSched[i]);
        EXPECT_EQ(h.loadStop[i], d.loadStop[i]);
        EXPECT_EQ(h.realLoad[i], d.realLoad[i]);
        EXPECT_EQ(h.load[i], d.load[i]);
    }
    EXPECT_EQ(h.numRESERVE, d.numRESERVE);
    // Only the last element of each array is compared: if the codec stopped early or lost its
    // place, that is where it would show.
    EXPECT_EQ(h.ports[31], v > 60 ? d.ports[31] : 0u);
    EXPECT_EQ(h.gpuAllocation[127], v > 60 ? d.gpu[127] : 0);
    size_t njobs = v > 9211 ? d.jobs.size() : 0;
    // The loop below indexes h.jobs, so a wrong count has to stop here. A failed ASSERT returns
    // from this helper only; the calling test carries on.
    ASSERT_EQ(h.njobs, static_cast<int>(njobs));
    for (size_t i = 0; i < njobs; i++) {
        EXPECT_EQ(h.jobs[i].jobId, d.jobs[i].id);
        EXPECT_EQ(h.jobs[i].nslots, d.jobs[i].nslots);
        EXPECT_EQ(h.jobs[i].jStatus, d.jobs[i].jStatus);
    }
    EXPECT_EQ(h.rq[2], v > 9212 ? d.rq[2] : 0.0f);
    if (v > 10240)
        EXPECT_STREQ(h.hgroups, d.hgroups.c_str());
    else
        EXPECT_EQ(h.hgroups, nullptr);
    if (v > 10241)
        EXPECT_STREQ(h.queues, d.queues.c_str());
    else
        EXPECT_EQ(h.queues, nullptr);
}

Bytes encodeRequest(infoReq *req, unsigned v = VN_PROTO_VERSION)
{
    // The header selects the wire version for the codec, so the same request yields different
    // bytes under another v.
    VNHeader hdr = headerOf(v);
    return encodeWith(codec<xdr_infoReq>, req, &hdr);
}

} // namespace

TEST(BatchHostRequest, ScrapeRequestsMatchTheWireBytes)
{
    // The request of a scrape by root, and by a caller who is not a cluster
    // administrator, whose restricted view adds one empty item.
    char root[] = "root", nobody[] = "nobody", empty[] = "";
    char *restricted[] = {empty};
    infoReq asRoot{0, 0, nullptr, empty, root};
    // numNames is 0, yet the names array has one entry: option 0x100 brings an extra item that the
    // count leaves out.
    infoReq asNobody{0x100, 0, restricted, empty, nobody};

    // The user name comes right after the two integers, ahead of names and resReq, unlike the
    // member order of infoReq. Sizes: 4 + 4 + (4 + 4) + 4 = 20 for root; "nobody" is padded from 6
    // to 8 bytes and has one more empty string, giving 4 + 4 + 12 + 4 + 4 = 28.
    Bytes rootBytes = BeWriter().i32(0).i32(0).str("root").str("").bytes();
    Bytes nobodyBytes = BeWriter().i32(0x100).i32(0).str("nobody").str("").str("").bytes();
    EXPECT_EQ(rootBytes.size(), 20u);
    EXPECT_EQ(nobodyBytes.size(), 28u);
    EXPECT_EQ(hex(encodeRequest(&asRoot)), hex(rootBytes));
    EXPECT_EQ(hex(encodeRequest(&asNobody)), hex(nobodyBytes));
    // The literal dump checks BeWriter itself, since the comparisons above would miss an error
    // shared by writer and codec.
    EXPECT_EQ(hex(nobodyBytes), "00 00 01 00  00 00 00 00  00 00 00 06  6e 6f 62 6f  64 79 00 00  "
                                "00 00 00 00  00 00 00 00  ");
}

TEST(BatchHostRequest, NamesAndExtraItemsTravelInListOrder)
{
    char a[] = "hostA", b[] = "hostB", ref[] = "refhost", user[] = "", rr[] = "select[mem>10]", me[] = "alice";
    char *names[] = {a, b, ref, user};
    // The count covers hostA and hostB only; "refhost" and the empty string are extras that the
    // option bits bring. The array must hold all four, because the encoder reads past numNames for
    // them.
    infoReq req{0x80 | 0x100 | 0x200, 2, names, rr, me};
    Bytes expected = BeWriter()
                         .i32(0x380)
                         .i32(2)
                         .str("alice")
                         .str("hostA")
                         .str("hostB")
                         .str("refhost")
                         .str("")
                         .str("select[mem>10]")
                         .bytes();
    ASSERT_EQ(hex(encodeRequest(&req)), hex(expected));

    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    infoReq got{};
    ASSERT_TRUE(decodeWith(codec<xdr_infoReq>, &got, &hdr, expected));
    EXPECT_EQ(got.options, 0x380);
    // The decoder keeps the count as sent, so the two extras are found at names[2] and names[3],
    // beyond it.
    ASSERT_EQ(got.numNames, 2);
    EXPECT_STREQ(got.names[0], "hostA");
    EXPECT_STREQ(got.names[1], "hostB");
    EXPECT_STREQ(got.names[2], "refhost");
    EXPECT_STREQ(got.names[3], "");
    EXPECT_STREQ(got.resReq, "select[mem>10]");
    EXPECT_STREQ(got.auth_user, "alice");

    // The next decode releases the previous request's storage itself.
    Bytes second = BeWriter().i32(0).i32(1).str("bob").str("q1").str("").bytes();
    // got is passed in again without being freed first, so it must hold either a valid earlier
    // request or zeros, never uninitialized memory.
    ASSERT_TRUE(decodeWith(codec<xdr_infoReq>, &got, &hdr, second));
    EXPECT_STREQ(got.names[0], "q1");
    EXPECT_STREQ(got.auth_user, "bob");
    xdr_vnfree(codec<xdr_infoReq>, &got, &hdr);
    EXPECT_EQ(got.names, nullptr);
}

TEST(BatchHostRequest, VersionThirtyThreeCarriesNoUser)
{
    VNHeader hdr = headerOf(33);
    Bytes old = BeWriter().i32(0).i32(1).str("h1").str("").bytes();
    infoReq got{};
    ASSERT_TRUE(decodeWith(codec<xdr_infoReq>, &got, &hdr, old));
    // A peer this old sends no user. The decoder supplies an empty string instead of null, so
    // readers can use auth_user without a check.
    EXPECT_STREQ(got.auth_user, "");
    EXPECT_STREQ(got.names[0], "h1");
    char h1[] = "h1", empty[] = "", me[] = "root";
    char *names[] = {h1};
    infoReq req{0, 1, names, empty, me};
    // The encoder drops the user for such a peer too: req names "root", yet the bytes equal those
    // written without it.
    EXPECT_EQ(hex(encodeRequest(&req, 33)), hex(old));
    xdr_vnfree(codec<xdr_infoReq>, &got, &hdr);
}

TEST(BatchHostRequest, RefusesCountsTheBodyCannotHold)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // In order: a negative count, a huge count, a count near the limit with extra items on top,
    // and two names announced with one present. INT_MAX - 1 leaves room for a single further item,
    // so adding two extras to it in an int would overflow.
    const Bytes cases[] = {
        BeWriter().i32(0).i32(-1).str("root").str("").bytes(),
        BeWriter().i32(0).i32(INT_MAX).str("root").str("").bytes(),
        BeWriter().i32(0x180).i32(INT_MAX - 1).str("root").bytes(),
        BeWriter().i32(0).i32(2).str("root").str("h1").bytes(),
    };
    for (const Bytes &b : cases) {
        infoReq got{};
        EXPECT_FALSE(decodeWith(codec<xdr_infoReq>, &got, &hdr, b)) << hex(b);
        // Freeing after a refused decode must work too, whatever part of the request had been
        // filled in by then.
        xdr_vnfree(codec<xdr_infoReq>, &got, &hdr);
    }
}

TEST(BatchHostReply, OneEmptyHostHasTheWorkedSize)
{
    HostData h1 = plainHost("h1", 13);
    Bytes body = replyBytes({h1}, VN_PROTO_VERSION, 13, 0);
    // 964 is 12 header bytes, a 4-byte size word, the 944-byte record and the 4-byte flag. Of the
    // record, 640 bytes are ports and GPU words and 208 are the 13 * 4 load floats.
    ASSERT_EQ(body.size(), 964u);
    // The size word of the only host: 4 + its 944-byte record.
    EXPECT_EQ(hex(Bytes(body.begin() + 12, body.begin() + 16)), "00 00 03 b4  ");

    std::vector<hostJob> jobs;
    hostInfoEnt rec = h1.record(jobs);
    // Members in order: invalidHost, numHosts, nIdx, flag, hosts. The reply borrows rec, so it is
    // not freed here.
    hostDataReply reply{-1, 1, 13, 0, &rec};
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    EXPECT_EQ(hex(encodeWith(codec<xdr_hostDataReply>, &reply, &hdr)), hex(body));
}

// Two hosts, one busy with jobs and texts, one empty, at each side of every
// gate: the encoder writes exactly the hand-written bytes, and the decoder
// reads what a peer of that version sent.
class BatchHostReplyVersion : public testing::TestWithParam<unsigned> {};

TEST_P(BatchHostReplyVersion, TwoHostsMatchTheWireLayout)
{
    const unsigned v = GetParam();
    const int nIdx = 13;
    std::vector<HostData> hosts = {busyHost(nIdx), plainHost("h2", nIdx)};
    Bytes expected = replyBytes(hosts, v, nIdx, 0x1, 7);

    // Two stores, one per record; sharing one would make both hosts point at the same first job
    // and could move the storage under the first record.
    std::vector<hostJob> jobs0, jobs1;
    hostInfoEnt recs[] = {hosts[0].record(jobs0), hosts[1].record(jobs1)};
    hostDataReply reply{7, 2, nIdx, 0x1, recs};
    VNHeader hdr = headerOf(v);
    EXPECT_EQ(hex(encodeWith(codec<xdr_hostDataReply>, &reply, &hdr)), hex(expected));

    // This global is cleared first, so finding it 1 after the decode proves that the decoder set
    // it from the reply's flag.
    schedSharedResConfigured = 0;
    hostDataReply got{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostDataReply>, &got, &hdr, expected));
    EXPECT_EQ(got.numHosts, 2);
    EXPECT_EQ(got.invalidHost, 7);
    EXPECT_EQ(got.nIdx, nIdx);
    EXPECT_EQ(got.flag, 1);
    EXPECT_EQ(schedSharedResConfigured, 1);
    expectHost(got.hosts[0], hosts[0], v, nIdx);
    expectHost(got.hosts[1], hosts[1], v, nIdx);
    // Only got is released: its storage came from the decoder, while reply points into the vectors
    // of this test.
    xdr_vnfree(codec<xdr_hostDataReply>, &got, &hdr);
    EXPECT_EQ(got.hosts, nullptr);
}

// Each gate appears with the last version that fails it and the first that passes. 9212 serves
// twice, as it passes the 9211 gate and fails the 9212 one; 10241 does the same for hgroups and
// queues. A new gate needs its two values added here.
INSTANTIATE_TEST_SUITE_P(Gates, BatchHostReplyVersion,
                         testing::Values(50u, 51u, 60u, 61u, 9211u, 9212u, 9213u, 10240u, 10241u, 10242u,
                                         VN_PROTO_VERSION));

TEST(BatchHostReply, BusyWordsGrowWithTheIndexCount)
{
    // 13 indices fit one pair of busy words, 32 need two.
    for (int nIdx : {13, 32}) {
        HostData d = busyHost(nIdx);
        // back() is word 0 for 13 indices and word 1 for 32, so the marker always sits in the last
        // word. A decoder that computed one word too few would lose it and misread what follows.
        d.busySched.back() = 0x77;
        Bytes expected = replyBytes({d}, VN_PROTO_VERSION, nIdx, 0);
        VNHeader hdr = headerOf(VN_PROTO_VERSION);
        hostDataReply got{};
        ASSERT_TRUE(decodeWith(codec<xdr_hostDataReply>, &got, &hdr, expected)) << nIdx;
        expectHost(got.hosts[0], d, VN_PROTO_VERSION, nIdx);
        EXPECT_EQ(got.hosts[0].busySched[nIdx / 32], 0x77);
        xdr_vnfree(codec<xdr_hostDataReply>, &got, &hdr);
    }
}

TEST(BatchHostReply, ElementSkipsFieldsOfANewerPeer)
{
    HostData d = plainHost("h1", 2);
    BeWriter w;
    // The element holds a complete current record and then 24 further bytes. Its size word covers
    // them, so the decoder can resume at the end of the element.
    w.i32(1).i32(-1).i32(2).element([&](BeWriter &e) {
        writeHost(e, d, VN_PROTO_VERSION, 2);
        e.i32(0x12345678).str("appended later");
    });
    w.i32(0);
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    hostDataReply got{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostDataReply>, &got, &hdr, w.bytes()));
    EXPECT_STREQ(got.hosts[0].host, "h1");
    // This is the real check of the skip: a decoder that stopped after the last known field would
    // take 0x12345678 as the flag.
    EXPECT_EQ(got.flag, 0);
    xdr_vnfree(codec<xdr_hostDataReply>, &got, &hdr);
}

TEST(BatchHostReply, RefusesMalformedReplies)
{
    const int n = 13;
    HostData d = plainHost("h1", n);
    Bytes record = BeWriter().element([&](BeWriter &e) { writeHost(e, d, VN_PROTO_VERSION, n); }).bytes();
    // The record without its leading size word, so that cases below can put a false one in front.
    Bytes recordBody(record.begin() + 4, record.end());
    auto head = [](int hosts, int nIdx) { return BeWriter().i32(hosts).i32(-1).i32(nIdx); };
    // Builds a reply with one host whose job count is the argument, with no jobs following.
    // Version 9212 is used because there the job count ends the record of a host without jobs;
    // from 9213 on, other fields come after it.
    auto withJobs = [&](int njobs) {
        HostData j = plainHost("h1", n);
        BeWriter e;
        writeHost(e, j, 9212, n);
        Bytes b = e.bytes();
        b.resize(b.size() - 4); // njobs 0 as written
        BeWriter r = head(1, n);
        // The size word counts itself, the 920 bytes left after the cut, and the new count: 4 +
        // 920 + 4 = 928. It is truthful, so only the job count can cause the refusal.
        r.u32(static_cast<uint32_t>(4 + b.size() + 4)).raw(b).i32(njobs);
        return r.i32(0).bytes();
    };
    struct Case {
        const char *what;
        Bytes bytes;
    };
    // Each case breaks one thing. 0x10000 * 0x10000 is 2 to the 32nd, which a 32-bit product would
    // turn into 0. The size word 4 + 944 + 8 claims 952 bytes where only the record and the flag,
    // 948 bytes, remain. The size 4 + 940 cuts off the record's last word.
    const Case cases[] = {
        {"negative host count", head(-1, n).i32(0).bytes()},
        {"negative nIdx", head(1, -5).raw(record).i32(0).bytes()},
        {"nIdx times hosts wraps 32 bits", head(0x10000, 0x10000).raw(record).i32(0).bytes()},
        {"more hosts than the body holds", head(3, n).raw(record).i32(0).bytes()},
        {"size word below 4", head(1, n).u32(3).raw(recordBody).i32(0).bytes()},
        {"size word 0", head(1, n).u32(0).raw(recordBody).i32(0).bytes()},
        {"size word past the body", head(1, n).u32(4 + 944 + 8).raw(recordBody).i32(0).bytes()},
        {"element shorter than its record",
         head(1, n).u32(4 + 940).raw(recordBody).bytes()},
        {"truncated inside the record", head(1, n).raw(Bytes(record.begin(), record.begin() + 400)).bytes()},
        {"missing flag", head(1, n).raw(record).bytes()},
        {"negative job count", withJobs(-1)},
        {"job count beyond the element", withJobs(0x10000000)},
    };
    for (const Case &c : cases) {
        // The two job cases were written by withJobs for version 9212 and must be decoded as such;
        // the others use the current version. Comparing with a std::string compares the text, not
        // the pointers.
        VNHeader hdr = headerOf(c.what == std::string("negative job count")
                                        || c.what == std::string("job count beyond the element")
                                    ? 9212
                                    : VN_PROTO_VERSION);
        hostDataReply got{};
        EXPECT_FALSE(decodeWith(codec<xdr_hostDataReply>, &got, &hdr, c.bytes)) << c.what;
        // After a refusal the decoder itself has dropped what it allocated, so this loop calls no
        // free.
        EXPECT_EQ(got.hosts, nullptr) << c.what;
        EXPECT_EQ(got.numHosts, 0) << c.what;
    }
}

TEST(BatchHostReply, DecodingAgainReleasesThePreviousHosts)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes two = replyBytes({busyHost(13), busyHost(13)}, VN_PROTO_VERSION, 13, 0);
    Bytes one = replyBytes({plainHost("h9", 13)}, VN_PROTO_VERSION, 13, 0);
    hostDataReply got{};
    // No xdr_vnfree between the calls is deliberate: the second decode has to release the two busy
    // hosts, which a leak checker would otherwise report.
    ASSERT_TRUE(decodeWith(codec<xdr_hostDataReply>, &got, &hdr, two));
    ASSERT_TRUE(decodeWith(codec<xdr_hostDataReply>, &got, &hdr, one));
    EXPECT_STREQ(got.hosts[0].host, "h9");
    // A failed decode after a good one leaves nothing behind either.
    Bytes broken(two.begin(), two.begin() + 600);
    EXPECT_FALSE(decodeWith(codec<xdr_hostDataReply>, &got, &hdr, broken));
    xdr_vnfree(codec<xdr_hostDataReply>, &got, &hdr);
}

TEST(BatchHostReply, ReplyDecodedAfterALargerOneHoldsOnlyItsOwnFields)
{
    // The second reply comes from an older peer: every field it does not
    // carry must read as zero, not as what the hosts before it had.
    const int nIdx = 13;
    VNHeader now = headerOf(VN_PROTO_VERSION), old = headerOf(50);
    // The larger reply comes first and fills all fields, so any value left over in reused memory
    // would differ from the plain hosts decoded next.
    Bytes three = replyBytes({busyHost(nIdx), busyHost(nIdx), busyHost(nIdx)}, VN_PROTO_VERSION, nIdx, 0);
    std::vector<HostData> plain = {plainHost("h1", nIdx), plainHost("h2", nIdx)};
    Bytes two = replyBytes(plain, 50, nIdx, 0);
    hostDataReply got{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostDataReply>, &got, &now, three));
    // Same target, other header: version 50 fails each of the gates, so affinity, ports, GPU
    // bytes, jobs and rq have to be cleared by the decoder, not by the wire.
    ASSERT_TRUE(decodeWith(codec<xdr_hostDataReply>, &got, &old, two));
    ASSERT_EQ(got.numHosts, 2);
    for (int i = 0; i < 2; i++)
        expectHost(got.hosts[i], plain[i], 50, nIdx);
    // And a fresh decode of the larger reply still reads it whole.
    ASSERT_TRUE(decodeWith(codec<xdr_hostDataReply>, &got, &now, three));
    expectHost(got.hosts[2], busyHost(nIdx), VN_PROTO_VERSION, nIdx);
    xdr_vnfree(codec<xdr_hostDataReply>, &got, &now);
}

TEST(BatchHostReply, RecordDecodesAloneAndFrees)
{
    HostData d = busyHost(13);
    BeWriter w;
    writeHost(w, d, VN_PROTO_VERSION, 13);
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    int nIdx = 13;
    hostInfoEnt h{};
    // A record alone does not say how many load indices it has, so the count goes in as the extra
    // codec argument. The reply decoder gets the same number from its header.
    ASSERT_TRUE(decodeWith(codec<xdr_hostInfoEnt>, &h, &hdr, w.bytes(), &nIdx));
    expectHost(h, d, VN_PROTO_VERSION, 13);
    // No index count is passed here, so releasing a record must not depend on it.
    xdr_vnfree(codec<xdr_hostInfoEnt>, &h, &hdr);
    EXPECT_EQ(h.jobs, nullptr);
    EXPECT_EQ(h.host, nullptr);
}

TEST(BatchHostReply, RunningOutOfMemoryIsError52)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "needs an address-space limit, which the sanitizer build cannot set";
    // The input is built beforehand, because nothing can be allocated once the memory is used up.
    Bytes body = replyBytes({busyHost(13), busyHost(13)}, VN_PROTO_VERSION, 13, 0);
    int rc = vorn::test::runWithMemoryExhausted([&] {
        // Straight over the bytes: the test's own helpers would need memory.
        VNHeader hdr = headerOf(VN_PROTO_VERSION);
        hostDataReply got{};
        XDR xdrs;
        xdrmem_create(&xdrs, reinterpret_cast<char *>(body.data()), static_cast<u_int>(body.size()), XDR_DECODE);
        // Cleared so that SE_NO_MEM afterwards can only come from this decode.
        vnserrno = 0;
        // The return codes tell failures apart: 2 means the decode succeeded in spite of the
        // limit, 3 means it failed with the wrong error or left hosts behind.
        if (xdr_hostDataReply(&xdrs, &got, &hdr))
            return 2;
        if (vnserrno != SE_NO_MEM || got.hosts != nullptr)
            return 3;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}
