// Codecs of the shared wire records: authentication, a job's usage across
// peer versions, counted blocks, 64-bit integers, limits and debug requests.
#include "core/xdr_shared.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/support/bewriter.h"

namespace {

using vorn::codec;
using vorn::test::BeWriter;
using vorn::test::Bytes;
using vorn::test::decodeWith;
using vorn::test::encodeWith;
using vorn::test::headerOf;
using vorn::test::hex;

// ---- vnAuth ----------------------------------------------------------------

vnAuth authOf(vnAuthKind kind)
{
    vnAuth a{};
    a.uid = 100;
    a.gid = 200;
    strcpy(a.vnUserName, "alice");
    a.kind = kind;
    return a;
}

BeWriter authHead(int kind)
{
    BeWriter w;
    w.i32(100).i32(200).str("alice").i32(kind);
    return w;
}

TEST(VnAuthWire, KindsWithoutCredentialSendAPrefixedFiller)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    vnAuth a = authOf(CLIENT_IDENT);
    a.k.filler = 9;
    a.options = 0;
    Bytes expected = authHead(CLIENT_IDENT).u32(8).i32(9).i32(2).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_vnAuth>, &a, &hdr)), hex(expected));
    EXPECT_EQ(a.options, 2);

    vnAuth back{};
    ASSERT_TRUE(decodeWith(codec<xdr_vnAuth>, &back, &hdr, expected));
    EXPECT_STREQ(back.vnUserName, "alice");
    EXPECT_EQ(back.kind, CLIENT_IDENT);
    EXPECT_EQ(back.k.filler, 9);
    EXPECT_EQ(back.options, 2);
}

TEST(VnAuthWire, TokensTravelAsCountedBytesBehindTheirLength)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    vnAuth a = authOf(CLIENT_AUTH);
    a.k.vnauth.len = 5;
    memcpy(a.k.vnauth.data, "token", 5);
    Bytes expected = authHead(CLIENT_AUTH).i32(5).u32(5).padded({'t', 'o', 'k', 'e', 'n'}).i32(2).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_vnAuth>, &a, &hdr)), hex(expected));

    vnAuth dce = authOf(CLIENT_DCE);
    char tok[] = "abc";
    dce.k.authToken = {3, tok};
    Bytes dceWire = authHead(CLIENT_DCE).i32(3).u32(3).padded({'a', 'b', 'c'}).i32(2).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_vnAuth>, &dce, &hdr)), hex(dceWire));

    vnAuth back{};
    ASSERT_TRUE(decodeWith(codec<xdr_vnAuth>, &back, &hdr, dceWire));
    ASSERT_EQ(back.k.authToken.len, 3);
    EXPECT_EQ(std::string(back.k.authToken.data, 3), "abc");
    xdr_vnfree(codec<xdr_vnAuth>, &back, &hdr);
    EXPECT_EQ(back.k.authToken.data, nullptr);
}

TEST(VnAuthWire, RefusesBadTokensAndNames)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    std::string name1024(1024, 'n');
    struct Case {
        const char *what;
        Bytes wire;
    } cases[] = {
        {"token of 4097", authHead(CLIENT_AUTH).i32(4097).u32(4097).raw(Bytes(4100, 'x')).i32(2).bytes()},
        {"negative token", authHead(CLIENT_AUTH).i32(-1).u32(0).i32(2).bytes()},
        {"count unlike length", authHead(CLIENT_AUTH).i32(5).u32(4).raw({'a', 'b', 'c', 'd'}).i32(2).bytes()},
        {"negative DCE length", authHead(CLIENT_DCE).i32(-4).u32(0).i32(2).bytes()},
        {"DCE count unlike length", authHead(CLIENT_DCE).i32(4).u32(3).raw({'a', 'b', 'c', 0}).i32(2).bytes()},
        {"DCE length past the end", authHead(CLIENT_DCE).i32(1 << 30).u32(1 << 30).bytes()},
        {"name of 1024", BeWriter().i32(1).i32(2).str(name1024).i32(0).u32(8).i32(0).i32(2).bytes()},
        {"truncated", authHead(CLIENT_SETUID).u32(8).bytes()},
    };
    for (const Case &c : cases) {
        vnAuth back{};
        EXPECT_FALSE(decodeWith(codec<xdr_vnAuth>, &back, &hdr, c.wire)) << c.what;
        xdr_vnfree(codec<xdr_vnAuth>, &back, &hdr);
    }
}

TEST(VnAuthSize, BoundsTheEncoding)
{
    EXPECT_EQ(xdr_vnAuthSize(nullptr), 0);
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    vnAuth a = authOf(CLIENT_SETUID);
    EXPECT_EQ(xdr_vnAuthSize(&a), 48);
    EXPECT_GE(static_cast<size_t>(xdr_vnAuthSize(&a)), encodeWith(codec<xdr_vnAuth>, &a, &hdr).size());
    a.kind = CLIENT_AUTH;
    a.k.vnauth.len = 5;
    EXPECT_EQ(xdr_vnAuthSize(&a), 56);
}

// ---- jRusage across versions -----------------------------------------------

// One process, one process group, one container and one host with one
// process and one GPU.
struct UsageFixture {
    pidInfo pids[1] = {{10, 11, 12, 13}};
    int pgids[1] = {20};
    char cid[3] = "c1";
    containerInfo conts[1] = {{cid}};
    pidExt procs[1] = {{4242, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, "sleep"}};
    gpuUsage gpus[1] = {{0, 50, 60}};
    char hname[3] = "h1";
    pidHostExt hosts[1] = {{hname, 1, procs, 1, gpus}};
    jRusage ru{1, 2, 3, 4, 1, pids, 1, pgids, 5, 1, conts, 6, 7, 1, hosts};
};

// The wire form of UsageFixture between peers of a version, written from the
// field table.
Bytes usageWire(unsigned v)
{
    BeWriter w;
    w.i32(1).i32(2).i32(3).i32(4).i32(1);
    w.element([](BeWriter &e) { e.i32(10).i32(11).i32(12).i32(13); });
    w.i32(1).element([](BeWriter &e) { e.i32(20); });
    if (v > 50) {
        w.i32(5).i32(1).element([](BeWriter &e) { e.str("c1"); }).i32(6).i32(7);
    }
    if (v > 920) {
        w.i32(1).str("h1").i32(1);
        w.i32(4242).i32(4242).i32(30).i32(31).i32(34).i32(35).i32(36).i32(37).i32(38).i32(39).str("sleep");
        if (v > 9221)
            w.i32(32).i32(33);
        if (v > 9210)
            w.i32(1).i32(0).i32(50).i32(60);
    }
    return w.bytes();
}

class JRusageVersions : public ::testing::TestWithParam<unsigned> {};

TEST_P(JRusageVersions, MatchesTheFieldTable)
{
    unsigned v = GetParam();
    VNHeader hdr = headerOf(v);
    UsageFixture f;
    Bytes expected = usageWire(v);
    EXPECT_EQ(hex(encodeWith(codec<xdr_jRusage>, &f.ru, &hdr)), hex(expected));

    jRusage back{};
    ASSERT_TRUE(decodeWith(codec<xdr_jRusage>, &back, &hdr, expected));
    ASSERT_EQ(back.npids, 1);
    EXPECT_EQ(back.pidInfo[0].jobid, 13);
    ASSERT_EQ(back.npgids, 1);
    EXPECT_EQ(back.pgid[0], 20);
    if (v > 50) {
        ASSERT_EQ(back.ncontainers, 1);
        EXPECT_STREQ(back.containers[0].id, "c1");
        EXPECT_EQ(back.gmem, 7);
    } else {
        EXPECT_EQ(back.ncontainers, 0);
    }
    if (v > 920) {
        ASSERT_EQ(back.nHosts, 1);
        const pidHostExt &h = back.pidHostExt[0];
        EXPECT_STREQ(h.hostname, "h1");
        ASSERT_EQ(h.nPids, 1);
        EXPECT_EQ(h.pidExt[0].pid, 4242);
        EXPECT_STREQ(h.pidExt[0].cmd, "sleep");
        EXPECT_EQ(h.pidExt[0].utime, v > 9221 ? 32 : 0);
        EXPECT_EQ(h.ngpus, v > 9210 ? 1 : 0);
    } else {
        EXPECT_EQ(back.nHosts, 0);
    }
    xdr_vnfree(codec<xdr_jRusage>, &back, &hdr);
    EXPECT_EQ(back.pidInfo, nullptr);
    EXPECT_EQ(back.pidHostExt, nullptr);
    freeJUsage(&back);
}

INSTANTIATE_TEST_SUITE_P(Gates, JRusageVersions,
                         ::testing::Values(50u, 51u, 920u, 921u, 9210u, 9211u, 9221u, 9222u, 10253u));

TEST(JRusageWire, MessageEndingBeforeTheHostCountHasNoHosts)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes wire = usageWire(920);
    jRusage back{};
    ASSERT_TRUE(decodeWith(codec<xdr_jRusage>, &back, &hdr, wire));
    EXPECT_EQ(back.nHosts, 0);
    EXPECT_EQ(back.pidHostExt, nullptr);
    freeJUsage(&back);
}

TEST(JRusageWire, RefusesBadCountsAndReleasesWhatItHeld)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes head = BeWriter().i32(1).i32(2).i32(3).i32(4).bytes();
    auto after = [&](const std::function<void(BeWriter &)> &rest) {
        BeWriter w;
        w.raw(head);
        rest(w);
        return w.bytes();
    };
    auto pidsOk = [](BeWriter &w) {
        w.i32(1).element([](BeWriter &e) { e.i32(10).i32(11).i32(12).i32(13); }).i32(0);
        w.i32(5).i32(0).i32(6).i32(7);
    };
    struct Case {
        const char *what;
        Bytes wire;
    } cases[] = {
        {"negative npids", after([](BeWriter &w) { w.i32(-1); })},
        {"npids beyond the bytes", after([](BeWriter &w) { w.i32(1 << 28).u32(20).i32(1); })},
        {"negative npgids", after([](BeWriter &w) { w.i32(0).i32(-2); })},
        {"element past the end", after([](BeWriter &w) { w.i32(1).u32(400).i32(1); })},
        {"negative ncontainers", after([](BeWriter &w) { w.i32(0).i32(0).i32(5).i32(-1); })},
        {"negative nHosts", after([&](BeWriter &w) { pidsOk(w); w.i32(-3); })},
        {"negative nPids", after([&](BeWriter &w) { pidsOk(w); w.i32(1).str("h").i32(-1); })},
        {"cmd of 20", after([&](BeWriter &w) {
             pidsOk(w);
             w.i32(1).str("h").i32(1);
             for (int i = 0; i < 10; i++)
                 w.i32(i);
             w.str(std::string(20, 'c'));
         })},
        {"negative ngpus", after([&](BeWriter &w) {
             pidsOk(w);
             w.i32(1).str("h").i32(1);
             for (int i = 0; i < 10; i++)
                 w.i32(i);
             w.str("sh").i32(1).i32(2).i32(-1);
         })},
        {"truncated host", after([&](BeWriter &w) { pidsOk(w); w.i32(2).str("h").i32(0); })},
    };
    for (const Case &c : cases) {
        jRusage back{};
        EXPECT_FALSE(decodeWith(codec<xdr_jRusage>, &back, &hdr, c.wire)) << c.what;
        xdr_vnfree(codec<xdr_jRusage>, &back, &hdr);
        EXPECT_EQ(back.pidHostExt, nullptr) << c.what;
        freeJUsage(&back);
    }
}

TEST(JRusageWire, DecodingTwiceIntoFreedRecordsLeaksNothing)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes wire = usageWire(VN_PROTO_VERSION);
    jRusage back{};
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(decodeWith(codec<xdr_jRusage>, &back, &hdr, wire));
        freeJUsage(&back);
    }
}

// ---- small records ---------------------------------------------------------

bool_t longCodec(XDR *xdrs, VN_LONG_INT *v, VNHeader *)
{
    return xdr_VNlong(xdrs, v);
}

TEST(VNlongWire, HighWordFirstLowWordUnsigned)
{
    struct Case {
        VN_LONG_INT value;
        uint32_t high;
        uint32_t low;
    } cases[] = {
        {(1LL << 32) + 5, 1, 5},
        {-1, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x7FFFFFFF80000000LL, 0x7FFFFFFF, 0x80000000},
        {INT64_MIN, 0x80000000, 0},
    };
    for (Case c : cases) {
        Bytes wire = BeWriter().u32(c.high).u32(c.low).bytes();
        EXPECT_EQ(hex(encodeWith(codec<longCodec>, &c.value, nullptr)), hex(wire));
        VN_LONG_INT back = 0;
        ASSERT_TRUE(decodeWith(codec<longCodec>, &back, nullptr, wire));
        EXPECT_EQ(back, c.value);
    }
}

bool_t lenDataCodec(XDR *xdrs, lenData *ld, VNHeader *)
{
    return xdr_lenData(xdrs, ld);
}

TEST(LenDataWire, CountedBytesOrNothingForZero)
{
    char abc[] = "abc";
    lenData ld{3, abc};
    Bytes wire = BeWriter().i32(3).u32(3).padded({'a', 'b', 'c'}).bytes();
    EXPECT_EQ(hex(encodeWith(codec<lenDataCodec>, &ld, nullptr)), hex(wire));
    lenData back{};
    ASSERT_TRUE(decodeWith(codec<lenDataCodec>, &back, nullptr, wire));
    EXPECT_EQ(std::string(back.data, 3), "abc");
    xdr_vnfree(codec<lenDataCodec>, &back, nullptr);
    EXPECT_EQ(back.data, nullptr);

    lenData empty{0, nullptr};
    EXPECT_EQ(hex(encodeWith(codec<lenDataCodec>, &empty, nullptr)), hex(BeWriter().i32(0).bytes()));

    for (const Bytes &bad : {BeWriter().i32(-1).u32(0).bytes(), BeWriter().i32(4).u32(3).raw({1, 2, 3, 0}).bytes(),
                             BeWriter().i32(0x7FFFFFFF).u32(0x7FFFFFFF).bytes()}) {
        lenData b{};
        EXPECT_FALSE(decodeWith(codec<lenDataCodec>, &b, nullptr, bad)) << hex(bad);
        EXPECT_EQ(b.data, nullptr);
    }
}

TEST(FixedRecordsWire, LimitUsageAndStatFollowTheirFieldOrder)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    vnLimit lim{1, 2, 0xFFFFFFFF, 0x7FFFFFFF};
    EXPECT_EQ(hex(encodeWith(codec<xdr_vnLimit>, &lim, &hdr)),
              hex(BeWriter().u32(1).u32(2).u32(0xFFFFFFFF).u32(0x7FFFFFFF).bytes()));

    vnRusage ru;
    cleanVNRusage(&ru);
    ru.ru_utime = 1.5;
    ru.ru_exutime = 7;
    BeWriter w;
    w.f64(1.5);
    for (int i = 0; i < 17; i++)
        w.f64(-1);
    w.f64(7);
    EXPECT_EQ(hex(encodeWith(codec<xdr_vnRusage>, &ru, &hdr)), hex(w.bytes()));

    struct stat st {};
    st.st_dev = 1;
    st.st_ino = 2;
    st.st_mode = 0100644;
    st.st_nlink = 3;
    st.st_uid = 4;
    st.st_gid = 5;
    st.st_rdev = 6;
    st.st_size = (1LL << 32) + 7;
    st.st_atime = 8;
    st.st_mtime = 9;
    st.st_ctime = 10;
    Bytes statWire = BeWriter().i32(1).i32(2).i32(0100644).i32(3).i32(4).i32(5).i32(6).u32(1).u32(7).i32(8).i32(9).i32(10).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_stat>, &st, &hdr)), hex(statWire));
    struct stat back {};
    ASSERT_TRUE(decodeWith(codec<xdr_stat>, &back, &hdr, statWire));
    EXPECT_EQ(back.st_size, (1LL << 32) + 7);
    EXPECT_EQ(back.st_mtime, 9);
}

TEST(DebugReqWire, HostNameIsBoundedByItsBuffer)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    char host[] = "node1";
    debugReq req{1, 2, 3, 4, host, "/tmp/log"};
    Bytes wire = BeWriter().i32(1).i32(2).i32(3).i32(4).str("node1").str("/tmp/log").bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_debugReq>, &req, &hdr)), hex(wire));
    debugReq back{};
    ASSERT_TRUE(decodeWith(codec<xdr_debugReq>, &back, &hdr, wire));
    EXPECT_STREQ(back.hostName, "node1");
    EXPECT_STREQ(back.logFileName, "/tmp/log");

    Bytes longHost = BeWriter().i32(1).i32(2).i32(3).i32(4).str(std::string(64, 'h')).str("x").bytes();
    EXPECT_FALSE(decodeWith(codec<xdr_debugReq>, &back, &hdr, longHost));
    Bytes longFile = BeWriter().i32(1).i32(2).i32(3).i32(4).str("h").str(std::string(4096, 'f')).bytes();
    EXPECT_FALSE(decodeWith(codec<xdr_debugReq>, &back, &hdr, longFile));
}

} // namespace
