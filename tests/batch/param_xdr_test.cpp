// Codecs of the batch parameters, control request, shared resources, limits,
// password record, user maps and application profiles, against bytes written
// by hand from the wire layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/password.h"
#include "core/support/bewriter.h"
#include "core/support/memory_limit.h"
#include "core/support/ownedtext.h"
#include "core/support/tempdir.h"
#include "vorn/batch_codecs.h"
#include "vorn/error.h"

using vorn::codec;
using vorn::test::BeWriter;
using vorn::test::Bytes;
using vorn::test::decodeWith;
using vorn::test::encodeWith;
using vorn::test::headerOf;
using vorn::test::hex;

using vorn::test::setText;

namespace {

// Returns the first n bytes. n must not exceed b.size(), as the end iterator is not checked.
Bytes cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// ---- parameterInfo -------------------------------------------------------------

// Every carried field distinct; the power switches as given.
void fillParams(parameterInfo *p, int pwIdle, int powerSched)
{
    // Texts go in through setText, not as pointers to literals, because ParamsHolder later
    // releases them through the codec's free mode.
    setText(p->defaultQueues, "normal short");
    setText(p->defaultHostSpec, "xeon");
    p->schedInterval = 4;
    p->jmInterval = 3;
    p->jobAcceptInterval = 1;
    p->maxDispRetries = 5;
    p->maxJmRetries = 6;
    p->cleanPeriod = 3600;
    p->maxNumJobs = 1000;
    setText(p->defaultProject, "proj");
    // This value is written twice on the wire; paramWire can give the second copy a different
    // number.
    p->maxJobArraySize = 2000;
    p->jobTerminateInterval = 10;
    p->disableUAcctMap = 1;
    setText(p->pjobSpoolDir, "/spool");
    p->maxUserPriority = 100;
    p->jobPriorityValue = 11;
    p->jobPriorityTime = 12;
    p->maxJobId = 999999;
    p->maxAcctArchiveNum = 13;
    p->acctArchiveInDays = 14;
    p->acctArchiveInSize = 15;
    p->jobDepLastSub = 1;
    p->sharedResourceUpdFactor = 16;
    p->maxPreemptJobs = 17;
    p->maxStreamRecords = 100000;
    p->freshPeriod = 18;
    p->maxJmConnections = 19;
    p->hist_hours = 20;
    p->run_abs_limit = 1;
    setText(p->preemptableResources, "mem");
    p->preempt_slot_suspend = 1;
    p->run_time_factor = 0.5;
    p->run_job_factor = 2.25;
    p->arraykill_per_cycle = 21;
    p->max_preexec_retry = 22;
    p->gpu_share_spread = 1;
    p->idle_action_trigger_duration = 23;
    p->elastic_job = 1;
    // This and power_sched_interval are the two switches that decide whether the power block is
    // sent.
    p->pw_idle_time = pwIdle;
    // A character in the record, but a full 32-bit integer on the wire.
    p->rootcanrun = 'y';
    p->power_sched_interval = powerSched;
    p->pw_cycle_time = 24;
    p->pw_pend_time = 25;
    p->pw_suspend_rate = 26;
    p->pw_resume_rate = 27;
    setText(p->pw_exc_hosts, "h9");
    setText(p->pw_suspend_cmd, "susp");
    setText(p->pw_resume_cmd, "resume");
    setText(p->pw_restart_cmd, "restart");
    setText(p->pw_suspend_filter, "sf");
    setText(p->pw_resume_filter, "rf");
    p->scale_idle_time = 28;
    p->scale_pend_time = 29;
    p->scale_max_hosts = 30;
    p->scale_up_buffer = 31;
    p->scale_down_buffer = 32;
    p->scale_sched_interval = 33;
    setText(p->scale_up_action, "up");
    setText(p->scale_down_action, "down");
    setText(p->scale_queues, "q1");
    setText(p->windows_mapping_account, "acct");
    p->hc_job_fail_rate = 34;
    p->hc_job_fail_duration = 35;
    p->hc_job_fail_type = 36;
    setText(p->localdir, "/local");
    p->job_rusage_override = 1;
    setText(p->env_prefix, "VNX_");
    setText(p->mailprog, "/bin/mail");
    setText(p->mailto, "admin@site");
    setText(p->mailserver, "smtp.site");
    p->mailsize_limit = 37;
    p->cgroup = 1;
    p->mailonmaster = 1;
    p->maxEventFileNum = 38;
    p->egroup_update_interval = 39;
    p->user_view_alljobs = 1;
    p->dedicated_queue_include_unavail = 1;
    p->estream_interval = 30;
    p->max_periodic_task_interval = 600;
    setText(p->estream_dir, "/tmp/.qelestream");
    p->max_jobclean = 2000;
}

// The wire of fillParams at a version, written from the layout table; the
// power block as the caller says it travels.
Bytes paramWire(unsigned v, bool power, int pwIdle, int powerSched, int secondArraySize = 2000)
{
    BeWriter w;
    w.str("normal short").str("xeon");
    w.i32(4).i32(3).i32(1).i32(5).i32(6).i32(3600).i32(1000);
    // The array size appears twice. The first copy is fixed at 2000 and the second comes from the
    // caller, so a decode test can tell which of them the record keeps.
    w.str("proj").i32(2000).i32(10).i32(1).i32(secondArraySize).str("/spool");
    w.i32(100).i32(11).i32(12).i32(999999).i32(13).i32(14).i32(15).i32(1).i32(16).i32(17).i32(100000).i32(18)
        .i32(19).i32(20).i32(1);
    w.str("mem").i32(1).f64(0.5).f64(2.25);
    // The idle time, and from 10241 the schedule interval, come ahead of the power block, so a
    // decoder already holds the switches when it must decide whether the block follows.
    w.i32(21).i32(22).i32(1).i32(23).i32(1).i32(pwIdle).i32('y');
    if (v >= 10241)
        w.i32(powerSched);
    if (power) {
        w.i32(24).i32(25).i32(26).i32(27).str("h9").str("susp").str("resume").str("restart");
        // The filters sit inside the block, so they need both the version and a switch: at 9213
        // the block ends with the restart command.
        if (v >= 9220)
            w.str("sf").str("rf");
    }
    w.i32(28).i32(29).i32(30).i32(31).i32(32).i32(33).str("up").str("down").str("q1").str("acct");
    // At 9210 these three integers are the end of the message, which is what lets an older stream
    // stop just before them.
    w.i32(34).i32(35).i32(36);
    // From here on, each gate appends to the tail. The tests must stay in ascending order, since a
    // message at 9220 carries the fields of 9211 and 9213 before its own.
    if (v >= 9211)
        w.str("/local").i32(1);
    // The mail server goes before the recipient here, although fillParams sets them the other way
    // round.
    if (v >= 9213)
        w.str("VNX_").str("/bin/mail").str("smtp.site").str("admin@site").i32(37).i32(1).i32(1);
    if (v >= 9220)
        w.i32(38);
    if (v >= 9230)
        w.i32(39);
    if (v >= 10240)
        w.i32(1);
    if (v >= 10241)
        w.i32(1);
    if (v >= 10242)
        w.i32(30);
    if (v >= 10250)
        w.i32(600).str("/tmp/.qelestream");
    // The last four bytes of a current message, and the one field whose loss a decoder accepts.
    if (v >= 10251)
        w.i32(2000);
    return w.bytes();
}

// Owns a zeroed record and releases its texts at scope end, including after a decode that failed
// halfway.
struct ParamsHolder {
    parameterInfo p{};
    ~ParamsHolder()
    {
        // Freed at the current version whatever version the test used, so texts that belong to
        // later layouts are covered too.
        VNHeader h = headerOf(VN_PROTO_VERSION);
        xdr_vnfree(codec<xdr_parameterInfo>, &p, &h);
    }
};

TEST(ParameterInfoCodec, EncodesEachVersionAsTheLayoutSays)
{
    // Holds the version of each gate in paramWire, 9210 from before the first of them, and 10252
    // and 10253, which add nothing to the layout.
    const unsigned versions[] = {10253, 10252, 10251, 10250, 10242, 10241, 10240, 9230, 9220, 9213, 9211, 9210};
    for (unsigned v : versions) {
        SCOPED_TRACE(v);
        ParamsHolder h;
        // An idle time of 5 switches the power block on by itself, so the block is present even at
        // versions that do not send the interval 7.
        fillParams(&h.p, 5, 7);
        VNHeader hdr = headerOf(v);
        Bytes want = paramWire(v, true, 5, 7);
        Bytes got = encodeWith(codec<xdr_parameterInfo>, &h.p, &hdr);
        // Compared as hex text so that a failure prints readable bytes.
        EXPECT_EQ(hex(got), hex(want));
    }
}

TEST(ParameterInfoCodec, PowerBlockFollowsTheSwitchesAlreadyCoded)
{
    // A switch counts only when above zero, so -1 and -5 leave the block out. At 10240 an interval
    // of 600 does not help either: it is not sent before 10241, and a decoder could not know about
    // it.
    const struct {
        unsigned version;
        int pwIdle;
        int powerSched;
        bool power;
    } cases[] = {
        {10253, 0, 0, false}, {10253, 3, 0, true},  {10253, 0, 600, true}, {10241, 0, 1, true},
        {10240, 0, 600, false}, {10240, 2, 0, true}, {9210, 0, 0, false},  {10253, -1, -5, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " " << c.pwIdle << " " << c.powerSched);
        ParamsHolder h;
        fillParams(&h.p, c.pwIdle, c.powerSched);
        VNHeader hdr = headerOf(c.version);
        Bytes want = paramWire(c.version, c.power, c.pwIdle, c.powerSched);
        EXPECT_EQ(hex(encodeWith(codec<xdr_parameterInfo>, &h.p, &hdr)), hex(want));

        ParamsHolder back;
        // A marker the wire does not contain. If the block is absent the decoder must leave it
        // alone; if present, 24 replaces it.
        back.p.pw_cycle_time = -77;
        ASSERT_TRUE(decodeWith(codec<xdr_parameterInfo>, &back.p, &hdr, want));
        EXPECT_EQ(back.p.pw_cycle_time, c.power ? 24 : -77);
        // The record started zeroed, so this text stays null unless the block was read.
        EXPECT_EQ(back.p.pw_exc_hosts == nullptr, !c.power);
    }
}

TEST(ParameterInfoCodec, DecodesEveryCarriedFieldAndKeepsTheSecondArraySize)
{
    ParamsHolder h;
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // The wire carries 2000 first and 4321 second; the record must end up with the later one.
    ASSERT_TRUE(decodeWith(codec<xdr_parameterInfo>, &h.p, &hdr, paramWire(10253, true, 5, 7, 4321)));
    parameterInfo &p = h.p;
    EXPECT_EQ(p.maxJobArraySize, 4321);
    EXPECT_STREQ(p.defaultQueues, "normal short");
    EXPECT_EQ(p.maxNumJobs, 1000);
    EXPECT_EQ(p.run_abs_limit, 1);
    EXPECT_DOUBLE_EQ(p.run_job_factor, 2.25);
    EXPECT_EQ(p.rootcanrun, 'y');
    EXPECT_EQ(p.power_sched_interval, 7);
    EXPECT_STREQ(p.pw_suspend_filter, "sf");
    EXPECT_STREQ(p.pw_resume_filter, "rf");
    EXPECT_EQ(p.hc_job_fail_type, 36);
    // Server and recipient are neighbouring texts on the wire, so swapping them would still decode
    // without error. These two checks are what reveals the order.
    EXPECT_STREQ(p.mailserver, "smtp.site");
    EXPECT_STREQ(p.mailto, "admin@site");
    EXPECT_EQ(p.mailonmaster, 1);
    EXPECT_EQ(p.maxEventFileNum, 38);
    EXPECT_EQ(p.egroup_update_interval, 39);
    EXPECT_EQ(p.estream_interval, 30);
    EXPECT_EQ(p.max_periodic_task_interval, 600);
    EXPECT_STREQ(p.estream_dir, "/tmp/.qelestream");
    EXPECT_EQ(p.max_jobclean, 2000);
}

// An old peer's message leaves the gated fields, owned texts included, as
// the record held them.
TEST(ParameterInfoCodec, OldVersionKeepsEveryLaterField)
{
    ParamsHolder h;
    // localdir belongs to 9211 and estream_dir to 10250, so a 9210 message must neither overwrite
    // nor release them.
    setText(h.p.localdir, "/earlier");
    setText(h.p.estream_dir, "/default/estream");
    h.p.mailsize_limit = -1;
    h.p.max_jobclean = -2;
    h.p.maxEventFileNum = -3;
    h.p.retryIntvl = 77;  // never travels
    VNHeader hdr = headerOf(9210);
    ASSERT_TRUE(decodeWith(codec<xdr_parameterInfo>, &h.p, &hdr, paramWire(9210, true, 5, 7)));
    EXPECT_STREQ(h.p.localdir, "/earlier");
    EXPECT_STREQ(h.p.estream_dir, "/default/estream");
    EXPECT_EQ(h.p.mailsize_limit, -1);
    EXPECT_EQ(h.p.max_jobclean, -2);
    EXPECT_EQ(h.p.maxEventFileNum, -3);
    EXPECT_EQ(h.p.retryIntvl, 77);
    // Fields ahead of the first gate are still taken from the message.
    EXPECT_EQ(h.p.hc_job_fail_rate, 34);
    EXPECT_STREQ(h.p.windows_mapping_account, "acct");
}

TEST(ParameterInfoCodec, OldStreamMayEndBeforeTheHealthCheckFields)
{
    Bytes full = paramWire(9210, true, 5, 7);
    ParamsHolder h;
    // Negative markers, different from the 34, 35 and 36 on the wire, show whether the decoder
    // touched these fields.
    h.p.hc_job_fail_rate = -10;
    h.p.hc_job_fail_duration = -11;
    h.p.hc_job_fail_type = -12;
    VNHeader hdr = headerOf(9210);
    // Three integers of four bytes make the 12 removed, so the stream stops right after "acct".
    // The decode must still succeed and leave the three fields as they were.
    ASSERT_TRUE(decodeWith(codec<xdr_parameterInfo>, &h.p, &hdr, cut(full, full.size() - 12)));
    EXPECT_STREQ(h.p.windows_mapping_account, "acct");
    EXPECT_EQ(h.p.hc_job_fail_rate, -10);
    EXPECT_EQ(h.p.hc_job_fail_duration, -11);
    EXPECT_EQ(h.p.hc_job_fail_type, -12);
}

// Cut anywhere, a current message fails, except in the trailing job-clean
// count whose loss the peers tolerate; nothing leaks either way.
TEST(ParameterInfoCodec, TruncatedMessageFailsButForTheLastField)
{
    Bytes full = paramWire(10253, true, 5, 7);
    VNHeader hdr = headerOf(10253);
    // A cut anywhere in the last four bytes still decodes, even when one to three bytes of the
    // count are present. One byte earlier, the cut reaches estream_dir and the decode must fail.
    for (size_t n = 0; n < full.size(); n++) {
        SCOPED_TRACE(n);
        // A fresh holder per length, so what a partial decode allocated is released before the
        // next cut.
        ParamsHolder h;
        EXPECT_EQ(decodeWith(codec<xdr_parameterInfo>, &h.p, &hdr, cut(full, n)), n >= full.size() - 4);
    }
}

// Two decodes into one record replace the texts (the sanitizer build shows a
// leak of the first ones); free mode releases every text, estream_dir too.
TEST(ParameterInfoCodec, DecodeTwiceReplacesAndFreeReleasesEstreamDir)
{
    // A plain record instead of ParamsHolder, because the pointers are inspected after the
    // explicit free.
    parameterInfo p{};
    // Set before the first decode, so that even this one has an owned text to replace.
    setText(p.estream_dir, "/tmp/.qelestream");
    VNHeader hdr = headerOf(10253);
    Bytes first = paramWire(10253, true, 5, 7);
    ASSERT_TRUE(decodeWith(codec<xdr_parameterInfo>, &p, &hdr, first));
    ASSERT_TRUE(decodeWith(codec<xdr_parameterInfo>, &p, &hdr, first));
    EXPECT_STREQ(p.estream_dir, "/tmp/.qelestream");
    xdr_vnfree(codec<xdr_parameterInfo>, &p, &hdr);
    // Free mode also resets the pointers, so a released record does not keep dangling ones.
    EXPECT_EQ(p.estream_dir, nullptr);
    EXPECT_EQ(p.defaultQueues, nullptr);
    EXPECT_EQ(p.pw_suspend_filter, nullptr);
    EXPECT_EQ(p.mailserver, nullptr);
}

// ---- controlReq ----------------------------------------------------------------

TEST(ControlReqCodec, GoldenBytesAndTheOldLayoutWithoutMessage)
{
    char name[] = "hostA";
    char msg[] = "closed for repair";
    controlReq req{7, name, msg};
    // Version 19 still allows a message that ends after the name; from 20 the third text is
    // required.
    VNHeader hdr = headerOf(19);
    Bytes want = BeWriter().i32(7).str("hostA").str("closed for repair").bytes();
    // An encoder always writes all three.
    EXPECT_EQ(hex(encodeWith(codec<xdr_controlReq>, &req, &hdr)), hex(want));

    controlReq back{};
    ASSERT_TRUE(decodeWith(codec<xdr_controlReq>, &back, &hdr, BeWriter().i32(7).str("hostA").bytes()));
    EXPECT_EQ(back.opCode, 7);
    EXPECT_STREQ(back.name, "hostA");
    // A missing message becomes an empty string, not null, so readers need no null check.
    EXPECT_STREQ(back.message, "");

    VNHeader cur = headerOf(20);
    ASSERT_TRUE(decodeWith(codec<xdr_controlReq>, &back, &cur, want));
    EXPECT_STREQ(back.message, "closed for repair");
    // The same bytes that were accepted at version 19 are a truncated message at 20.
    EXPECT_FALSE(decodeWith(codec<xdr_controlReq>, &back, &cur, BeWriter().i32(7).str("hostA").bytes()));
}

TEST(ControlReqCodec, NamesLongerThanTheirStorageFail)
{
    std::string n63(63, 'h'), n64(64, 'h'), m4096(4096, 'm');
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    controlReq back{};
    // 63 characters is the longest name accepted; the next line adds one more and must fail.
    EXPECT_TRUE(decodeWith(codec<xdr_controlReq>, &back, &hdr, BeWriter().i32(1).str(n63).str("").bytes()));
    EXPECT_FALSE(decodeWith(codec<xdr_controlReq>, &back, &hdr, BeWriter().i32(1).str(n64).str("").bytes()));
    EXPECT_FALSE(decodeWith(codec<xdr_controlReq>, &back, &hdr, BeWriter().i32(1).str("h").str(m4096).bytes()));
    controlReq out{1, n64.data(), nullptr};
    // The name bound holds for sending as well. A refused encode shows up as an empty byte string.
    EXPECT_TRUE(encodeWith(codec<xdr_controlReq>, &out, &hdr).empty());
}

// ---- Shared resources ------------------------------------------------------------

Bytes sharedWire()
{
    return BeWriter()
        .i32(1)
        .i32(-1)
        .element([](BeWriter &r) {
            // One resource with one instance. Counts stand directly before their items: 2 before
            // h1 and h2, then 3 before the units 1, 0 and 255.
            r.str("licA").i32(1).element([](BeWriter &i) {
                i.str("10").str("4").i32(2).str("h1").str("h2").i32(3).i32(1).i32(0).i32(255);
            });
        })
        .bytes();
}

// Releases the reply at scope end, so cases whose decode fails partway need no cleanup of their
// own.
struct SharedHolder {
    vnSchedSharedResourceInfoReply r{};
    ~SharedHolder()
    {
        VNHeader h = headerOf(VN_PROTO_VERSION);
        xdr_vnfree(codec<xdr_vnSchedSharedResourceInfoReply>, &r, &h);
    }
};

TEST(SharedResourceCodec, GoldenBytesBothWays)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    SharedHolder h;
    ASSERT_TRUE(decodeWith(codec<xdr_vnSchedSharedResourceInfoReply>, &h.r, &hdr, sharedWire()));
    ASSERT_EQ(h.r.numResources, 1);
    EXPECT_EQ(h.r.invalidResource, -1);
    const vnSchedSharedResourceInfo &res = h.r.resources[0];
    EXPECT_STREQ(res.resourceName, "licA");
    ASSERT_EQ(res.nInstances, 1);
    const vnSchedSharedResourceInstance &in = res.instances[0];
    EXPECT_STREQ(in.totalValue, "10");
    EXPECT_STREQ(in.rsvValue, "4");
    ASSERT_EQ(in.nHosts, 2);
    // The last host and the last unit are checked, which a wrong count or stride would miss first.
    EXPECT_STREQ(in.hostList[1], "h2");
    ASSERT_EQ(in.nUnits, 3);
    EXPECT_EQ(in.allocation[2], 255);
    // Encoding the decoded record must reproduce the input, so a field dropped or reordered in one
    // direction shows here.
    EXPECT_EQ(hex(encodeWith(codec<xdr_vnSchedSharedResourceInfoReply>, &h.r, &hdr)), hex(sharedWire()));
}

// A stream without inline windows (an unaligned buffer) has each element
// copied before it is decoded; an element larger than the memory left fails
// the decode with the memory error instead of ending the process.
TEST(SharedResourceCodec, AnElementLargerThanTheMemoryLeftFailsWithTheMemoryError)
{
    if (!vorn::test::memoryLimitWorks)
        GTEST_SKIP() << "an address-space limit does not work under AddressSanitizer";
    constexpr size_t kRoom = size_t{8} << 20;
    // 40 MiB against the 8 MiB passed to limitAddressSpace, so copying the element cannot succeed
    // while small allocations still can.
    const std::string large(size_t{40} << 20, 'x');
    const auto largeInstance = [&](BeWriter &i) { i.str(large).str("0").i32(0).i32(0); };
    const struct {
        const char *codec;
        vnXdrCodec run;
        // Chooses which of the two records below is handed to the codec.
        bool reply;
        Bytes bytes;
    } cases[] = {
        {"xdr_vnSchedSharedResourceInfoReply", codec<xdr_vnSchedSharedResourceInfoReply>, true,
         BeWriter().i32(1).i32(0).element([&](BeWriter &r) { r.str("a").i32(1).element(largeInstance); }).bytes()},
        {"xdr_vnSchedSharedResourceInfo", codec<xdr_vnSchedSharedResourceInfo>, false,
         BeWriter().str("a").i32(1).element(largeInstance).bytes()},
    };
    for (const auto &c : cases) {
        // Vector storage is aligned, so starting one byte in gives an odd address, which rules out
        // inline windows. The buffer is built in the parent, before any limit applies.
        Bytes unaligned(c.bytes.size() + 1);
        std::memcpy(unaligned.data() + 1, c.bytes.data(), c.bytes.size());
        // 0: failed with the memory error; 1: decoded; 2: wrong error; 3: an
        // exception came out; 100: no limit; -1: the child died.
        const int got = vorn::test::runInChild([&] {
            // The limit is set in a child process because it would otherwise bind the rest of the
            // test run. The 100 returned when it cannot be set also fails the check below.
            if (!vorn::test::limitAddressSpace(kRoom))
                return 100;
            VNHeader hdr = headerOf(VN_PROTO_VERSION);
            struct {
                vnSchedSharedResourceInfoReply reply;
                vnSchedSharedResourceInfo info;
            } records{};
            // The stream is set up by hand rather than through decodeWith, since the test depends
            // on the exact start address.
            XDR xdrs;
            xdrmem_create(&xdrs, reinterpret_cast<char *>(unaligned.data() + 1),
                          static_cast<u_int>(c.bytes.size()), XDR_DECODE);
            // Cleared so that an error left from earlier cannot pass for the one expected.
            vnerrno = 0;
            try {
                // The cast gives both branches of the conditional a common pointer type.
                if (c.run(&xdrs, c.reply ? static_cast<void *>(&records.reply) : &records.info, &hdr, nullptr))
                    return 1;
            } catch (...) {
                // Reports std::bad_alloc, or anything else thrown, as its own result instead of
                // letting it end the child.
                return 3;
            }
            return vnerrno == VNERR_MALLOC ? 0 : 2;
        });
        EXPECT_EQ(got, 0) << c.codec;
    }
}

TEST(SharedResourceCodec, RefusesBadCountsLongHostsAndTruncation)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    const std::string h64(64, 'x');
    // Bad counts come in two kinds, negative ones and ones the remaining bytes cannot satisfy.
    // Both must be refused at each level: resources, instances, hosts and units.
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"negative resources", BeWriter().i32(-1).i32(0).bytes()},
        {"resources beyond the bytes", BeWriter().i32(1000000).i32(0).bytes()},
        {"negative instances",
         BeWriter().i32(1).i32(0).element([](BeWriter &r) { r.str("a").i32(-2); }).bytes()},
        {"negative hosts", BeWriter().i32(1).i32(0).element([](BeWriter &r) {
             r.str("a").i32(1).element([](BeWriter &i) { i.str("1").str("0").i32(-1).i32(0); });
         }).bytes()},
        {"host of 65 characters", BeWriter().i32(1).i32(0).element([&](BeWriter &r) {
             // The 64 letters plus "y" make 65, one more than the longest host accepted.
             r.str("a").i32(1).element([&](BeWriter &i) { i.str("1").str("0").i32(1).str(h64 + "y").i32(0); });
         }).bytes()},
        {"units beyond the bytes", BeWriter().i32(1).i32(0).element([](BeWriter &r) {
             // Claims 1073741824 units with none following, so a decoder that trusted the count
             // would ask for gigabytes.
             r.str("a").i32(1).element([](BeWriter &i) { i.str("1").str("0").i32(0).i32(1 << 30); });
         }).bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SharedHolder h;
        EXPECT_FALSE(decodeWith(codec<xdr_vnSchedSharedResourceInfoReply>, &h.r, &hdr, c.bytes));
    }
    Bytes full = sharedWire();
    // No tail is tolerated here, unlike in the parameter message: a cut at any length must fail.
    for (size_t n = 0; n < full.size(); n++) {
        SharedHolder h;
        EXPECT_FALSE(decodeWith(codec<xdr_vnSchedSharedResourceInfoReply>, &h.r, &hdr, cut(full, n))) << n;
    }
    // A host of 64 characters is the longest that goes through.
    SharedHolder ok;
    EXPECT_TRUE(decodeWith(codec<xdr_vnSchedSharedResourceInfoReply>, &ok.r, &hdr,
                           BeWriter().i32(1).i32(0).element([&](BeWriter &r) {
                               r.str("a").i32(1).element([&](BeWriter &i) {
                                   i.str("1").str("0").i32(1).str(h64).i32(0);
                               });
                           }).bytes()));
}

// The second resource fails: the first stays with the reply, which free mode
// then releases.
TEST(SharedResourceCodec, FailedMemberLeavesTheEarlierOnes)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes bytes = BeWriter()
                      .i32(2)
                      .i32(0)
                      .element([](BeWriter &r) { r.str("good").i32(0); })
                      .element([](BeWriter &r) { r.str("bad").i32(-1); })
                      .bytes();
    SharedHolder h;
    EXPECT_FALSE(decodeWith(codec<xdr_vnSchedSharedResourceInfoReply>, &h.r, &hdr, bytes));
    // Two resources were announced, but the count drops to the one completed. Free mode depends on
    // this, as it must not walk into the member that failed.
    ASSERT_EQ(h.r.numResources, 1);
    EXPECT_STREQ(h.r.resources[0].resourceName, "good");
}

// ---- Limits ------------------------------------------------------------------------

Bytes limitBody(BeWriter &w, bool admin, const std::string &resName)
{
    // Appends to the caller's writer and also returns its bytes, so the same body serves as a
    // nested element or as a message of its own. Use a new writer for each message.
    w.str("lim1").i32(2);
    // Two consumers follow the count, each a kind and two texts; the second text is the value,
    // here "alice bob".
    w.i32(LIMIT_CONSUMER_PER_USER).str("all").str("alice bob");
    w.i32(LIMIT_CONSUMER_QUEUES).str("normal").str("normal");
    // One resource: kind, time windows, value, then the name.
    w.i32(1).i32(LIMIT_RESOURCE_RESOURCE).str("8:00-18:00").f32(12.5f).str(resName);
    // The administrator closes the body, so leaving it out gives the older layout with nothing
    // else moved.
    if (admin)
        w.str("root");
    return w.bytes();
}

Bytes limitReplyWire(bool admin)
{
    return BeWriter()
        .i32(1)
        .element([&](BeWriter &e) { limitBody(e, admin, "gpu"); })
        .i32(1)
        .element([](BeWriter &u) {
            u.str("lim1").str("p").str("alice").str("normal").str("h1");
            // The fourth of these numbers is maxJobs. The integer 2 is the count of the resource
            // triples on the next line.
            u.f32(1.0f).f32(8.0f).f32(2.0f).f32(4.0f).i32(2);
            // Each triple is a name and two numbers, and resValue takes the second: 50 for mem,
            // not 100.
            u.str("gpu").f32(4.0f).f32(1.5f).str("mem").f32(100.0f).f32(50.0f);
            u.str("app1");
        })
        .bytes();
}

// Releases the limits and the usage at scope end, whether or not the decode succeeded.
struct LimitHolder {
    resLimitReply r{};
    ~LimitHolder()
    {
        VNHeader h = headerOf(VN_PROTO_VERSION);
        xdr_vnfree(codec<xdr_resLimitReply>, &r, &h);
    }
};

TEST(ResLimitCodec, AdminTravelsFromItsVersion)
{
    // One version before the administrator was added, the one that added it, and the one after.
    for (unsigned v : {10251u, 10252u, 10253u}) {
        SCOPED_TRACE(v);
        bool admin = v >= 10252;
        VNHeader hdr = headerOf(v);
        LimitHolder h;
        ASSERT_TRUE(decodeWith(codec<xdr_resLimitReply>, &h.r, &hdr, limitReplyWire(admin)));
        ASSERT_EQ(h.r.numLimits, 1);
        const resLimit &l = h.r.limits[0];
        EXPECT_STREQ(l.name, "lim1");
        // Below 10252 the field must stay null in the zeroed record.
        EXPECT_EQ(l.admin == nullptr, !admin);
        ASSERT_EQ(l.nConsumer, 2);
        EXPECT_EQ(l.consumers[0].consumer, LIMIT_CONSUMER_PER_USER);
        EXPECT_STREQ(l.consumers[0].value, "alice bob");
        ASSERT_EQ(l.nRes, 1);
        EXPECT_EQ(l.res[0].res, LIMIT_RESOURCE_RESOURCE);
        EXPECT_FLOAT_EQ(l.res[0].value, 12.5f);
        EXPECT_STREQ(l.res[0].windows, "8:00-18:00");
        EXPECT_STREQ(l.res[0].resName, "gpu");
        ASSERT_EQ(h.r.numUsage, 1);
        const resLimitUsage &u = h.r.usage[0];
        EXPECT_STREQ(u.host, "h1");
        EXPECT_FLOAT_EQ(u.maxJobs, 4.0f);
        ASSERT_EQ(u.nRes, 2);
        EXPECT_STREQ(u.resName[1], "mem");
        EXPECT_FLOAT_EQ(u.resValue[1], 50.0f);
        EXPECT_STREQ(u.app, "app1");
        // Encoded again at the same version, so at 10251 the encoder must leave the administrator
        // out as well.
        EXPECT_EQ(hex(encodeWith(codec<xdr_resLimitReply>, &h.r, &hdr)), hex(limitReplyWire(admin)));
    }
}

TEST(ResLimitCodec, ResourceNameBoundAndBadCounts)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    const std::string n63(63, 'r'), n64(64, 'r');
    resLimit l{};
    BeWriter ok;
    EXPECT_TRUE(decodeWith(codec<xdr_resLimitEnt>, &l, &hdr, limitBody(ok, true, n63)));
    EXPECT_EQ(std::string(l.res[0].resName), n63);
    // The record can go out again; one character more cannot.
    EXPECT_FALSE(encodeWith(codec<xdr_resLimitEnt>, &l, &hdr).empty());
    // Fills the whole array and leaves no terminator. The encoder must stop at the array's size
    // and refuse, rather than read on in search of a zero.
    memset(l.res[0].resName, 'r', sizeof l.res[0].resName);
    EXPECT_TRUE(encodeWith(codec<xdr_resLimitEnt>, &l, &hdr).empty());
    // The record is used again below, so its earlier contents have to be released and reset first.
    xdr_vnfree(codec<xdr_resLimitEnt>, &l, &hdr);
    BeWriter bad;
    EXPECT_FALSE(decodeWith(codec<xdr_resLimitEnt>, &l, &hdr, limitBody(bad, true, n64)));
    // A failed decode leaves nothing behind: even the name, which was read successfully, is gone.
    EXPECT_EQ(l.res, nullptr);
    EXPECT_EQ(l.name, nullptr);

    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"negative limits", BeWriter().i32(-1).i32(0).bytes()},
        {"negative usage", BeWriter().i32(0).i32(-1).bytes()},
        {"limits beyond the bytes", BeWriter().i32(5000).i32(0).bytes()},
        {"negative consumers", BeWriter().i32(1).element([](BeWriter &e) { e.str("l").i32(-1).i32(0); }).i32(0).bytes()},
        {"consumers beyond the bytes",
         BeWriter().i32(1).element([](BeWriter &e) { e.str("l").i32(100).i32(0); }).i32(0).bytes()},
        {"negative resources",
         BeWriter().i32(1).element([](BeWriter &e) { e.str("l").i32(0).i32(-3).str(""); }).i32(0).bytes()},
        {"negative usage resources", BeWriter().i32(0).i32(1).element([](BeWriter &u) {
             // Five texts and four numbers come before the resource count, so the -1 is reached
             // only after the rest has decoded.
             u.str("").str("").str("").str("").str("").f32(0).f32(0).f32(0).f32(0).i32(-1).str("");
         }).bytes()},
        {"usage resources beyond the bytes", BeWriter().i32(0).i32(1).element([](BeWriter &u) {
             u.str("").str("").str("").str("").str("").f32(0).f32(0).f32(0).f32(0).i32(1000).str("");
         }).bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LimitHolder h;
        EXPECT_FALSE(decodeWith(codec<xdr_resLimitReply>, &h.r, &hdr, c.bytes));
    }
    Bytes full = limitReplyWire(true);
    for (size_t n = 0; n < full.size(); n++) {
        LimitHolder h;
        EXPECT_FALSE(decodeWith(codec<xdr_resLimitReply>, &h.r, &hdr, cut(full, n))) << n;
        // Failure clears both arrays, unlike the shared resource reply, which keeps its finished
        // members.
        EXPECT_EQ(h.r.limits, nullptr);
        EXPECT_EQ(h.r.usage, nullptr);
    }
}

TEST(ResLimitModCodec, GoldenBytesBothWays)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // The second number is maxJobs, and its -1 must come through as an ordinary value.
    Bytes want = BeWriter().str("lim1").str("root").f32(10.0f).f32(-1.0f).str("gpu").f32(2.5f).bytes();
    resLimitMod m{};
    ASSERT_TRUE(decodeWith(codec<xdr_resLimitMod>, &m, &hdr, want));
    EXPECT_STREQ(m.admin, "root");
    EXPECT_FLOAT_EQ(m.maxJobs, -1.0f);
    EXPECT_STREQ(m.resName, "gpu");
    EXPECT_EQ(hex(encodeWith(codec<xdr_resLimitMod>, &m, &hdr)), hex(want));
    xdr_vnfree(codec<xdr_resLimitMod>, &m, &hdr);
}

// ---- Password record --------------------------------------------------------------

class PasswdCodec : public ::testing::Test {
protected:
    // Points the password functions at a key file of the test's own. This has to happen before a
    // test body calls encrypt_password.
    void SetUp() override
    {
        std::string key = dir.file("passwd.key");
        vorn::test::writeFile(key, "0123456789abcdef\n");
        // Leaves the key file readable and writable by its owner alone.
        ASSERT_EQ(chmod(key.c_str(), 0600), 0);
        // The final 1 replaces a value already in the environment, so the caller's own key file is
        // not used.
        setenv("VN_PASSWD_KEYFILE", key.c_str(), 1);
    }

    // Holds the key file, so it must live as long as the test that uses it.
    vorn::test::TempDir dir;
};

std::string hexOf(const char *block, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        // Without the cast, a byte such as 0x81 could be negative where char is signed, and the
        // shift below would index before the digits.
        auto b = static_cast<unsigned char>(block[i]);
        // High half first: 0x8f becomes "8f".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST_F(PasswdCodec, EncipheredBlockTravelsAsHexAndComesBack)
{
    char block[VN_PASSWD_BLOCK_LEN];
    // The block is binary with a fixed length, so it is copied by size; strcpy would stop at the
    // first zero byte.
    memcpy(block, encrypt_password("s3cret"), sizeof block);
    char name[] = "alice";
    passwd pw{};
    pw.pw_name = name;
    // Not a C string: the codec takes VN_PASSWD_BLOCK_LEN bytes from here.
    pw.pw_passwd = block;
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes want = BeWriter().str("alice").str(hexOf(block, sizeof block)).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_passwd>, &pw, &hdr)), hex(want));

    passwd back{};
    ASSERT_TRUE(decodeWith(codec<xdr_passwd>, &back, &hdr, want));
    EXPECT_STREQ(back.pw_name, "alice");
    EXPECT_EQ(memcmp(back.pw_passwd, block, sizeof block), 0);
    // Decrypting what was decoded shows that the block is still usable, not merely equal in bytes.
    EXPECT_STREQ(decrypt_password(back.pw_passwd), "s3cret");
    // A second decode into the same record replaces both (no leak).
    ASSERT_TRUE(decodeWith(codec<xdr_passwd>, &back, &hdr, want));
    xdr_vnfree(codec<xdr_passwd>, &back, &hdr);
    // Free mode resets the pointer as well as releasing the block.
    EXPECT_EQ(back.pw_passwd, nullptr);
}

TEST_F(PasswdCodec, BlockWithZeroBytesSurvives)
{
    char block[VN_PASSWD_BLOCK_LEN];
    // Gives 0, 0x81, 0x82, 0 and so on. The zeros would end a C string early, and the high bits
    // would expose sign extension in the hex digits.
    for (size_t i = 0; i < sizeof block; i++)
        block[i] = static_cast<char>(i % 3 == 0 ? 0 : 0x80 + i);
    char name[] = "bob";
    passwd pw{};
    pw.pw_name = name;
    pw.pw_passwd = block;
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes wire = encodeWith(codec<xdr_passwd>, &pw, &hdr);
    EXPECT_EQ(hex(wire), hex(BeWriter().str("bob").str(hexOf(block, sizeof block)).bytes()));
    passwd back{};
    ASSERT_TRUE(decodeWith(codec<xdr_passwd>, &back, &hdr, wire));
    EXPECT_EQ(memcmp(back.pw_passwd, block, sizeof block), 0);
    xdr_vnfree(codec<xdr_passwd>, &back, &hdr);
}

TEST_F(PasswdCodec, RefusesLongDigitsTruncationAndMissingBlock)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    passwd back{};
    // 65 digits are too many, and an odd number cannot form whole bytes.
    EXPECT_FALSE(decodeWith(codec<xdr_passwd>, &back, &hdr, BeWriter().str("a").str(std::string(65, 'a')).bytes()));
    // The name had already been read, so the failure must release it and leave null.
    EXPECT_EQ(back.pw_name, nullptr);
    EXPECT_EQ(back.pw_passwd, nullptr);
    EXPECT_FALSE(decodeWith(codec<xdr_passwd>, &back, &hdr, BeWriter().str("a").bytes()));
    EXPECT_EQ(back.pw_name, nullptr);
    char name[] = "a";
    passwd none{};
    none.pw_name = name;
    // A record without a block cannot be sent; the encoder refuses instead of writing an empty
    // text.
    EXPECT_TRUE(encodeWith(codec<xdr_passwd>, &none, &hdr).empty());
}

// ---- User maps and application profiles -------------------------------------------

TEST(UmapCodec, GoldenBytesAndBounds)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // A count, then two names and a slot number per map, written in line rather than through
    // element().
    Bytes want = BeWriter().i32(2).str("ru1").str("lu1").i32(4).str("ru2").str("lu2").i32(0).bytes();
    umapInfoEnt info{};
    ASSERT_TRUE(decodeWith(codec<xdr_umapInfoReply>, &info, &hdr, want));
    ASSERT_EQ(info.numaps, 2);
    EXPECT_STREQ(info.umaps[1].local_user, "lu2");
    EXPECT_EQ(info.umaps[0].numslots, 4);
    EXPECT_EQ(hex(encodeWith(codec<xdr_umapInfoReply>, &info, &hdr)), hex(want));
    xdr_vnfree(codec<xdr_umapInfoReply>, &info, &hdr);

    // 31 characters is the longest user name accepted, and 32 is refused.
    const std::string u31(31, 'u'), u32(32, 'u');
    EXPECT_TRUE(decodeWith(codec<xdr_umapInfoReply>, &info, &hdr, BeWriter().i32(1).str(u31).str("l").i32(1).bytes()));
    xdr_vnfree(codec<xdr_umapInfoReply>, &info, &hdr);
    EXPECT_FALSE(decodeWith(codec<xdr_umapInfoReply>, &info, &hdr, BeWriter().i32(1).str(u32).str("l").i32(1).bytes()));
    EXPECT_EQ(info.umaps, nullptr);
    EXPECT_FALSE(decodeWith(codec<xdr_umapInfoReply>, &info, &hdr, BeWriter().i32(-1).bytes()));
    // Claims three maps but supplies one, so the decode runs out of bytes after the first and must
    // drop that one too.
    EXPECT_FALSE(decodeWith(codec<xdr_umapInfoReply>, &info, &hdr, BeWriter().i32(3).str("a").str("b").i32(1).bytes()));
    EXPECT_EQ(info.umaps, nullptr);

    umapReq req{};
    // The host name is an array inside the request, so there is no text to release afterwards.
    strcpy(req.hostname, "host1");
    EXPECT_EQ(hex(encodeWith(codec<xdr_umapReq>, &req, &hdr)), hex(BeWriter().str("host1").bytes()));
    // A host name of 64 characters is refused on decoding.
    EXPECT_FALSE(decodeWith(codec<xdr_umapReq>, &req, &hdr, BeWriter().str(std::string(64, 'h')).bytes()));
}

TEST(AppsCodec, OnlyNameRateAndLimitTravel)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // Two profiles, each a name and two integers, the second being ptime_limit.
    Bytes want = BeWriter().i32(2).str("fluent").i32(10).i32(3600).str("abaqus").i32(-1).i32(0).bytes();
    appConf conf{};
    ASSERT_TRUE(decodeWith(codec<xdr_apps>, &conf, &hdr, want));
    ASSERT_EQ(conf.numApps, 2);
    EXPECT_STREQ(conf.apps[1].app, "abaqus");
    EXPECT_EQ(conf.apps[0].ptime_limit, 3600);
    EXPECT_EQ(conf.apps[0].description, nullptr);
    char desc[] = "not carried";
    // Set to show that the encoder ignores it: the bytes below must match the original ones
    // exactly.
    conf.apps[0].description = desc;
    EXPECT_EQ(hex(encodeWith(codec<xdr_apps>, &conf, &hdr)), hex(want));
    // The description points at a local array, so it is cleared before free mode could try to
    // release it.
    conf.apps[0].description = nullptr;
    xdr_vnfree(codec<xdr_apps>, &conf, &hdr);
    // The count is reset along with the array, so the record can be decoded into again below.
    EXPECT_EQ(conf.numApps, 0);

    EXPECT_FALSE(decodeWith(codec<xdr_apps>, &conf, &hdr, BeWriter().i32(-4).bytes()));
    // Each cut must fail and leave a null array, which also lets the same record serve the next
    // round.
    for (size_t n = 0; n < want.size(); n++) {
        EXPECT_FALSE(decodeWith(codec<xdr_apps>, &conf, &hdr, cut(want, n))) << n;
        EXPECT_EQ(conf.apps, nullptr);
    }
}

} // namespace
