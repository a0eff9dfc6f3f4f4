// Queue, user and group record codecs against bytes written by hand from the
// wire layout, and the queue record's initial values and release.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch_xdr.h"
#include "core/support/bewriter.h"
#include "core/support/ownedtext.h"
#include "vorn/batchutil.h"

using vorn::codec;
using vorn::test::BeWriter;
using vorn::test::Bytes;
using vorn::test::decodeWith;
using vorn::test::encodeWith;
using vorn::test::headerOf;
using vorn::test::hex;

using vorn::test::setText;

namespace {

// A queue with every field distinct, two accounts, job sizes and GPU entries;
// built as a caller would, released with freeQueueInfo.
void fillQueue(queueInfoEnt *q, int nIdx, int qAttrib)
{
    // Must run first: callers pass an uninitialized record, and each later step replaces a pointer
    // or value that this call has set.
    vnInitQueueInfoEnt(q);
    setText(q->queue, "normal");
    setText(q->description, "the default queue");
    setText(q->userList, "all");
    setText(q->hostList, "h1 h2");
    setText(q->windows, "8:00-18:00");
    setText(q->hostSpec, "h1");
    // The two limit arrays start at 100 and 200, so mixing them up or shifting an entry changes
    // the bytes.
    for (int i = 0; i < VN_QUEUE_NLIMITS; i++) {
        q->rLimits[i] = 100 + i;
        q->defLimits[i] = 200 + i;
    }
    int size;
    // The length comes back in a local variable, so nIdx has to be set separately on the next
    // line; the loops over both vectors rely on it.
    allocLoadIdx(&q->loadSched, &q->loadStop, &size, nIdx);
    q->nIdx = nIdx;
    for (int i = 0; i < nIdx; i++) {
        q->loadSched[i] = 1.0f + i;
        q->loadStop[i] = 50.0f + i;
    }
    q->priority = 30;
    q->nice = 20;
    q->userJobLimit = 5;
    q->procJobLimit = 12.5f;
    q->qAttrib = qAttrib;
    q->qStatus = 0x3;
    q->maxJobs = 40;
    q->numJobs = 9;
    q->numPEND = 4;
    q->numRUN = 3;
    q->numSSUSP = 1;
    q->numUSUSP = 1;
    q->mig = 15;
    q->acceptIntvl = 2;
    q->schedDelay = 6;
    setText(q->windowsD, "5:0-1:0");
    setText(q->defaultHostSpec, "h2");
    q->procLimit = 64;
    setText(q->admins, "alice bob");
    setText(q->preCmd, "/bin/pre");
    setText(q->postCmd, "/bin/post");
    setText(q->prepostUsername, "svc");
    setText(q->requeueEValues, "99 100");
    q->hostJobLimit = 8;
    setText(q->resReq, "select[mem>1]");
    q->numRESERVE = 2;
    q->slotHoldTime = 11;
    setText(q->resumeCond, "r");
    setText(q->stopCond, "s");
    setText(q->jobStarter, "js");
    setText(q->suspendActCmd, "sus");
    setText(q->resumeActCmd, "res");
    setText(q->terminateActCmd, "term");
    // Negative entries show that the values pass through as signed integers.
    for (int i = 0; i < VN_QUEUE_NSIGS; i++)
        q->sigMap[i] = -i;
    setText(q->chkpntDir, "/ckpt");
    q->chkpntPeriod = 600;
    q->minProcLimit = 1;
    q->defProcLimit = 2;
    setText(q->fairshare, "USER_SHARES[[alice,3] [bob,1]]");
    // numAccts and the length of saccts must agree, as writeQueue walks the array by this count.
    // The array, each account and each name are separate heap blocks, which freeQueueInfo has to
    // release one by one.
    q->numAccts = 2;
    q->saccts = static_cast<share_acct **>(calloc(2, sizeof(share_acct *)));
    const char *names[] = {"alice", "bob"};
    for (int i = 0; i < 2; i++) {
        share_acct *a = q->saccts[i] = static_cast<share_acct *>(calloc(1, sizeof(share_acct)));
        a->name = strdup(names[i]);
        // Alice gets 3 shares and 0.75, Bob 1 share and 0.25. The other numbers differ per field
        // and per account, so a swapped field or account is noticed.
        a->shares = 3 - 2 * i;
        a->dshares = 0.75 - 0.5 * i;
        a->numPEND = 10 + i;
        a->numRUN = 20 + i;
        a->options = 0x1 + i;
        a->numBORROWED = 30 + i;
        a->numRAN = 40 + i;
        a->numUSUSP = 50 + i;
        a->numSSUSP = 60 + i;
        a->runTime = 1234.5 + i;
    }
    // Above the largest signed int, so the value proves that the field is handled as unsigned.
    q->numFairSlots = 0x90000000u;
    setText(q->preemption, "PREEMPTIVE");
    q->num_owned_slots = 12;
    q->loan_duration = 300;
    q->job_idle = 0.25f;
    q->detect_idle_after = 5;
    setText(q->idle_action, "kill");
    q->availSlots = 17;
    q->availGPUs = 3.5f;
    q->maxAvailSlots = 64;
    q->maxAvailGPUs = 8;
    q->availMemGB = 128.25f;
    q->maxAvailMemGB = 512.0f;
    setText(q->ownership, "own");
    setText(q->hostshare, "hs");
    setText(q->ownership_hosts, "h1");
    // One count governs both arrays: jsizes holds 1, 2, 4 and gsizes holds 10, 11, 12. They must
    // be allocated with equal length.
    q->njsize = 3;
    q->jsizes = static_cast<int *>(calloc(3, sizeof(int)));
    q->gsizes = static_cast<int *>(calloc(3, sizeof(int)));
    for (int i = 0; i < 3; i++) {
        q->jsizes[i] = 1 << i;
        q->gsizes[i] = 10 + i;
    }
    q->nGPURes = 1;
    q->gpures = static_cast<gpures *>(calloc(1, sizeof(gpures)));
    // The entry owns its name, hence strdup; a string literal here could not be released with the
    // record.
    q->gpures[0] = {strdup("ngpus"), 8.0f, 2.0f};
    q->PJOBS = 77;
    q->weighted_ut = 0.5f;
    q->cgroup = 1;
}

// Counts a malformed record claims for its accounts, job sizes and GPU
// entries, while it carries the record's own items.
struct WireCounts {
    // These replace only the numbers written on the wire. The loops in writeQueue still follow the
    // record's own counts, so claim and content can disagree on purpose.
    int accts, njsize, ngpu;
};

// The queue record as the wire table lays it out, read from the record.
void writeQueue(BeWriter &w, const queueInfoEnt &q, unsigned v, const WireCounts *claim = nullptr)
{
    w.str(q.queue).str(q.description).str(q.userList).str(q.hostList).str(q.windows).str(q.hostSpec);
    // Both limit arrays and sigMap have a fixed length known to both sides, so no count goes
    // before them.
    for (int x : q.rLimits)
        w.i32(x);
    // The number of pairs is absent from the record; a reader takes it from the reply header,
    // which is why queueReplyBytes sends nIdx ahead of the element.
    for (int i = 0; i < q.nIdx; i++)
        w.f32(q.loadSched[i]).f32(q.loadStop[i]);
    w.i32(q.priority).i32(q.nice).i32(q.userJobLimit).f32(q.procJobLimit).i32(q.qAttrib).i32(q.qStatus);
    w.i32(q.maxJobs).i32(q.numJobs).i32(q.numPEND).i32(q.numRUN).i32(q.numSSUSP).i32(q.numUSUSP).i32(q.mig);
    w.i32(q.acceptIntvl).i32(q.schedDelay).str(q.windowsD).str(q.defaultHostSpec).i32(q.procLimit);
    w.str(q.admins).str(q.preCmd).str(q.postCmd).str(q.prepostUsername).str(q.requeueEValues);
    w.i32(q.hostJobLimit).str(q.resReq).i32(q.numRESERVE).i32(q.slotHoldTime);
    w.str(q.resumeCond).str(q.stopCond).str(q.jobStarter).str(q.suspendActCmd).str(q.resumeActCmd);
    w.str(q.terminateActCmd);
    for (int x : q.sigMap)
        w.i32(x);
    w.str(q.chkpntDir).i32(q.chkpntPeriod);
    for (int x : q.defLimits)
        w.i32(x);
    // The account count appears once, here. The four loops over accounts further down depend on
    // it, so a false claim affects them all.
    w.i32(q.minProcLimit).i32(q.defProcLimit).i32(claim ? claim->accts : q.numAccts);
    // An account's fields are spread over the record: the basic ones here, numBORROWED and numRAN
    // after num_owned_slots, the two suspended counts after loan_duration, and runTime last. A
    // decoder therefore has to keep its accounts from this first pass and fill them in later.
    for (int i = 0; i < q.numAccts; i++) {
        const share_acct *a = q.saccts[i];
        w.str(a->name).i32(a->shares).f64(a->dshares).i32(a->numPEND).i32(a->numRUN).i32(a->options);
    }
    w.u32(q.numFairSlots).str(q.preemption).i32(q.num_owned_slots);
    for (int i = 0; i < q.numAccts; i++)
        w.i32(q.saccts[i]->numBORROWED).i32(q.saccts[i]->numRAN);
    w.i32(q.loan_duration);
    for (int i = 0; i < q.numAccts; i++)
        w.i32(q.saccts[i]->numUSUSP).i32(q.saccts[i]->numSSUSP);
    for (int i = 0; i < q.numAccts; i++)
        w.f64(q.saccts[i]->runTime);
    // Presence depends on bits in qAttrib, not on the version. This works because qAttrib was sent
    // earlier in the record, so the reader already knows it.
    if (q.qAttrib & 0x400000)
        w.f32(q.job_idle).i32(q.detect_idle_after);
    if (q.qAttrib & 0x800000)
        w.str(q.idle_action);
    w.i32(q.availSlots);
    if (v > 920) {
        w.f32(q.availGPUs).i32(q.maxAvailSlots).i32(q.maxAvailGPUs).f32(q.availMemGB).f32(q.maxAvailMemGB);
        // A null text is written as an empty string, since an XDR string has no form for null.
        // After a round trip the two can no longer be told apart.
        w.str(q.fairshare ? q.fairshare : "").str(q.ownership ? q.ownership : "").str(q.hostshare ? q.hostshare : "");
    }
    if (v > 9220) {
        // njsize is sent once and covers both arrays. Versions 9221 to 9229 get jsizes only; from
        // 9230 on gsizes follows without a count of its own.
        w.str(q.ownership_hosts).i32(claim ? claim->njsize : q.njsize);
        for (int i = 0; i < q.njsize; i++)
            w.i32(q.jsizes[i]);
        if (v > 9229) {
            for (int i = 0; i < q.njsize; i++)
                w.i32(q.gsizes[i]);
        }
    }
    if (v > 9230) {
        w.i32(claim ? claim->ngpu : q.nGPURes);
        for (int i = 0; i < q.nGPURes; i++)
            w.str(q.gpures[i].resname).f32(q.gpures[i].maxvalue).f32(q.gpures[i].avail);
    }
    if (v > 10240)
        w.i32(q.PJOBS);
    if (v > 10241)
        w.f32(q.weighted_ut);
    if (v > 10250)
        w.i32(q.cgroup);
}

Bytes queueReplyBytes(const queueInfoEnt &q, unsigned v)
{
    BeWriter w;
    // Header of count, invalid index and nIdx, then one sized element. Unlike the host reply, no
    // flag comes after it.
    w.i32(1).i32(-1).i32(q.nIdx).element([&](BeWriter &e) { writeQueue(e, q, v); });
    return w.bytes();
}

// Both bits that make optional fields travel, so a queue filled with this value exercises the
// complete record.
constexpr int kIdle = 0x400000 | 0x800000;

} // namespace

class BatchQueueReplyVersion : public testing::TestWithParam<unsigned> {};

TEST_P(BatchQueueReplyVersion, QueueMatchesTheWireLayout)
{
    const unsigned v = GetParam();
    queueInfoEnt q;
    fillQueue(&q, 13, kIdle);
    Bytes expected = queueReplyBytes(q, v);
    // reply borrows q, which is freed on its own at the end; freeing the reply as well would
    // release the queue twice.
    queueInfoReply reply{-1, 1, 13, &q};
    VNHeader hdr = headerOf(v);
    EXPECT_EQ(hex(encodeWith(codec<xdr_queueInfoReply>, &reply, &hdr)), hex(expected));

    queueInfoReply got{};
    ASSERT_TRUE(decodeWith(codec<xdr_queueInfoReply>, &got, &hdr, expected));
    ASSERT_EQ(got.numQueues, 1);
    const queueInfoEnt &d = got.queues[0];
    EXPECT_STREQ(d.queue, "normal");
    EXPECT_EQ(d.nice, 20);
    EXPECT_EQ(d.saccts[1]->runTime, 1235.5);
    EXPECT_EQ(d.saccts[0]->numRAN, 40);
    EXPECT_STREQ(d.idle_action, "kill");
    // Not carried means null, whereas a carried empty text would be "". The pointer therefore
    // tells whether the peer sent the field.
    EXPECT_EQ(d.fairshare != nullptr, v > 920);
    EXPECT_EQ(d.njsize, v > 9220 ? 3 : 0);
    // At 9221 and 9229 the decoded record has three job sizes but a null gsizes, so code that
    // walks both arrays must check the second pointer.
    EXPECT_EQ(d.gsizes != nullptr, v > 9229);
    EXPECT_EQ(d.nGPURes, v > 9230 ? 1 : 0);
    EXPECT_EQ(d.PJOBS, v > 10240 ? 77 : 0);
    EXPECT_EQ(d.weighted_ut, v > 10241 ? 0.5f : 0.0f);
    EXPECT_EQ(d.cgroup, v > 10250 ? 1 : 0);
    // What was decoded encodes back to the same bytes at the same version.
    EXPECT_EQ(hex(encodeWith(codec<xdr_queueInfoReply>, &got, &hdr)), hex(expected));
    // Two independent releases: got holds the decoder's copies, q the texts made by fillQueue.
    xdr_vnfree(codec<xdr_queueInfoReply>, &got, &hdr);
    freeQueueInfo(&q);
}

// The last version failing and the first passing each gate. 9230 passes the gsizes gate and fails
// the GPU entry one; 10241 passes PJOBS and fails weighted_ut.
INSTANTIATE_TEST_SUITE_P(Gates, BatchQueueReplyVersion,
                         testing::Values(920u, 921u, 9220u, 9221u, 9229u, 9230u, 9231u, 10240u, 10241u, 10242u,
                                         10250u, 10251u, VN_PROTO_VERSION));

TEST(BatchQueueRecord, IdleFieldsTravelOnlyWithTheirBits)
{
    // Neither bit, each alone, then both. The single-bit rounds show that the two groups are
    // independent, as one shared condition would pass the first and last rounds.
    for (int attrib : {0, 0x400000, 0x800000, kIdle}) {
        queueInfoEnt q;
        fillQueue(&q, 2, attrib);
        Bytes expected = queueReplyBytes(q, VN_PROTO_VERSION);
        queueInfoReply reply{-1, 1, 2, &q};
        VNHeader hdr = headerOf(VN_PROTO_VERSION);
        EXPECT_EQ(hex(encodeWith(codec<xdr_queueInfoReply>, &reply, &hdr)), hex(expected)) << attrib;
        queueInfoReply got{};
        ASSERT_TRUE(decodeWith(codec<xdr_queueInfoReply>, &got, &hdr, expected)) << attrib;
        // fillQueue sets detect_idle_after to 5 whatever the bits are, so a 0 here means that the
        // encoder left it out and the decoder cleared it.
        EXPECT_EQ(got.queues[0].detect_idle_after, (attrib & 0x400000) ? 5 : 0);
        EXPECT_EQ(got.queues[0].idle_action != nullptr, (attrib & 0x800000) != 0);
        xdr_vnfree(codec<xdr_queueInfoReply>, &got, &hdr);
        freeQueueInfo(&q);
    }
}

TEST(BatchQueueRecord, NullTextsTravelEmpty)
{
    queueInfoEnt q;
    fillQueue(&q, 1, 0);
    free(q.fairshare);
    free(q.ownership);
    free(q.hostshare);
    // The freed pointers have to be nulled, both for the encoder to see null texts and so that
    // freeQueueInfo does not release them a second time.
    q.fairshare = q.ownership = q.hostshare = nullptr;
    Bytes expected = queueReplyBytes(q, VN_PROTO_VERSION);
    queueInfoReply reply{-1, 1, 1, &q};
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    EXPECT_EQ(hex(encodeWith(codec<xdr_queueInfoReply>, &reply, &hdr)), hex(expected));
    freeQueueInfo(&q);
}

TEST(BatchQueueReply, RefusesMalformedReplies)
{
    queueInfoEnt q;
    fillQueue(&q, 2, 0);
    BeWriter rec;
    writeQueue(rec, q, VN_PROTO_VERSION);
    // The bare record, without a size word; cases below wrap it in an element or add a size word
    // by hand.
    const Bytes good = rec.bytes();
    // Wraps the queue in an element whose size is right while the three inner counts are as given,
    // so a refusal can only come from the counts.
    auto claiming = [&](WireCounts counts) {
        BeWriter w;
        w.i32(1).i32(-1).i32(2).element([&](BeWriter &e) { writeQueue(e, q, VN_PROTO_VERSION, &counts); });
        return w.bytes();
    };
    struct Case {
        const char *what;
        Bytes bytes;
    };
    // Several numbers sit where 32-bit arithmetic wraps: 0x10000 queues times 0x10000 indices is 2
    // to the 32nd, and so is 0x40000000 four-byte job sizes. In the window case the size word is
    // good.size(), but it counts its own four bytes, so the record's last word falls outside.
    const Case cases[] = {
        {"negative queue count", BeWriter().i32(-1).i32(-1).i32(2).bytes()},
        {"negative nIdx", BeWriter().i32(1).i32(-1).i32(-2).element([&](BeWriter &e) { e.raw(good); }).bytes()},
        {"queues times nIdx beyond the body",
         BeWriter().i32(0x10000).i32(-1).i32(0x10000).element([&](BeWriter &e) { e.raw(good); }).bytes()},
        {"truncated element", BeWriter().i32(1).i32(-1).i32(2).u32(4 + 100).raw(Bytes(good.begin(), good.begin() + 100)).bytes()},
        {"element window shorter than the record",
         BeWriter().i32(1).i32(-1).i32(2).u32(static_cast<uint32_t>(good.size())).raw(good).bytes()},
        {"negative account count", claiming({-1, 3, 1})},
        {"account count beyond the body", claiming({0x7FFFFFFF, 3, 1})},
        {"job size count beyond the body", claiming({2, 0x40000000, 1})},
        {"negative GPU entry count", claiming({2, 3, -3})},
    };
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    queueInfoReply honest{};
    // A control run: with the true counts 2, 3 and 1 the same builder gives a reply that decodes.
    // Without it, a mistake in claiming could make the cases below fail for the wrong reason.
    ASSERT_TRUE(decodeWith(codec<xdr_queueInfoReply>, &honest, &hdr, claiming({2, 3, 1})));
    xdr_vnfree(codec<xdr_queueInfoReply>, &honest, &hdr);
    for (const Case &c : cases) {
        queueInfoReply got{};
        EXPECT_FALSE(decodeWith(codec<xdr_queueInfoReply>, &got, &hdr, c.bytes)) << c.what;
        // A refused reply leaves no queues behind, so the loop has nothing to free.
        EXPECT_EQ(got.queues, nullptr) << c.what;
    }
    freeQueueInfo(&q);
}

TEST(BatchQueueRecord, InitialValues)
{
    queueInfoEnt q;
    // Filling the record with a nonzero pattern exposes a field that initQueueInfo skips; on
    // zeroed memory, PJOBS and the null pointers would pass unnoticed.
    memset(&q, 0x5A, sizeof(q));
    initQueueInfo(&q);
    EXPECT_EQ(q.priority, INFINIT_INT);
    EXPECT_EQ(q.slotHoldTime, INFINIT_INT);
    EXPECT_EQ(q.rLimits[9], INFINIT_INT);
    EXPECT_EQ(q.defLimits[10], INFINIT_INT);
    EXPECT_EQ(q.nice, 32767);
    // A float cannot hold 2147483647 exactly; the nearest value is 2 to the 31st, so the
    // comparison uses that number.
    EXPECT_EQ(q.procJobLimit, 2147483648.0f);
    EXPECT_EQ(q.chkpntPeriod, -1);
    EXPECT_EQ(q.PJOBS, 0);
    EXPECT_EQ(q.description, nullptr);

    // Goes further than initQueueInfo: texts become empty strings instead of null, apart from the
    // queue name, and rLimits[9] becomes -1 while its neighbour 8 keeps INFINIT_INT. Code that
    // tests for "no limit" meets both values.
    vnInitQueueInfoEnt(&q);
    EXPECT_EQ(q.queue, nullptr);
    EXPECT_STREQ(q.description, "");
    EXPECT_STREQ(q.ownership_hosts, "");
    EXPECT_STREQ(q.idle_action, "");
    EXPECT_EQ(q.rLimits[9], -1);
    EXPECT_EQ(q.rLimits[8], INFINIT_INT);
    vnFreeQueueInfoEnt(&q);
    // The free function resets the pointer, so freeing the record again would not touch released
    // memory through it.
    EXPECT_EQ(q.description, nullptr);
    // A null record has to be accepted without a crash.
    freeQueueInfo(nullptr);
}

TEST(BatchQueueRecord, FreeReleasesAccountsSizesAndGpuEntries)
{
    // The leak checker of the sanitizer build sees anything left behind.
    queueInfoEnt q;
    fillQueue(&q, 4, kIdle);
    freeQueueInfo(&q);
    // The record itself lives on the stack and is not freed; its pointers and counts are reset, so
    // a later look finds an empty queue instead of dangling arrays.
    EXPECT_EQ(q.saccts, nullptr);
    EXPECT_EQ(q.numAccts, 0);
    EXPECT_EQ(q.gsizes, nullptr);
    EXPECT_EQ(q.gpures, nullptr);
    EXPECT_EQ(q.loadSched, nullptr);
}

TEST(BatchQueueRecord, AllocLoadIdxReplacesBothVectors)
{
    float *sched = nullptr, *stop = nullptr;
    // An impossible starting value, so that reading 5 afterwards proves the call stored the
    // length.
    int size = -7;
    ASSERT_EQ(allocLoadIdx(&sched, &stop, &size, 5), 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(sched[4], 0.0f);
    sched[4] = 3.0f;
    // The pointers from the first call go in again, and the function has to release them itself.
    // It must therefore be given null or pointers it allocated earlier, never uninitialized ones.
    ASSERT_EQ(allocLoadIdx(&sched, &stop, &size, 3), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(sched[2], 0.0f);
    // A length of 0 succeeds and leaves sched null, with the earlier vectors released, so the test
    // ends with nothing to free.
    ASSERT_EQ(allocLoadIdx(&sched, &stop, &size, 0), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(sched, nullptr);
}

namespace {

void writeUser(BeWriter &w, const std::string &name, unsigned v)
{
    w.str(name).f32(2.5f);
    // The eight counters are 10 to 17 in wire order, which is why numRESERVE, the last one, is
    // expected to read 17.
    for (int i = 0; i < 8; i++)
        w.i32(10 + i);
    if (v > 9210)
        w.i32(1);
    if (v > 9221)
        w.i32(99);
    if (v > 10240)
        w.i32(7);
}

userInfoEnt userRecord(char *name)
{
    // In the struct PJOBS (7) comes before isGroup (1) and maxPEND (99), while writeUser sends it
    // last, as the newest field. The name is only borrowed, so such a record must not be freed.
    return userInfoEnt{name, 2.5f, 10, 11, 12, 13, 14, 15, 16, 17, 7, 1, 99};
}

} // namespace

TEST(BatchUserReply, UsersMatchTheWireLayoutAtEachGate)
{
    char alice[] = "alice";
    // The braces turn VN_PROTO_VERSION into an unsigned, as all entries of the list must share one
    // type.
    for (unsigned v : {9210u, 9211u, 9221u, 9222u, 10240u, 10241u, unsigned{VN_PROTO_VERSION}}) {
        userInfoEnt u[] = {userRecord(alice), userRecord(alice)};
        userInfoReply reply{-1, 2, u};
        BeWriter w;
        w.i32(2).i32(-1);
        for (int i = 0; i < 2; i++)
            w.element([&](BeWriter &e) { writeUser(e, "alice", v); });
        VNHeader hdr = headerOf(v);
        EXPECT_EQ(hex(encodeWith(codec<xdr_userInfoReply>, &reply, &hdr)), hex(w.bytes())) << v;
        userInfoReply got{};
        ASSERT_TRUE(decodeWith(codec<xdr_userInfoReply>, &got, &hdr, w.bytes())) << v;
        EXPECT_STREQ(got.users[1].user, "alice");
        EXPECT_EQ(got.users[1].numRESERVE, 17);
        // The gated fields read 0 from older peers, so a 0 in isGroup or maxPEND may also mean
        // that the peer did not send it.
        EXPECT_EQ(got.users[1].isGroup, v > 9210 ? 1 : 0);
        EXPECT_EQ(got.users[1].maxPEND, v > 9221 ? 99 : 0);
        EXPECT_EQ(got.users[1].PJOBS, v > 10240 ? 7 : 0);
        xdr_vnfree(codec<xdr_userInfoReply>, &got, &hdr);
    }
}

TEST(BatchUserReply, LongNameIsCutAndOversizedNamesRefused)
{
    std::string seventy(70, 'u');
    userInfoEnt u = userRecord(seventy.data());
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    BeWriter w;
    // The encoder keeps 59 of the 70 characters, which with the terminating zero makes 60 bytes,
    // and sends the shortened name without an error.
    writeUser(w, seventy.substr(0, 59), VN_PROTO_VERSION);
    EXPECT_EQ(hex(encodeWith(codec<xdr_userInfoEnt>, &u, &hdr)), hex(w.bytes()));

    // A peer's name above the 60-byte bound, a negative count and a count
    // beyond the body are refused.
    const Bytes cases[] = {
        BeWriter().i32(1).i32(-1).element([&](BeWriter &e) { writeUser(e, std::string(61, 'x'), VN_PROTO_VERSION); }).bytes(),
        BeWriter().i32(-1).i32(-1).bytes(),
        BeWriter().i32(1000).i32(-1).element([&](BeWriter &e) { writeUser(e, "a", VN_PROTO_VERSION); }).bytes(),
    };
    // The decoder is stricter than the encoder: 61 characters are refused instead of cut. The last
    // case announces 1000 users but carries one, so the count has to be held against the bytes
    // that are left.
    for (const Bytes &b : cases) {
        userInfoReply got{};
        EXPECT_FALSE(decodeWith(codec<xdr_userInfoReply>, &got, &hdr, b)) << hex(b);
        EXPECT_EQ(got.users, nullptr);
    }
}

namespace {

void writeGroup(BeWriter &w, const groupInfoEnt &g, unsigned v)
{
    w.str(g.group).str(g.memberList);
    // Null slots and administrator texts go out as empty strings; the group name and member list
    // are written without such a check, so they must not be null.
    if (v > 19)
        w.str(g.group_slots ? g.group_slots : "").i32(g.max_slots).str(g.admin ? g.admin : "").i32(g.ujob_limit);
    if (v > 9229)
        w.i32(g.attr);
    if (v > 9230)
        w.i32(g.max_jobs).i32(g.max_gpus);
    // Five fields share this last gate and come or go together; the counts are integers, while
    // memory and weighted_ut are floats.
    if (v > 10241)
        w.i32(g.maxAvailSlots).i32(g.usedSlots).f32(g.maxAvailMemGB).f32(g.usedMemGB).f32(g.weighted_ut);
}

} // namespace

TEST(BatchGroupReply, GroupsMatchTheWireLayoutAtEachGate)
{
    char g1[] = "ug1", m1[] = "alice bob", adm[] = "carol", slots[] = "4", g2[] = "ug2", m2[] = "all";
    for (unsigned v : {19u, 20u, 9229u, 9230u, 9231u, 10241u, 10242u, unsigned{VN_PROTO_VERSION}}) {
        // The second group has no slots text and no administrator: both go
        // as empty strings.
        groupInfoEnt groups[] = {{g1, m1, adm, nullptr, slots, 16, 4, 1, 30, 2, 64, 12, 256.0f, 10.5f, 0.25f},
                                 {g2, m2, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
        groupInfoReply reply{2, groups};
        BeWriter w;
        w.i32(2);
        // Each group is its own sized element, and the header is the count alone, without the
        // invalid index that user and queue replies have.
        for (const groupInfoEnt &g : groups)
            w.element([&](BeWriter &e) { writeGroup(e, g, v); });
        VNHeader hdr = headerOf(v);
        EXPECT_EQ(hex(encodeWith(codec<xdr_groupInfoReply>, &reply, &hdr)), hex(w.bytes())) << v;
        groupInfoReply got{};
        ASSERT_TRUE(decodeWith(codec<xdr_groupInfoReply>, &got, &hdr, w.bytes())) << v;
        EXPECT_STREQ(got.groups[0].memberList, "alice bob");
        EXPECT_EQ(got.groups[0].attr, v > 9229 ? 1 : 0);
        EXPECT_EQ(got.groups[0].max_gpus, v > 9230 ? 2 : 0);
        EXPECT_EQ(got.groups[0].weighted_ut, v > 10241 ? 0.25f : 0.0f);
        // At version 19 the administrator is not on the wire, so there is no empty string to
        // expect. From 20 on the null of the second group comes back as "".
        if (v > 19) {
            EXPECT_STREQ(got.groups[1].admin, "");
        }
        xdr_vnfree(codec<xdr_groupInfoReply>, &got, &hdr);
        EXPECT_EQ(got.groups, nullptr);
        EXPECT_EQ(got.numGroups, 0);
    }
}

TEST(BatchGroupReply, RefusesMalformedReplies)
{
    groupInfoEnt g{};
    char name[] = "ug1", members[] = "a b";
    g.group = name;
    g.memberList = members;
    // This single element includes its size word, so the cases can append it after any count or
    // cut it short.
    Bytes rec = BeWriter().element([&](BeWriter &e) { writeGroup(e, g, VN_PROTO_VERSION); }).bytes();
    const Bytes cases[] = {
        BeWriter().i32(-1).bytes(),
        BeWriter().i32(INT_MAX).raw(rec).bytes(),
        BeWriter().i32(2).raw(rec).bytes(),
        BeWriter().i32(1).raw(Bytes(rec.begin(), rec.end() - 8)).bytes(),
    };
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // In order: a negative count, the largest count, two groups announced with one present, and an
    // element whose last 8 bytes are missing although its size word still claims them.
    for (const Bytes &b : cases) {
        groupInfoReply got{};
        EXPECT_FALSE(decodeWith(codec<xdr_groupInfoReply>, &got, &hdr, b)) << hex(b);
        EXPECT_EQ(got.groups, nullptr);
    }
}

TEST(BatchUgroupReply, GroupsTravelWithoutPrefix)
{
    BeWriter w;
    w.i32(2);
    // The groups follow each other without size words, unlike the other replies, so a reader
    // cannot skip fields it does not know, and one misread field shifts the rest.
    for (int i = 0; i < 2; i++) {
        w.str("ug" + std::to_string(i)).str("alice bob").str("carol").str("[alice,2]");
        // attr is the loop index, so it tells the two groups apart. The last two values, 7 and
        // 1.5, are the numRunJobs and numGpus checked below.
        w.i32(i).i32(16).i32(4).i32(30).i32(2).i32(5).i32(6).i32(7).f32(1.5f);
    }
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    ugroupInfoReply got{};
    ASSERT_TRUE(decodeWith(codec<xdr_ugroupInfoReply>, &got, &hdr, w.bytes()));
    ASSERT_EQ(got.ngroups, 2);
    EXPECT_STREQ(got.groups[1].group, "ug1");
    EXPECT_STREQ(got.groups[1].user_shares, "[alice,2]");
    EXPECT_EQ(got.groups[1].attr, 1);
    EXPECT_EQ(got.groups[1].numRunJobs, 7);
    EXPECT_EQ(got.groups[1].numGpus, 1.5f);
    // Encoding the decoded reply covers the other direction, so no second set of records has to be
    // written by hand.
    EXPECT_EQ(hex(encodeWith(codec<xdr_ugroupInfoReply>, &got, &hdr)), hex(w.bytes()));

    // Decoding again releases the previous groups; a failed decode leaves
    // none.
    ASSERT_TRUE(decodeWith(codec<xdr_ugroupInfoReply>, &got, &hdr, w.bytes()));
    const Bytes bad[] = {BeWriter().i32(-1).bytes(), BeWriter().i32(1000).raw(w.bytes()).bytes(),
                         Bytes(w.bytes().begin(), w.bytes().end() - 4)};
    for (const Bytes &b : bad) {
        // got is reused throughout. In the first round it still holds the two groups decoded
        // above, so the refusal has to release those as well as report failure.
        EXPECT_FALSE(decodeWith(codec<xdr_ugroupInfoReply>, &got, &hdr, b));
        EXPECT_EQ(got.groups, nullptr);
        EXPECT_EQ(got.ngroups, 0);
    }
    // By now the reply is empty, so this also shows that freeing one without groups is harmless.
    freeUgroupInfoReply(&got);
}
