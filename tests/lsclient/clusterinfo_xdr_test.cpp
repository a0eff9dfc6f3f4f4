// Codecs of the cluster-information protocol: host replies across peer
// versions, the dictionary, clusters, the master record, shared file systems,
// shared resources and the remaining records; refusals of hostile replies.
#include "lsclient/clusterinfo_xdr.h"

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/support/bewriter.h"
#include "core/support/tempdir.h"
#include "lsclient/support/hostreply.h"
#include "vorn/error.h"
#include "vorn/log.h"

namespace {

using vorn::codec;
using vorn::test::BeWriter;
using vorn::test::Bytes;
using vorn::test::decodeWith;
using vorn::test::encodeWith;
using vorn::test::headerOf;
using vorn::test::hex;
using vorn::test::HostReply;
using vorn::test::takeHandedOver;

// ---- the reply the tests share ---------------------------------------------
//
// Dictionary: resources "cs" and "fs", host type "LINUX", model "X86" with
// factor 2.5; two thresholds per host. Host "hostA" has no GPUs, no extension
// blocks and the type index 200; host "hostB" has two GPUs (one partitioned),
// every extension block, a run window and 70000 MB of memory.

constexpr int kIndex = 2;

// Writes the dictionary in wire order for the replies below: three counts, then the resource, type
// and model names, then a CPU factor per model. Host records refer to types and models by their
// position here, so with one of each, 0 is the valid index for both.
void dictWire(BeWriter &w)
{
    // The counts 2, 1, 1 stand together ahead of the names, so a reader knows how to split the
    // four strings that follow: two resources, one type, one model.
    w.i32(2).i32(1).i32(1).str("cs").str("fs").str("LINUX").str("X86").f32(2.5f);
}

// Switches for the optional parts of host A on the wire. It is distinct from vorn::test::HostSpec,
// which holds a whole record for the encoder and is therefore spelled out with its namespace
// below.
struct HostSpec {
    // Sets maxGpus to 2 and adds the GPU block. With maxGpus 0 the block is left out entirely, its
    // count included.
    bool gpus;
    // Sets the extension flag to 1 and adds the CPU, network, disk, host id and load parts, as far
    // as the version carries them.
    bool ext;
};

// One host element body, written from the field table for version v.
void hostAWire(BeWriter &w, unsigned v, HostSpec s = {false, false})
{
    // The field order here must agree with what ReplyFixture fills in for host A, since the tests
    // compare the encoder's bytes with these. Two thresholds are written, so the enclosing reply
    // has to announce nIndex 2.
    w.str("hostA");
    // The upper half holds the type index and the lower half the model index. The fixture's record
    // says 200, which the one-type dictionary does not have, so 128 is expected here.
    w.u32((128u << 16) | 0);           // type index 200 goes out as unknown
    // Memory and CPU count share one word, 16 bits each. 2048 fits its half; host B shows what
    // happens to a larger size.
    w.u32((2048u << 16) | 8);          // maxMem 2048, maxCpus 8
    w.i32(0x3);                        // resClass
    w.f32(1.5f).f32(-1.0f);            // thresholds
    // In order: flags, rexPriority, nDisks, maxSwap, maxTmp, maxGpus, sockets, cores per socket.
    // maxGpus decides whether a GPU block follows the bitmaps.
    w.i32(0x4).i32(0).i32(1).i32(4096).i32(10240).i32(s.gpus ? 2 : 0).i32(2).i32(4);
    // The leading 1 counts pairs, not words: one word of resBitMaps and one of DResBitMaps follow
    // it.
    w.i32(1).i32(0x3).i32(0x1);        // one pair of bitmap words
    if (s.gpus) {
        // GPU count, then sharedUt and sharedMut, ahead of the per-GPU records.
        w.i32(2).f32(0.5f).f32(0.25f);
        for (int g = 0; g < 2; g++) {
            // id, total memory, free memory, temperature, the two utilisation figures and the
            // model name. The values differ by g, so swapped GPUs would show: temperatures 40 and
            // 41, gUt 0 and 10.
            w.i32(g).i32(16000).i32(8000).i32(40 + g).f32(10.0f * g).f32(5.0f).str("A100");
            // Peers up to 9229 send neither the uuid nor the partition count, so for them the next
            // GPU starts right after the model name.
            if (v > 9229) {
                w.str("GPU-" + std::to_string(g));
                // The second GPU gets one partition and the first none, which covers a zero and a
                // non-zero count within one reply.
                if (g == 1)
                    w.i32(1).str("1g.5gb").str("MIG-1").i32(5000).i32(4000);
                else
                    w.i32(0);
            }
            // The power figure has a later gate than the uuid: at 10240 a GPU record still ends
            // after its partitions, and at 10253 it ends with 250 or 251.
            if (v > 10240)
                w.i32(250 + g);
        }
    }
    // The address is held in network order and travels as an unsigned word
    // of that value.
    if (v > 9221)
        w.u32(htonl(0x7F000001));
    // At version 920 and below the record ends here, without even the extension flag. Above it the
    // flag is sent, and 0 ends the record.
    if (v > 920) {
        w.i32(s.ext ? 1 : 0);
        if (s.ext) {
            // Two CPUs as pairs of id and utilisation: CPU 0 at 0.5 and CPU 1 at 0.75. The record
            // keeps ids and utilisations apart, so the codec has to interleave them.
            w.i32(2).i32(0).f32(0.5f).i32(1).f32(0.75f);
            w.i32(1).str("eth0").f32(1.0f).f32(2.0f);
            w.i32(1).str("sda").f32(3.0f).f32(4.0f);
            if (v > 9220)
                w.u32(0xABCD);
            // The load vector comes last, and its gate is later than that of the host id. Versions
            // 9221 to 9230 therefore end the record with the host id.
            if (v > 9230) {
                w.i32(13);
                // Value i at position i makes a shifted vector visible; the last entry, li[12],
                // has to read 12.
                for (int i = 0; i < 13; i++)
                    w.f32(static_cast<float>(i));
            }
        }
    }
}

// Covers what host A lacks: a run window, a memory size beyond 16 bits, no bitmap words, and an
// extension section that is present but empty. The order of fields is the same.
void hostBWire(BeWriter &w, unsigned v)
{
    w.str("hostB");
    // The top bit announces a run window string, which follows resClass below. Without that bit,
    // as for host A, no string is sent and the decoder reports "-".
    w.u32(0x80000000u | (0u << 16) | 0);
    // 70000 does not fit 16 bits: 70000 & 0xFFFF is 4464, and that is what this word carries. The
    // full size travels in the list after the host elements.
    w.u32((static_cast<uint32_t>(70000 & 0xFFFF) << 16) | 64);
    w.i32(0);
    w.str("8:00-18:00");
    w.f32(2.0f).f32(3.0f);
    w.i32(0).i32(1).i32(2).i32(0).i32(0).i32(2).i32(1).i32(64);
    // No bitmap pairs, so the GPU block comes directly after this count.
    w.i32(0);
    w.i32(2).f32(0.0f).f32(0.0f);
    for (int g = 0; g < 2; g++) {
        w.i32(g).i32(80000).i32(1).i32(30).f32(99.0f).f32(1.0f).str("H100");
        if (v > 9229)
            w.str("").i32(0);
        if (v > 10240)
            w.i32(700);
    }
    if (v > 9221)
        w.u32(htonl(0x0A000002));
    if (v > 920) {
        w.i32(1);
        // Zero CPUs, interfaces and disks. The flag before them is 1, so the decoder still makes a
        // cpuInfo, with nCpus 0, unlike for a host whose flag is 0.
        w.i32(0).i32(0).i32(0);
        if (v > 9220)
            w.u32(7);
        if (v > 9230)
            w.i32(0);
    }
}

// Records matching the wire above, for the encoder.
struct ReplyFixture {
    // The next two members are references into this one, so it has to be declared, and thus
    // initialised, before them.
    HostReply built{kIndex, {{"cs", "fs"}, {"LINUX"}, {{"X86", 2.5f}}}};
    hostInfoReply &reply = built.reply;
    shortVnInfo &dict = built.dict;
    shortHInfo *hosts = nullptr;

    // The switches change just maxGpus and ext of host A. Its GPU, CPU, network, disk and load
    // data are filled in regardless, so a test with a switch off also shows that such data stays
    // off the wire.
    ReplyFixture(HostSpec a = {false, false})
    {
        vorn::test::HostSpec h;
        strcpy(h.rec.hostName, "hostA");
        // Outside the dictionary on purpose. The encoder has to write 128 for it, while the trace
        // log shows the 200 held here.
        h.rec.hTypeIndx = 200;
        h.rec.hModelIndx = 0;
        h.rec.maxMem = 2048;
        h.rec.maxCpus = 8;
        h.rec.resClass = 0x3;
        h.thresholds = {1.5f, -1.0f};
        h.rec.flags = 0x4;
        h.rec.nDisks = 1;
        h.rec.maxSwap = 4096;
        h.rec.maxTmp = 10240;
        h.rec.maxGpus = a.gpus ? 2 : 0;
        h.rec.sockets = 2;
        h.rec.cores_per_socket = 4;
        h.resBitMaps = {0x3};
        h.dresBitMaps = {0x1};
        h.gpus.resize(2);
        for (int g = 0; g < 2; g++) {
            gpuAttr &ga = h.gpus[g];
            ga.id = g;
            ga.gTotalMem = 16000;
            ga.gFreeMem = 8000;
            ga.gTemp = 40 + g;
            ga.gUt = 10.0f * g;
            ga.gMut = 5.0f;
            strcpy(ga.gModel, "A100");
            snprintf(ga.uuid, sizeof(ga.uuid), "GPU-%d", g);
            ga.power = 250 + g;
        }
        // Pairs with the g == 1 case in hostAWire; the first GPU keeps nmigs at 0.
        h.gpus[1].nmigs = 1;
        strcpy(h.gpus[1].migs[0].mig_spec, "1g.5gb");
        strcpy(h.gpus[1].migs[0].mig_uuid, "MIG-1");
        h.gpus[1].migs[0].mig_maxmem = 5000;
        h.gpus[1].migs[0].mig_freemem = 4000;
        h.rec.gpuInfo.sharedUt = 0.5f;
        h.rec.gpuInfo.sharedMut = 0.25f;
        // Held in network order, as the decoder delivers it, so that encoded and decoded records
        // can be compared without conversion.
        h.rec.ip4_addr = htonl(0x7F000001);
        h.rec.ext = a.ext ? 1 : 0;
        h.cpuIds = {0, 1};
        h.cpuUt = {0.5f, 0.75f};
        h.nics = {{"eth0", 1.0f, 2.0f}};
        h.disks = {{"sda", 3.0f, 4.0f}};
        h.rec.hostid = 0xABCD;
        for (int i = 0; i < 13; i++)
            h.li.push_back(static_cast<float>(i));
        built.add(std::move(h));

        vorn::test::HostSpec b;
        strcpy(b.rec.hostName, "hostB");
        // Too large for the packed 16-bit field; the encoder has to put the whole value in the
        // trailing memory list.
        b.rec.maxMem = 70000;
        b.rec.maxCpus = 64;
        b.windows = "8:00-18:00";
        b.thresholds = {2.0f, 3.0f};
        b.rec.rexPriority = 1;
        b.rec.nDisks = 2;
        b.rec.maxGpus = 2;
        b.rec.sockets = 1;
        b.rec.cores_per_socket = 64;
        b.gpus.resize(2);
        for (int g = 0; g < 2; g++) {
            b.gpus[g].id = g;
            b.gpus[g].gTotalMem = 80000;
            b.gpus[g].gFreeMem = 1;
            b.gpus[g].gTemp = 30;
            b.gpus[g].gUt = 99.0f;
            b.gpus[g].gMut = 1.0f;
            strcpy(b.gpus[g].gModel, "H100");
            b.gpus[g].power = 700;
        }
        b.rec.ip4_addr = htonl(0x0A000002);
        // The flag is set while the CPU, network, disk and load lists stay empty, which yields the
        // three zero counts and the zero numIndex of hostBWire.
        b.rec.ext = 1;
        b.rec.hostid = 7;
        built.add(std::move(b));
        // Taken after both hosts have been added, so that the pointer refers to the finished
        // array.
        hosts = built.hosts();
    }
};

// Builds a whole reply by hand: host count, index count, dictionary, one length-prefixed element
// per host, then one memory size per host. It does not use the codec, so the encoder and the
// decoder are each checked against an independent form.
Bytes twoHostReply(unsigned v)
{
    BeWriter w;
    w.i32(2).i32(kIndex);
    dictWire(w);
    w.element([v](BeWriter &e) { hostAWire(e, v); });
    w.element([v](BeWriter &e) { hostBWire(e, v); });
    // Full memory sizes in host order. This is where the decoder gets 70000 for host B, whose
    // element says 4464.
    w.i32(2048).i32(70000);
    return w.bytes();
}

// Encodes the fixture and compares it with the hand-written wire, then decodes that same wire. A
// mistake made alike in encoder and decoder would survive a plain round trip but not this.
TEST(HostInfoReplyWire, TwoHostsMatchTheFieldTable)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    ReplyFixture f;
    Bytes expected = twoHostReply(VN_PROTO_VERSION);
    EXPECT_EQ(hex(encodeWith(codec<xdr_hostInfoReply>, &f.reply, &hdr)), hex(expected));

    hostInfoReply r{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, expected));
    // The counts are asserted rather than expected, because the checks below index arrays of these
    // sizes.
    ASSERT_EQ(r.nHost, 2);
    ASSERT_EQ(r.nIndex, kIndex);
    ASSERT_EQ(r.shortLsInfo->nRes, 2);
    EXPECT_STREQ(r.shortLsInfo->resName[1], "fs");
    EXPECT_STREQ(r.shortLsInfo->hostModels[0], "X86");
    EXPECT_EQ(r.shortLsInfo->cpuFactors[0], 2.5f);

    const shortHInfo &a = r.hostMatrix[0];
    EXPECT_STREQ(a.hostName, "hostA");
    // The unknown marker from the wire, not the 200 the fixture was built with.
    EXPECT_EQ(a.hTypeIndx, 128);
    EXPECT_EQ(a.hModelIndx, 0);
    EXPECT_STREQ(a.windows, "-");
    EXPECT_EQ(a.busyThreshold[1], -1.0f);
    EXPECT_EQ(a.resBitMaps[0], 0x3);
    EXPECT_EQ(a.DResBitMaps[0], 0x1);
    // Parts that were not sent have to read as zero counts and null pointers, because users of the
    // record tell absence by them.
    EXPECT_EQ(a.maxGpus, 0);
    EXPECT_EQ(a.gpuInfo.gpus, nullptr);
    EXPECT_EQ(a.ext, 0);
    EXPECT_EQ(a.cpuInfo, nullptr);
    EXPECT_EQ(a.hostid, 0u);
    EXPECT_EQ(a.li, nullptr);
    // This is process-wide state rather than a field of r, so freeing the reply below does not
    // concern it.
    EXPECT_EQ(sharedResConfigured_, 1);

    const shortHInfo &b = r.hostMatrix[1];
    EXPECT_STREQ(b.windows, "8:00-18:00");
    // Shows that the trailing list overrides the packed field; reading the element alone would
    // give 4464.
    EXPECT_EQ(b.maxMem, 70000);
    EXPECT_EQ(b.maxCpus, 64);
    ASSERT_EQ(b.gpuInfo.nGpus, 2);
    EXPECT_STREQ(b.gpuInfo.gpus[1].gModel, "H100");
    EXPECT_EQ(b.gpuInfo.gpus[1].power, 700);
    EXPECT_EQ(ntohl(b.ip4_addr), 0x0A000002u);
    // Non-null with zero CPUs: the extension section was sent but empty. Host A, with the section
    // absent, has a null pointer here.
    ASSERT_NE(b.cpuInfo, nullptr);
    EXPECT_EQ(b.cpuInfo->nCpus, 0);
    EXPECT_EQ(b.hostid, 7u);
    EXPECT_EQ(b.numIndex, 0);

    // Freeing also resets the pointer and the count, so r can be decoded into again.
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &hdr);
    EXPECT_EQ(r.hostMatrix, nullptr);
    EXPECT_EQ(r.nHost, 0);
}

// Encodes the same reply twice, before and after the trace class is switched on, to show that the
// per-host line depends on logclass and not on logmask alone.
TEST(HostInfoReplyWire, TraceClassLogsEachEncodedHost)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    ReplyFixture f;
    log_dest = vorn::LOG_DEST_STDERR;
    logmask = 0x3ff;
    std::string quiet;
    {
        // The capture lives in a block of its own so that it has ended before the second one below
        // starts; its text is copied out first.
        vorn::test::StderrCapture err;
        ASSERT_FALSE(encodeWith(codec<xdr_hostInfoReply>, &f.reply, &hdr).empty());
        quiet = err.text();
    }
    EXPECT_EQ(quiet, "");
    logclass = LC_TRACE;
    vorn::test::StderrCapture err;
    ASSERT_FALSE(encodeWith(codec<xdr_hostInfoReply>, &f.reply, &hdr).empty());
    // The log shows the index from the record, 200, although the wire carries 128. Someone reading
    // a trace thus sees what the caller passed in.
    EXPECT_NE(err.text().find("xdr_shortHInfo: host <hostA>  type = 200, model = 0"), std::string::npos) << err.text();
    EXPECT_NE(err.text().find("xdr_shortHInfo: host <hostB>  type = 0, model = 0"), std::string::npos) << err.text();
}

// Decodes three times into one struct with no xdr_vnfree in between. The decoder itself has to
// deal with the storage of the previous reply.
TEST(HostInfoReplyWire, DecodingAgainReplacesTheLibraryOwnedReply)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes wire = twoHostReply(VN_PROTO_VERSION);
    hostInfoReply r{};
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, wire));
        EXPECT_EQ(r.nHost, 2);
        takeHandedOver(r);
    }
    // A failed decode leaves nothing of itself reachable.
    Bytes cut(wire.begin(), wire.end() - 6);
    // The reply ends with two 4-byte memory sizes. Dropping 6 bytes leaves 2 of those 8, so both
    // hosts decode in full before the failure, and they still have to be gone afterwards.
    EXPECT_FALSE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, cut));
    EXPECT_EQ(r.nHost, 0);
    EXPECT_EQ(r.hostMatrix, nullptr);
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &hdr);
}

// Places the wire one byte into the buffer, so its 4-byte words lie at odd addresses. It drives
// the XDR stream directly because the position of the buffer is the point of the test.
TEST(HostInfoReplyWire, DecodesFromAnUnalignedBuffer)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes wire = twoHostReply(VN_PROTO_VERSION);
    std::vector<char> buf(wire.size() + 1);
    memcpy(buf.data() + 1, wire.data(), wire.size());
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data() + 1, static_cast<u_int>(wire.size()), XDR_DECODE);
    hostInfoReply r{};
    ASSERT_TRUE(xdr_hostInfoReply(&xdrs, &r, &hdr));
    xdr_destroy(&xdrs);
    EXPECT_EQ(r.hostMatrix[0].busyThreshold[0], 1.5f);
    EXPECT_EQ(r.hostMatrix[1].maxMem, 70000);
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &hdr);
}

TEST(HostInfoReplyWire, NextReplyShowsOnlyWhatItCarries)
{
    // Storage of one reply's hosts may serve the next; nothing of the first
    // may show through in the second.
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // Builds a reply from copies of host A that differ in their optional parts. Names and sizes
    // are alike, so a difference after decoding comes from those parts.
    auto replyOf = [](std::vector<HostSpec> specs) {
        BeWriter w;
        w.i32(static_cast<int>(specs.size())).i32(kIndex);
        dictWire(w);
        for (HostSpec s : specs)
            w.element([s](BeWriter &e) { hostAWire(e, VN_PROTO_VERSION, s); });
        // One memory size per element is required; a shorter list would make the decode fail.
        for (size_t i = 0; i < specs.size(); i++)
            w.i32(2048);
        return w.bytes();
    };
    hostInfoReply r{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, replyOf({{true, true}, {true, true}})));
    EXPECT_EQ(r.hostMatrix[1].nicInfo->nNics, 1);
    takeHandedOver(r);

    // Host 0 had all optional parts in the reply before and now has none. Host 1 keeps the
    // extensions but loses its GPUs, and host 2 lies beyond the earlier two hosts.
    ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, replyOf({{false, false}, {false, true}, {false, true}})));
    ASSERT_EQ(r.nHost, 3);
    EXPECT_EQ(r.hostMatrix[0].cpuInfo, nullptr);
    EXPECT_EQ(r.hostMatrix[0].nicInfo, nullptr);
    for (int i = 1; i < 3; i++) {
        const shortHInfo &h = r.hostMatrix[i];
        EXPECT_EQ(h.gpuInfo.nGpus, 0) << i;
        ASSERT_NE(h.nicInfo, nullptr) << i;
        EXPECT_STREQ(h.nicInfo->device[0], "eth0") << i;
        EXPECT_EQ(h.cpuInfo->ut[1], 0.75f) << i;
        // Two thresholds arrive at indices 0 and 1, so this is the entry just past them. It has to
        // read as zero rather than as leftover storage.
        EXPECT_EQ(h.busyThreshold[kIndex], 0.0f) << i;
    }
    takeHandedOver(r);

    ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, replyOf({{false, false}})));
    EXPECT_EQ(r.nHost, 1);
    EXPECT_EQ(r.hostMatrix[0].diskIOInfo, nullptr);
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &hdr);
}

// A host with its name, size, address (host order) and host id set.
vorn::test::HostSpec namedHost(const std::string &name, int cpus, int mem, unsigned addr, unsigned hostid)
{
    vorn::test::HostSpec h;
    // Cuts a name that is too long instead of writing past the fixed array.
    snprintf(h.rec.hostName, sizeof h.rec.hostName, "%s", name.c_str());
    h.rec.maxCpus = cpus;
    h.rec.maxMem = mem;
    h.rec.ip4_addr = htonl(addr);
    h.rec.hostid = hostid;
    return h;
}

// A host of a full record as the newest peer sends it: a window, every
// bitmap word set, two partitioned GPUs, every extension block and a load
// vector, so that anything of it left behind shows in a later host.
vorn::test::HostSpec fullHost(const std::string &name)
{
    vorn::test::HostSpec h = namedHost(name, 64, 4096, 0x0A000001, 77);
    h.rec.maxGpus = 2;
    h.rec.ext = 1;
    h.windows = "8:00-18:00";
    // The length has to equal the nIndex of the reply the host is added to; the tests build theirs
    // with kIndex.
    h.thresholds.assign(kIndex, 9.0f);
    // Two words, as a dictionary of 40 resources needs: 32 bits in the first and 8 more in the
    // second.
    h.resBitMaps = {-1, 0x7};
    h.dresBitMaps = {0x3, 0x1};
    h.gpus.resize(2);
    for (gpuAttr &g : h.gpus) {
        strcpy(g.gModel, "H100");
        strcpy(g.uuid, "GPU-old");
        g.power = 700;
        // Two partitions, but just the second is filled in. A later host without partitions is
        // checked at this same migs[1], beyond its own count.
        g.nmigs = 2;
        strcpy(g.migs[1].mig_uuid, "MIG-old");
        g.migs[1].mig_maxmem = 5;
    }
    h.rec.gpuInfo.sharedUt = 0.5f;
    h.cpuIds = {0, 1};
    h.cpuUt = {0.5f, 0.75f};
    h.nics = {{"eth0", 1.0f, 2.0f}};
    h.disks = {{"sda", 3.0f, 4.0f}};
    h.li.assign(13, 5.0f);
    return h;
}

// Makes the names "r0" to "r<n-1>". The tests care about n because it sets the bitmap size: 40
// names need two 32-bit words, 8 need one.
std::vector<std::string> resourceNames(int n)
{
    std::vector<std::string> names;
    for (int i = 0; i < n; i++)
        names.push_back("r" + std::to_string(i));
    return names;
}

TEST(HostInfoReplyWire, OlderSmallerReplyShowsNothingOfALargerOne)
{
    // Three full hosts, then replies of fewer hosts from older peers, which
    // end their records early; they are decoded into the same records.
    HostReply full(kIndex, {resourceNames(40), {"LINUX"}, {{"X86", 2.5f}}});
    for (const char *name : {"a", "b", "c"})
        full.add(fullHost(name));
    VNHeader newest = headerOf(VN_PROTO_VERSION);
    hostInfoReply r{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &newest, full.encode(VN_PROTO_VERSION)));
    ASSERT_EQ(r.nHost, 3);
    ASSERT_EQ(r.hostMatrix[1].gpuInfo.gpus[0].nmigs, 2);
    // Kept so that the loop can check that the smaller replies land in the same array; without
    // reuse, the stale-data checks below would prove little.
    const shortHInfo *firstRecords = r.hostMatrix;

    struct Case {
        unsigned version;
        int hosts;
        int resources;  // dictionary size: 40 keeps the shape of the bitmaps
        bool gpus;
    };
    // Peers at 9229 send GPUs but no uuid, partitions or power. The peer at 920 ends its record
    // after the bitmaps. The last case has three hosts again, with 8 resources, so the bitmaps
    // shrink from two words to one.
    for (Case c : {Case{VN_RELEASE_9229, 2, 40, true}, Case{VN_RELEASE_920, 1, 40, false},
                   Case{VN_RELEASE_9229, 3, 8, true}}) {
        SCOPED_TRACE(c.version);
        HostReply older(kIndex, {resourceNames(c.resources), {"LINUX"}, {{"X86", 2.5f}}});
        for (int i = 0; i < c.hosts; i++) {
            vorn::test::HostSpec h = namedHost("old" + std::to_string(i), 2, 2048, 0x0A000009, 5);
            h.thresholds.assign(kIndex, 1.0f);
            // One word against the two of the full hosts, so the second word is not on the wire
            // and the decoder has to clear it itself.
            h.resBitMaps = {0x1};
            h.dresBitMaps = {0};
            if (c.gpus) {
                h.rec.maxGpus = 1;
                h.gpus.resize(1);
                strcpy(h.gpus[0].gModel, "T4");
            }
            older.add(std::move(h));
        }
        VNHeader hdr = headerOf(c.version);
        ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, older.encode(c.version)));
        ASSERT_EQ(r.nHost, c.hosts);
        // There is no xdr_vnfree between rounds; the decoder is expected to keep the array when
        // the next reply is somewhat smaller or of equal size.
        EXPECT_EQ(r.hostMatrix, firstRecords);
        for (int i = 0; i < c.hosts; i++) {
            SCOPED_TRACE(i);
            const shortHInfo &h = r.hostMatrix[i];
            EXPECT_EQ(h.maxMem, 2048);
            EXPECT_EQ(h.maxCpus, 2);
            EXPECT_STREQ(h.windows, "-");
            EXPECT_EQ(h.busyThreshold[0], 1.0f);
            EXPECT_EQ(h.busyThreshold[kIndex], 0.0f);
            EXPECT_EQ(h.nRInt, 1);
            EXPECT_EQ(h.resBitMaps[0], 0x1);
            // Held 0x7 in the full hosts. nRInt is 1 now, yet the word past it still has to be
            // zero.
            EXPECT_EQ(h.resBitMaps[1], 0);
            EXPECT_EQ(h.DResBitMaps[0], 0);
            EXPECT_EQ(h.DResBitMaps[1], 0);
            EXPECT_EQ(h.ext, 0);
            EXPECT_EQ(h.cpuInfo, nullptr);
            EXPECT_EQ(h.nicInfo, nullptr);
            EXPECT_EQ(h.diskIOInfo, nullptr);
            EXPECT_EQ(h.hostid, 0u);
            // The address is sent above 9221: the 9229 cases deliver it and the 920 case has to
            // show 0, not the 0x0A000001 of the full hosts.
            EXPECT_EQ(h.ip4_addr, c.version > VN_RELEASE_9221 ? htonl(0x0A000009) : 0u);
            EXPECT_EQ(h.numIndex, 0);
            EXPECT_EQ(h.li, nullptr);
            EXPECT_EQ(h.gpuInfo.sharedUt, 0.0f);
            if (!c.gpus) {
                EXPECT_EQ(h.gpuInfo.nGpus, 0);
                EXPECT_EQ(h.gpuInfo.gpus, nullptr);
                // The remaining checks read gpus[0], which does not exist for this case.
                continue;
            }
            ASSERT_EQ(h.gpuInfo.nGpus, 1);
            const gpuAttr &g = h.gpuInfo.gpus[0];
            EXPECT_STREQ(g.gModel, "T4");
            EXPECT_STREQ(g.uuid, "");
            EXPECT_EQ(g.power, 0);
            EXPECT_EQ(g.nmigs, 0);
            // nmigs is 0, so this entry is unused, but it held "MIG-old" and 5 before. The whole
            // GPU record has to be cleared, not just its count.
            EXPECT_STREQ(g.migs[1].mig_uuid, "");
            EXPECT_EQ(g.migs[1].mig_maxmem, 0);
        }
    }
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &newest);
}

TEST(HostInfoReplyWire, ReplyOfAnotherSizeTakesTheRecordsItNeeds)
{
    // Growing past the records in place, and shrinking far below them: the
    // hosts land in an array of their own, with the same content.
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    hostInfoReply r{};
    // From 2 to 100 hosts the records must grow, from 100 to 1 they shrink far down, and the last
    // 1 repeats the size before it. The struct is carried through the four rounds without being
    // freed.
    for (int count : {2, 100, 1, 1}) {
        SCOPED_TRACE(count);
        HostReply built(kIndex, {resourceNames(40), {"LINUX"}, {{"X86", 2.5f}}});
        for (int i = 0; i < count; i++)
            built.add(fullHost("h" + std::to_string(i)));
        ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, built.encode(VN_PROTO_VERSION)));
        ASSERT_EQ(r.nHost, count);
        for (int i = 0; i < count; i++) {
            const shortHInfo &h = r.hostMatrix[i];
            EXPECT_EQ(h.hostName, "h" + std::to_string(i));
            EXPECT_STREQ(h.windows, "8:00-18:00");
            EXPECT_EQ(h.resBitMaps[0], -1);
            ASSERT_EQ(h.numIndex, 13);
            EXPECT_EQ(h.li[12], 5.0f);
            ASSERT_EQ(h.gpuInfo.nGpus, 2);
            // The deepest nested data of the last GPU; it would be wrong if a move to another
            // array lost or mixed up inner storage.
            EXPECT_STREQ(h.gpuInfo.gpus[1].migs[1].mig_uuid, "MIG-old");
            ASSERT_NE(h.nicInfo, nullptr);
            EXPECT_STREQ(h.nicInfo->device[0], "eth0");
        }
    }
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &hdr);
}

// Each host travels with its length, so a decoder can skip to the end of the element after the
// last field it knows. This is what lets an older reader accept a newer peer.
TEST(HostInfoReplyWire, SkipsFieldsANewerPeerAppendsToAHost)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    BeWriter w;
    w.i32(1).i32(kIndex);
    dictWire(w);
    w.element([](BeWriter &e) {
        hostAWire(e, VN_PROTO_VERSION, {true, true});
        e.i32(111).str("future field").f32(9.0f);
    });
    // Directly follows the element. A decoder that stopped after the last known field without
    // skipping would take the appended 111 for the host's memory size.
    w.i32(2048);
    hostInfoReply r{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, w.bytes()));
    ASSERT_EQ(r.nHost, 1);
    const shortHInfo &a = r.hostMatrix[0];
    EXPECT_EQ(a.maxMem, 2048);
    EXPECT_EQ(a.numIndex, 13);
    EXPECT_EQ(a.li[12], 12.0f);
    EXPECT_STREQ(a.gpuInfo.gpus[1].migs[0].mig_uuid, "MIG-1");
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &hdr);
}

TEST(HostInfoReplyWire, IndicesOutsideTheDictionaryReadAsUnknown)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    BeWriter w;
    w.i32(1).i32(0);
    dictWire(w);
    w.element([](BeWriter &e) {
        // Type 5 and model 1, where the dictionary has one of each and so just index 0 is valid.
        // Such a host is accepted with both indices set to 128, rather than refused.
        e.str("h").u32((5u << 16) | 1).u32(0).i32(0);
        // Eight plain fields of zero, then a bitmap count of zero. maxGpus is 0, so the next line
        // goes straight on to the address and the extension flag.
        e.i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0);
        e.u32(0).i32(0);
    });
    w.i32(0);
    hostInfoReply r{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, w.bytes()));
    EXPECT_EQ(r.hostMatrix[0].hTypeIndx, 128);
    EXPECT_EQ(r.hostMatrix[0].hModelIndx, 128);
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &hdr);
}

// Versions around every gate of the host record, with and without the
// extension blocks and the GPU block.
class ShortHInfoVersions : public ::testing::TestWithParam<std::tuple<unsigned, bool, bool>> {};

// Runs host A through both directions for one combination of version, extensions and GPUs. What
// the decoder should report is worked out from the same gates as hostAWire uses.
TEST_P(ShortHInfoVersions, MatchesTheFieldTable)
{
    auto [v, ext, gpus] = GetParam();
    VNHeader hdr = headerOf(v);
    ReplyFixture f({gpus, ext});
    // The fixture holds two hosts; lowering the count makes the encoder send host A alone,
    // matching the single element and single memory size below.
    f.reply.nHost = 1;
    BeWriter w;
    w.i32(1).i32(kIndex);
    dictWire(w);
    w.element([&](BeWriter &e) { hostAWire(e, v, {gpus, ext}); });
    w.i32(2048);
    EXPECT_EQ(hex(encodeWith(codec<xdr_hostInfoReply>, &f.reply, &hdr)), hex(w.bytes()));

    hostInfoReply r{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, w.bytes()));
    const shortHInfo &a = r.hostMatrix[0];
    EXPECT_EQ(a.ip4_addr, v > 9221 ? f.hosts[0].ip4_addr : 0u);
    // Both conditions are needed: up to 920 the flag itself is not sent, so ext in the fixture has
    // no effect there.
    bool blocks = v > 920 && ext;
    EXPECT_EQ(a.cpuInfo != nullptr, blocks);
    if (blocks) {
        EXPECT_EQ(a.cpuInfo->ut[1], 0.75f);
        EXPECT_STREQ(a.nicInfo->device[0], "eth0");
        EXPECT_EQ(a.diskIOInfo->out[0], 4.0f);
    }
    // The host id lies inside the extension section and has a gate of its own. At 9220 the blocks
    // arrive but the id reads 0; at 9221 it reads 0xABCD.
    EXPECT_EQ(a.hostid, blocks && v > 9220 ? 0xABCDu : 0u);
    EXPECT_EQ(a.numIndex, blocks && v > 9230 ? 13 : 0);
    EXPECT_EQ(a.gpuInfo.nGpus, gpus ? 2 : 0);
    if (gpus) {
        EXPECT_EQ(a.gpuInfo.gpus[1].nmigs, v > 9229 ? 1 : 0);
        EXPECT_STREQ(a.gpuInfo.gpus[0].uuid, v > 9229 ? "GPU-0" : "");
        // The second GPU was written with 250 + 1. Version 10240 does not carry the figure yet, so
        // it reads 0 there.
        EXPECT_EQ(a.gpuInfo.gpus[1].power, v > 10240 ? 251 : 0);
    }
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &hdr);
}

// The versions sit on both sides of each gate, for example 9221 without the address and 9222 with
// it. Ten versions times two flags with two values each give 40 cases.
INSTANTIATE_TEST_SUITE_P(Gates, ShortHInfoVersions,
                         ::testing::Combine(::testing::Values(920u, 921u, 9220u, 9221u, 9222u, 9229u, 9230u, 9231u,
                                                              10240u, 10253u),
                                            ::testing::Bool(), ::testing::Bool()));

// Each case is a reply with one bad count, length or string. The decoder has to refuse it and
// leave an empty reply, including where a count would ask for far more memory than the buffer
// could justify.
TEST(HostInfoReplyWire, RefusesHostileReplies)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    auto reply = [](int nHost, int nIndex, const std::function<void(BeWriter &)> &dict,
                    const std::function<void(BeWriter &)> &rest) {
        BeWriter w;
        w.i32(nHost).i32(nIndex);
        dict(w);
        rest(w);
        return w.bytes();
    };
    auto goodDict = [](BeWriter &w) { dictWire(w); };
    // Returns a writer for a reply body with one host: the fields up to the thresholds, then
    // whatever tail writes. It writes two thresholds, so the cases that use it announce nIndex 2.
    auto host = [](const std::function<void(BeWriter &)> &tail) {
        // tail is captured by value because this closure outlives the call that made it, and with
        // it the reference parameter.
        return [tail](BeWriter &w) {
            w.element([&](BeWriter &e) {
                e.str("h").u32(0).u32(0).i32(0).f32(0).f32(0);
                tail(e);
            });
            w.i32(0);
        };
    };
    // flags .. cores_per_socket with the given maxGpus, then nRInt.
    auto ints = [](BeWriter &e, int maxGpus, int nRInt) {
        // Writes the nine integers after the thresholds. A non-zero maxGpus makes the decoder
        // expect a GPU block after the bitmaps, which the GPU cases rely on.
        e.i32(0).i32(0).i32(0).i32(0).i32(0).i32(maxGpus).i32(0).i32(0).i32(nRInt);
    };
    struct Case {
        const char *what;
        Bytes wire;
    } cases[] = {
        {"huge nHost over a short buffer", reply(0x10000000, 2, goodDict, [](BeWriter &w) { w.i32(0); })},
        {"negative nHost", reply(-1, 2, goodDict, [](BeWriter &) {})},
        {"negative nIndex", reply(1, -2, goodDict, [](BeWriter &) {})},
        {"huge nIndex", reply(1, 0x40000000, goodDict, [](BeWriter &) {})},
        {"129 host types", reply(0, 2, [](BeWriter &w) { w.i32(0).i32(129).i32(0); }, [](BeWriter &) {})},
        {"negative models", reply(0, 2, [](BeWriter &w) { w.i32(0).i32(0).i32(-1); }, [](BeWriter &) {})},
        {"huge nRes", reply(0, 2, [](BeWriter &w) { w.i32(0x7FFFFFFF).i32(0).i32(0); }, [](BeWriter &) {})},
        {"type name of 1024", reply(0, 2, [](BeWriter &w) { w.i32(0).i32(1).i32(0).str(std::string(1024, 't')); },
                                    [](BeWriter &) {})},
        {"host name of 64", reply(1, 0, goodDict, [](BeWriter &w) {
             // 64 characters, one more than a 64-byte name field can hold with its terminating
             // zero. nIndex is 0 here, so no thresholds are written.
             w.element([](BeWriter &e) { e.str(std::string(64, 'h')).u32(0).u32(0).i32(0); });
             w.i32(0);
         })},
        {"more bitmap words than allotted", reply(1, 2, goodDict, host([&](BeWriter &e) {
             // The dictionary has two resources, which fit one word. The two announced pairs are
             // present on the next line, so the refusal is due to the count and not to a short
             // buffer.
             ints(e, 0, 2);
             e.i32(1).i32(1).i32(1).i32(1).u32(0).i32(0);
         }))},
        {"negative nRInt", reply(1, 2, goodDict, host([&](BeWriter &e) { ints(e, 0, -1); }))},
        {"negative nGpus", reply(1, 2, goodDict, host([&](BeWriter &e) {
             ints(e, 1, 0);
             e.i32(-1).f32(0).f32(0);
         }))},
        {"eight partitions", reply(1, 2, goodDict, host([&](BeWriter &e) {
             ints(e, 1, 0);
             // One GPU whose record is valid up to its uuid; the closing 8 is its partition count.
             e.i32(1).f32(0).f32(0).i32(0).i32(0).i32(0).i32(0).f32(0).f32(0).str("m").str("u").i32(8);
         }))},
        {"huge nGpus", reply(1, 2, goodDict, host([&](BeWriter &e) {
             ints(e, 1, 0);
             e.i32(0x01000000).f32(0).f32(0);
         }))},
        {"negative nCpus", reply(1, 2, goodDict, host([&](BeWriter &e) {
             ints(e, 0, 0);
             // Address, extension flag, then a CPU count of -1.
             e.u32(0).i32(1).i32(-1);
         }))},
        {"huge nNics", reply(1, 2, goodDict, host([&](BeWriter &e) {
             ints(e, 0, 0);
             // Zero CPUs first, so that the decoder gets past them to the interface count.
             e.u32(0).i32(1).i32(0).i32(0x20000000);
         }))},
        {"huge numIndex", reply(1, 2, goodDict, host([&](BeWriter &e) {
             ints(e, 0, 0);
             // Address, flag, zero CPUs, interfaces and disks, then the host id; the last value is
             // the length of the load vector.
             e.u32(0).i32(1).i32(0).i32(0).i32(0).u32(0).i32(0x30000000);
         }))},
        {"windows of 4096", reply(1, 2, goodDict, [](BeWriter &w) {
             // The top bit of the type word is set so that the decoder reads a window string at
             // all.
             w.element([](BeWriter &e) { e.str("h").u32(0x80000000u).u32(0).i32(0).str(std::string(4096, 'w')); });
             w.i32(0);
         })},
        {"element past the end", reply(1, 2, goodDict, [](BeWriter &w) { w.u32(4000).str("h"); })},
    };
    for (const Case &c : cases) {
        // A fresh struct for each case. No xdr_vnfree follows, as a refused reply has to leave
        // nothing behind to free.
        hostInfoReply r{};
        EXPECT_FALSE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, c.wire)) << c.what;
        EXPECT_EQ(r.nHost, 0) << c.what;
        EXPECT_EQ(r.hostMatrix, nullptr) << c.what;
    }
}

// Cuts a reply at each possible length, so that a failure happens at least once inside every part
// of a host. Host A is written with GPUs and extensions for that reason.
TEST(HostInfoReplyWire, EveryTruncationFailsCleanly)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    BeWriter w;
    w.i32(2).i32(kIndex);
    dictWire(w);
    w.element([](BeWriter &e) { hostAWire(e, VN_PROTO_VERSION, {true, true}); });
    w.element([](BeWriter &e) { hostBWire(e, VN_PROTO_VERSION); });
    w.i32(2048).i32(70000);
    const Bytes &full = w.bytes();
    for (size_t n = 0; n < full.size(); n++) {
        hostInfoReply r{};
        // The prefix is copied into a buffer of exactly n bytes, so reading past the cut is
        // reading past the allocation, which a memory checker can catch.
        EXPECT_FALSE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, Bytes(full.begin(), full.begin() + n))) << n;
    }
    hostInfoReply r{};
    // The control: the uncut reply decodes, so the refusals above come from the cuts and not from
    // a wire that was wrong to begin with.
    EXPECT_TRUE(decodeWith(codec<xdr_hostInfoReply>, &r, &hdr, full));
    xdr_vnfree(codec<xdr_hostInfoReply>, &r, &hdr);
}

// ---- master, shared file systems, name resolution --------------------------

TEST(MasterInfoWire, NameAddressAndPort)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    masterInfo m{};
    strcpy(m.hostName, "ip-127-0-0-1");
    m.addr = htonl(0x7F000001);
    m.portno = htons(16322);
    // Address and port are sent as counted raw bytes, so their network order is kept as it is.
    // Port 16322 is 0x3FC2, two bytes that are padded with two zeros to a multiple of four.
    Bytes expected = BeWriter().str("ip-127-0-0-1").u32(4).raw({127, 0, 0, 1}).u32(2).raw({0x3F, 0xC2, 0, 0}).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_masterInfo>, &m, &hdr)), hex(expected));
    masterInfo back{};
    ASSERT_TRUE(decodeWith(codec<xdr_masterInfo>, &back, &hdr, expected));
    EXPECT_STREQ(back.hostName, "ip-127-0-0-1");
    EXPECT_EQ(back.addr, m.addr);
    EXPECT_EQ(back.portno, m.portno);

    // An address of five bytes, padded to eight. The field holds four, so the length has to be
    // refused before anything is copied.
    Bytes fiveBytes = BeWriter().str("m").u32(5).raw({1, 2, 3, 4, 5, 0, 0, 0}).u32(2).raw({0, 1, 0, 0}).bytes();
    EXPECT_FALSE(decodeWith(codec<xdr_masterInfo>, &back, &hdr, fiveBytes));
}

TEST(SharedFSWire, ListOfFileSystems)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    char m1[] = "/home", m2[] = "/scratch", s1[] = "nfs1", s2[] = "nfs2";
    char *mounts[] = {m1, m2};
    char *servers[] = {s1, s2};
    float size[] = {100.5f, 1000.0f};
    float freeGB[] = {20.25f, 999.0f};
    sharedFSInfo fs{2, mounts, servers, size, freeGB};
    // The wire goes file system by file system, while the struct keeps a separate array per field.
    // The codec therefore steps through four arrays at once.
    Bytes expected = BeWriter()
                         .i32(2)
                         .str("/home")
                         .str("nfs1")
                         .f32(100.5f)
                         .f32(20.25f)
                         .str("/scratch")
                         .str("nfs2")
                         .f32(1000.0f)
                         .f32(999.0f)
                         .bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_sharedFSReply>, &fs, &hdr)), hex(expected));

    sharedFSInfo back{};
    // The second round decodes over the first without freeing, which the decoder has to handle
    // itself.
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(decodeWith(codec<xdr_sharedFSReply>, &back, &hdr, expected));
        ASSERT_EQ(back.nFS, 2);
        EXPECT_STREQ(back.mount[1], "/scratch");
        EXPECT_STREQ(back.server[0], "nfs1");
        EXPECT_EQ(back.freeGB[0], 20.25f);
    }
    // An empty list is a valid reply. It has to replace the two entries from before and leave a
    // null pointer.
    ASSERT_TRUE(decodeWith(codec<xdr_sharedFSReply>, &back, &hdr, BeWriter().i32(0).bytes()));
    EXPECT_EQ(back.nFS, 0);
    EXPECT_EQ(back.mount, nullptr);

    // A negative count, a huge count backed by a single string, and a list whose last float is cut
    // off.
    for (const Bytes &bad : {BeWriter().i32(-1).bytes(), BeWriter().i32(0x10000000).str("/a").bytes(),
                             Bytes(expected.begin(), expected.end() - 4)}) {
        EXPECT_FALSE(decodeWith(codec<xdr_sharedFSReply>, &back, &hdr, bad)) << hex(bad);
        EXPECT_EQ(back.nFS, 0);
        EXPECT_EQ(back.mount, nullptr);
    }
    xdr_vnfree(codec<xdr_sharedFSReply>, &back, &hdr);
}

TEST(VnDnsWire, NameOfAtMost63)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    vnDns d{};
    strcpy(d.hostName, "node7");
    d.ip4_addr = 0x01020304;
    EXPECT_EQ(hex(encodeWith(codec<xdr_vnDns>, &d, &hdr)), hex(BeWriter().str("node7").u32(0x01020304).bytes()));
    // 64 characters, one more than the name may have.
    EXPECT_FALSE(decodeWith(codec<xdr_vnDns>, &d, &hdr, BeWriter().str(std::string(64, 'n')).u32(1).bytes()));
}

// ---- clusters and the full dictionary --------------------------------------

TEST(ClusterInfoReplyWire, BitmapsFollowTheirCounts)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    ReplyFixture f;
    char admin[] = "root";
    char *admins[] = {admin};
    int adminIds[] = {0};
    // 33 resources need a second word, since 32 fit the first: 0x5 sets bits 0 and 2, and the 0x1
    // in the second word stands for resource 32.
    int resMap[2] = {0x5, 0x1};
    int typeMap[1] = {0x1};
    shortCInfo c{};
    strcpy(c.clName, "clusterA");
    strcpy(c.masterName, "m1");
    strcpy(c.managerName, "vnadmin");
    c.managerId = 500;
    c.status = 1;
    c.numServers = 3;
    c.numClients = 4;
    c.numIndx = 13;
    c.nAdmins = 1;
    c.admins = admins;
    c.adminIds = adminIds;
    // The cluster's own count, unrelated to the two names in the dictionary sent along. The bitmap
    // length has to be worked out from this one.
    c.nRes = 33;
    c.resBitMaps = resMap;
    c.nTypes = 1;
    c.hostTypeBitMaps = typeMap;
    clusterInfoReply reply{1, &f.dict, &c};

    BeWriter w;
    // Here the dictionary is wrapped in a length-prefixed element, whereas a host reply carries
    // the same bytes inline.
    w.i32(1).element([](BeWriter &e) { dictWire(e); });
    w.element([](BeWriter &e) {
        e.str("clusterA").str("m1").str("vnadmin");
        // Status, servers, clients and manager id open the row; 13 is numIndx, and the final 1
        // counts the administrators, whose names and ids follow.
        e.i32(1).i32(3).i32(4).i32(500).i32(0).i32(0).i32(0).i32(13).i32(0).i32(0).i32(1);
        e.str("root").i32(0);
        e.i32(33).i32(0x5).i32(0x1);
        e.i32(1).i32(0x1);
        // Zero models: no bitmap word follows, and the decoder has to leave hostModelBitMaps null.
        e.i32(0);
    });
    EXPECT_EQ(hex(encodeWith(codec<xdr_clusterInfoReply>, &reply, &hdr)), hex(w.bytes()));

    clusterInfoReply back{};
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(decodeWith(codec<xdr_clusterInfoReply>, &back, &hdr, w.bytes()));
        ASSERT_EQ(back.nClus, 1);
        const shortCInfo &d = back.clusterMatrix[0];
        EXPECT_STREQ(d.managerName, "vnadmin");
        EXPECT_STREQ(d.admins[0], "root");
        EXPECT_EQ(d.resBitMaps[1], 0x1);
        EXPECT_EQ(d.nModels, 0);
        EXPECT_EQ(d.hostModelBitMaps, nullptr);
        EXPECT_STREQ(back.shortLsInfo->hostTypes[0], "LINUX");
    }
    // Removes the last two words, the type bitmap and the model count, so the failure comes late,
    // after names and administrators have been stored.
    Bytes cut(w.bytes().begin(), w.bytes().end() - 8);
    EXPECT_FALSE(decodeWith(codec<xdr_clusterInfoReply>, &back, &hdr, cut));
    EXPECT_EQ(back.clusterMatrix, nullptr);
    xdr_vnfree(codec<xdr_clusterInfoReply>, &back, &hdr);
}

TEST(VnInfoWire, DictionaryWithPrefixedResources)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // Static storage keeps the struct, with its fixed-size name tables, off the stack and starts
    // it zeroed.
    static vnInfo info{};
    resItem res{};
    strcpy(res.name, "r15s");
    strcpy(res.des, "15-second run queue length");
    res.valueType = LS_NUMERIC;
    res.orderType = INCR;
    res.flags = 0x6;
    res.interval = 15;
    info.nRes = 1;
    info.resTable = &res;
    info.nTypes = 1;
    strcpy(info.hostTypes[0], "LINUX");
    info.nModels = 1;
    strcpy(info.hostModels[0], "X86");
    strcpy(info.hostArchs[0], "x86_64");
    info.modelRefs[0] = 1;
    info.cpuFactor[0] = 2.5f;
    info.numIndx = 13;
    info.numUsrIndx = 2;
    BeWriter w;
    // A resource is an element of its own: name, description, value type, order, flags, interval.
    // LS_NUMERIC is expected as 1 and INCR as 0.
    w.i32(1).element([](BeWriter &e) { e.str("r15s").str("15-second run queue length").i32(1).i32(0).i32(6).i32(15); });
    // numUsrIndx (2) goes before numIndx (13). The CPU factor, architecture and reference count of
    // the model come after both, apart from its name.
    w.i32(1).str("LINUX").i32(1).str("X86").i32(2).i32(13).f32(2.5f).str("x86_64").i32(1);
    EXPECT_EQ(hex(encodeWith(codec<xdr_vnInfo>, &info, &hdr)), hex(w.bytes()));

    static vnInfo back{};
    ASSERT_TRUE(decodeWith(codec<xdr_vnInfo>, &back, &hdr, w.bytes()));
    EXPECT_STREQ(back.resTable[0].des, "15-second run queue length");
    EXPECT_EQ(back.resTable[0].valueType, LS_NUMERIC);
    EXPECT_STREQ(back.hostArchs[0], "x86_64");
    ASSERT_TRUE(decodeWith(codec<xdr_vnInfo>, &back, &hdr, w.bytes()));

    // No resources, then 129 host types, the count that the host reply's dictionary refuses too.
    Bytes tooManyTypes = BeWriter().i32(0).i32(129).bytes();
    EXPECT_FALSE(decodeWith(codec<xdr_vnInfo>, &back, &hdr, tooManyTypes));
    // resTable was set by the decode before, so this shows that a failure also drops the earlier
    // table.
    EXPECT_EQ(back.resTable, nullptr);
}

// ---- shared resources ------------------------------------------------------

TEST(ResourceInfoReplyWire, FailedDecodeKeepsTheCompleteEntries)
{
    // Unlike a host reply, which is emptied on failure, this one keeps the resources that were
    // read completely. The caller therefore still has to free it after a false return.
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // Returns a writer for one resource with two instances: "4" on hosts h1 and h2, and "0" on no
    // host. With complete false the second instance breaks off.
    auto resource = [](const std::string &name, bool complete) {
        return [name, complete](BeWriter &e) {
            e.str(name).i32(2);
            e.element([](BeWriter &i) { i.str("4").i32(2).str("h1").str("h2"); });
            if (complete)
                e.element([](BeWriter &i) { i.str("0").i32(0); });
            else
                e.u32(12).str("0");
        };
    };
    BeWriter w;
    w.i32(2).i32(0).element(resource("licA", true)).element(resource("licB", false));
    resourceInfoReply r{};
    EXPECT_FALSE(decodeWith(codec<xdr_resourceInfoReply>, &r, &hdr, w.bytes()));
    // The header said two resources; the count is lowered to the one that is whole, so the caller
    // can walk the array without meeting licB.
    ASSERT_EQ(r.numResources, 1);
    EXPECT_STREQ(r.resources[0].resourceName, "licA");
    ASSERT_EQ(r.resources[0].nInstances, 2);
    EXPECT_STREQ(r.resources[0].instances[0].hostList[1], "h2");
    xdr_vnfree(codec<xdr_resourceInfoReply>, &r, &hdr);
    EXPECT_EQ(r.resources, nullptr);

    BeWriter ok;
    ok.i32(1).i32(0).element(resource("licA", true));
    ASSERT_TRUE(decodeWith(codec<xdr_resourceInfoReply>, &r, &hdr, ok.bytes()));
    // Encodes what was just decoded, so the round trip also shows that the decoded record is
    // complete enough to be sent on.
    EXPECT_EQ(hex(encodeWith(codec<xdr_resourceInfoReply>, &r, &hdr)), hex(ok.bytes()));
    xdr_vnfree(codec<xdr_resourceInfoReply>, &r, &hdr);

    Bytes hostTooLong = BeWriter().i32(1).i32(0).element([](BeWriter &e) {
        e.str("x").i32(1).element([](BeWriter &i) { i.str("1").i32(1).str(std::string(65, 'h')); });
    }).bytes();
    EXPECT_FALSE(decodeWith(codec<xdr_resourceInfoReply>, &r, &hdr, hostTooLong));
    xdr_vnfree(codec<xdr_resourceInfoReply>, &r, &hdr);
}

// ---- requests and the remaining records ------------------------------------

TEST(DecisionReqWire, SelectionOfAllHosts)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    char self[] = "node1";
    char *prefs[] = {self};
    decisionReq req{};
    req.ofWhat = OF_ANY;
    req.options = EXTENDED_INFO;
    strcpy(req.hostType, " ");
    strcpy(req.resReq, " ");
    req.numPrefs = 1;
    req.preferredHosts = prefs;
    // OF_ANY goes out as 0 and EXTENDED_INFO as 2048. The preferred hosts come last, after their
    // count.
    Bytes expected = BeWriter().i32(0).i32(2048).str(" ").i32(0).str(" ").i32(1).str("node1").bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_decisionReq>, &req, &hdr)), hex(expected));
    decisionReq back{};
    ASSERT_TRUE(decodeWith(codec<xdr_decisionReq>, &back, &hdr, expected));
    EXPECT_STREQ(back.preferredHosts[0], "node1");
    xdr_vnfree(codec<xdr_decisionReq>, &back, &hdr);
    EXPECT_EQ(back.preferredHosts, nullptr);
    // Announces 0x7FFFFFFF preferred hosts but supplies one; the decoder has to refuse it rather
    // than trust the count.
    Bytes huge = BeWriter().i32(0).i32(0).str("").i32(0).str("").i32(0x7FFFFFFF).str("a").bytes();
    EXPECT_FALSE(decodeWith(codec<xdr_decisionReq>, &back, &hdr, huge));
}

TEST(LoadReplyWire, VectorsAndNamesInOneBlock)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    BeWriter w;
    w.i32(1).i32(2).str("r15s").str("mem");
    // One element per host: the name, two status words, then one load value for each of the two
    // indices.
    w.element([](BeWriter &e) { e.str("h1").i32(0).i32(1).f32(0.5f).f32(128.0f); });
    w.i32(9);
    loadReply r{};
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(decodeWith(codec<xdr_loadReply>, &r, &hdr, w.bytes()));
        EXPECT_STREQ(r.indexNames[1], "mem");
        // The name list has a null entry after the last name, so it can be walked without the
        // count.
        EXPECT_EQ(r.indexNames[2], nullptr);
        EXPECT_EQ(r.loadMatrix[0].status[1], 1);
        EXPECT_EQ(r.loadMatrix[0].li[1], 128.0f);
        EXPECT_EQ(r.flags, 9);
    }
    EXPECT_EQ(hex(encodeWith(codec<xdr_loadReply>, &r, &hdr)), hex(w.bytes()));
    // Announces 0x08000000 hosts and sends no element. The earlier matrix has to be gone after the
    // refusal as well.
    Bytes huge = BeWriter().i32(0x08000000).i32(2).str("a").str("b").bytes();
    EXPECT_FALSE(decodeWith(codec<xdr_loadReply>, &r, &hdr, huge));
    EXPECT_EQ(r.loadMatrix, nullptr);
    xdr_vnfree(codec<xdr_loadReply>, &r, &hdr);
}

TEST(SmallRecordsWire, PlacementsLocksAndHostEntries)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    placeInfo places[2] = {{"a", 1}, {"b", 2}};
    jobXfer xfer{2, "select[mem>1]", places};
    Bytes xferWire = BeWriter()
                         .i32(2)
                         .str("select[mem>1]")
                         .element([](BeWriter &e) { e.str("a").i32(1); })
                         .element([](BeWriter &e) { e.str("b").i32(2); })
                         .bytes();
    // Each placement is an element of its own, after the count and the requirement string.
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobXfer>, &xfer, &hdr)), hex(xferWire));
    jobXfer xback{};
    ASSERT_TRUE(decodeWith(codec<xdr_jobXfer>, &xback, &hdr, xferWire));
    EXPECT_STREQ(xback.placeInfo[1].hostName, "b");
    xdr_vnfree(codec<xdr_jobXfer>, &xback, &hdr);
    EXPECT_EQ(xback.placeInfo, nullptr);

    limLock lock{1, 1000, 42, "alice"};
    EXPECT_EQ(hex(encodeWith(codec<xdr_limLock>, &lock, &hdr)),
              hex(BeWriter().i32(1).u32(1000).i32(42).str("alice").bytes()));

    float thr[2] = {1.0f, 2.0f};
    char r1[] = "gpu";
    char *resList[] = {r1};
    char window[] = "-";
    hostEntry he{"n1", "X86", "LINUX", 1, 2, 3.5f, 2, thr, 1, resList, 4, window, 0x0A000001};
    BeWriter hw;
    // The threshold count 2 stands directly before its floats, as the resource count does before
    // its names on the next line.
    hw.str("n1").str("X86").str("LINUX").i32(1).i32(2).f32(3.5f).i32(2).f32(1.0f).f32(2.0f);
    hw.i32(1).str("gpu").i32(4).str("-").u32(0x0A000001);
    EXPECT_EQ(hex(encodeWith(codec<xdr_hostEntry>, &he, &hdr)), hex(hw.bytes()));
    hostEntry hback{};
    ASSERT_TRUE(decodeWith(codec<xdr_hostEntry>, &hback, &hdr, hw.bytes()));
    EXPECT_STREQ(hback.resList[0], "gpu");
    EXPECT_EQ(hback.ip4_addr, 0x0A000001u);
    xdr_vnfree(codec<xdr_hostEntry>, &hback, &hdr);
    EXPECT_EQ(hback.resList, nullptr);

    // 9221 is the last version without the address, the same gate as in the host record. The
    // address is the final field, so the older form is the newer one less its last four bytes.
    VNHeader old = headerOf(9221);
    Bytes oldWire(hw.bytes().begin(), hw.bytes().end() - 4);
    EXPECT_EQ(hex(encodeWith(codec<xdr_hostEntry>, &he, &old)), hex(oldWire));
}

} // namespace
