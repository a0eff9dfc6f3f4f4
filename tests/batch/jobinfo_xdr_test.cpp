// Codecs of the job queries and their replies against bytes written by hand
// from the wire layout: version tables of the reply and the entry, the
// job-group form, the message gate and the refusals of hostile counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/support/jobinfofixture.h"
#include "batch/support/submitfixture.h"
#include "core/support/bewriter.h"
#include "vorn/batch_codecs.h"

using vorn::codec;
using vorn::test::BeWriter;
using vorn::test::Bytes;
using vorn::test::decodeWith;
using vorn::test::encodeWith;
using vorn::test::fillJobInfoEnt;
using vorn::test::headerOf;
using vorn::test::hex;
using vorn::test::kEntJobId;
using vorn::test::submitReqWire;
using vorn::test::SubmitReqFixture;
using vorn::test::submitWire;

namespace {

// Keeps the first n bytes; n must not exceed the size of b.
Bytes cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// The usage record of the fixtures, empty lists, as each version lays it out.
void usageWire(BeWriter &w, unsigned v)
{
    // Lays out 6 words up to version 50, 10 words from 51 and 11 from 921. The zeros stand for
    // empty lists, so a list adds its count and nothing more. Version 41 thus takes 24 bytes and
    // version 10253 takes 44.
    w.i32(100).i32(200).i32(3).i32(4).i32(0).i32(0);
    if (v > 50)
        w.i32(2).i32(0).i32(5).i32(6);
    if (v > 920)
        w.i32(0);
}

void taskWire(BeWriter &w, unsigned v)
{
    // A 64-bit job id is split in two: the low half, 77, opens the task and the high half, 5, is
    // its last word, after the three times. Joined they give (5 << 32) + 77 = 21474836557.
    w.i32(77).i32(1).i32(4242).i32(0).str("a.out").str("c").str("u-1").i32(2).str("h1");
    usageWire(w, v);
    w.i32(0).i32(0).str("");
    // Nineteen doubles, 0.5 to 18.5, each different so that a swapped or skipped field is noticed.
    // The last one is read back as ru_exutime.
    for (int i = 0; i < 19; i++)
        w.f64(i + 0.5);
    w.u32(1100).u32(0).u32(1200).i32(5);
}

void ressWire(BeWriter &w) { w.i32(3).i32(0).f32(0.75f).str("h1").str("gpu0").str("gpu"); }

// The parts of the entry that the tests vary. With the defaults, entWire must match what
// fillJobInfoEnt puts into a record, since the encoding test compares the two byte for byte.
struct EntOptions {
    unsigned version = 10253;
    uint32_t msgTime = 1300;
    // The copy of the reserve time that follows the submission. Set to 2500, this is the value
    // reserveTime decodes to.
    uint32_t secondReserve = 2000;
};

Bytes entWire(const EntOptions &o)
{
    unsigned v = o.version;
    BeWriter w;
    w.i32(0).str("/").str("job1");
    for (int i = 1; i <= 8; i++)
        w.i32(i);
    w.u32(1000).u32(2000).u32(3000).i32(18);
    // The three words after the CPU time 1.5 are the counts of execution hosts, load indices and
    // reasons: 2, 2 and 1. Their arrays come later, so a decoder has to keep the counts until it
    // reaches them.
    w.i32(77).i32(4).i32(0).i32(0).u32(1100).u32(0).f32(1.5f).i32(2).i32(2).i32(1).str("alice").str("/home/alice")
        .str("/home/alice");
    // Thresholds are interleaved by index, not sent as two arrays: loadSched[0] = 1, loadStop[0] =
    // 3, loadSched[1] = 2, loadStop[1] = 4. The single reason, 9, follows, and the two host names
    // close the group.
    w.f32(1).f32(3).f32(2).f32(4).i32(9).str("sub1").str("h1").str("h2");
    Bytes sub = submitWire(0, 0);
    w.element([&](BeWriter &e) { e.raw(sub); });
    w.i32(0).i32(1000).str("/home/alice").str("/w").str("alice").u32(o.secondReserve).i32(4242).u32(1200);
    usageWire(w, v);
    if (v == 20 || v > 40)
        usageWire(w, v);
    // The 5 before "/g" is the high half of the entry's job id, whose low half 77 was written much
    // earlier. The next word counts the tasks.
    w.u32(3000).u32(0).i32(50).i32(5).str("/g");
    w.i32(1);
    taskWire(w, v);
    w.str("h1:1").i32(1);
    ressWire(w);
    w.str("").u32(o.msgTime);
    // The time is compared as a signed number, so 0 and values from 0x80000000 up carry no text at
    // all, not even an empty one.
    if (static_cast<int32_t>(o.msgTime) > 0)
        w.str("hello");
    w.i32(100).i32(0).str("done").i32(1).i32(2).f32(0.5f).i32(0).i32(3600).f32(0.25f).str("select[]");
    // Two gates end the entry: 10251 adds three words and 10253 one more. Versions 10251 and 10252
    // therefore share one layout, as do 10250 and 9231 here.
    if (v >= 10251)
        w.f32(1.0f).f32(2.0f).i32(7);
    if (v >= 10253)
        w.i32(60);
    return w.bytes();
}

// Owns a decoded or filled entry and releases it through the codec itself. The record starts
// zeroed, so the destructor can also run after a decode that failed early.
struct EntHolder {
    jobInfoEnt j{};
    ~EntHolder()
    {
        VNHeader h = headerOf(VN_PROTO_VERSION);
        xdr_vnfree(codec<xdr_jobInfoEnt>, &j, &h);
    }
};

TEST(JobInfoEntCodec, EncodesEachVersionAsTheLayoutSays)
{
    for (unsigned v : {10253u, 10252u, 10251u, 10250u, 9231u}) {
        SCOPED_TRACE(v);
        EntHolder h;
        fillJobInfoEnt(&h.j);
        VNHeader hdr = headerOf(v);
        EntOptions o;
        o.version = v;
        EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr)), hex(entWire(o)));
    }
}

TEST(JobInfoEntCodec, DecodesEveryCarriedField)
{
    EntHolder h;
    // A value no wire image here carries. The current version must overwrite it with 1.0, while
    // version 10250 further down must leave it alone.
    h.j.req_gpus = -9.0f;
    VNHeader hdr = headerOf(10253);
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr, entWire({})));
    const jobInfoEnt &j = h.j;
    EXPECT_EQ(j.jobId, kEntJobId);
    EXPECT_STREQ(j.jName, "job1");
    EXPECT_EQ(j.counter[7], 8);
    EXPECT_EQ(j.umask, 18);
    EXPECT_FLOAT_EQ(j.cpuTime, 1.5f);
    ASSERT_EQ(j.nIdx, 2);
    EXPECT_FLOAT_EQ(j.loadSched[1], 2.0f);
    EXPECT_FLOAT_EQ(j.loadStop[0], 3.0f);
    ASSERT_EQ(j.numReasons, 1);
    EXPECT_EQ(j.reasonTb[0], 9);
    ASSERT_EQ(j.numExHosts, 2);
    EXPECT_STREQ(j.exHosts[1], "h2");
    EXPECT_STREQ(j.submit.jobName, "job1");
    EXPECT_STREQ(j.submit.cwd, "/w");
    EXPECT_EQ(j.runRusage.mem, 100);
    EXPECT_EQ(j.avgRusage.gmem, 6);
    EXPECT_EQ(j.jobPriority, 50);
    EXPECT_STREQ(j.job_group, "/g");
    ASSERT_EQ(j.numTaskInfo, 1);
    EXPECT_EQ(j.taskInfos[0].jobId, kEntJobId);
    EXPECT_STREQ(j.taskInfos[0].tUUID, "u-1");
    EXPECT_DOUBLE_EQ(j.taskInfos[0].vnRusage.ru_exutime, 18.5);
    EXPECT_EQ(j.taskInfos[0].lastUpdateTime, 1200);
    ASSERT_EQ(j.numRessUsage, 1);
    EXPECT_EQ(j.ressUsages[0].index, 3);
    EXPECT_STREQ(j.ressUsages[0].resource, "gpu");
    EXPECT_STREQ(j.msg, "hello");
    EXPECT_STREQ(j.endReason, "done");
    EXPECT_FLOAT_EQ(j.last_cpu_ut, 0.25f);
    EXPECT_STREQ(j.combined_resreq, "select[]");
    EXPECT_FLOAT_EQ(j.req_gpus, 1.0f);
    EXPECT_EQ(j.pend_time, 7);
    EXPECT_EQ(j.effective_ptime_limit, 60);

    // Below its gate the GPU request keeps the record's value.
    EntHolder old;
    old.j.req_gpus = -9.0f;
    VNHeader oldHdr = headerOf(10250);
    EntOptions o;
    o.version = 10250;
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoEnt>, &old.j, &oldHdr, entWire(o)));
    EXPECT_FLOAT_EQ(old.j.req_gpus, -9.0f);
}

TEST(JobInfoEntCodec, SecondReserveTimeWinsAndMessageFollowsItsSignedTime)
{
    VNHeader hdr = headerOf(10253);
    EntOptions o;
    o.secondReserve = 2500;
    EntHolder h;
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr, entWire(o)));
    EXPECT_EQ(h.j.reserveTime, 2500);
    EXPECT_EQ(h.j.predictedStartTime, 3000);

    // As signed numbers these are 0, -5 and the smallest 32-bit value. A decoder testing the
    // unsigned word would take the following fields for a text, and the check of combined_resreq
    // would catch the shift.
    for (uint32_t t : {0u, 0xfffffffbu, 0x80000000u}) {
        SCOPED_TRACE(t);
        EntOptions m;
        m.msgTime = t;
        EntHolder d;
        ASSERT_TRUE(decodeWith(codec<xdr_jobInfoEnt>, &d.j, &hdr, entWire(m)));
        EXPECT_EQ(d.j.msg, nullptr);
        EXPECT_STREQ(d.j.combined_resreq, "select[]");
        // An encoder holding the same time sends no text either.
        EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoEnt>, &d.j, &hdr)), hex(entWire(m)));
    }
    // A negative time in the record travels as its word and carries no text.
    EntHolder neg;
    fillJobInfoEnt(&neg.j);
    neg.j.msgTime = -5;
    EntOptions m;
    m.msgTime = 0xfffffffbu;
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoEnt>, &neg.j, &hdr)), hex(entWire(m)));
}

// Cut anywhere, the entry fails and keeps nothing (the sanitizer build
// checks that every partial allocation went).
TEST(JobInfoEntCodec, TruncatedEntryFailsAndReleases)
{
    VNHeader hdr = headerOf(10253);
    Bytes full = entWire({});
    // Tries every proper prefix, from no bytes to one byte short, each into a fresh record. The
    // pointers must be null afterwards because the holder releases the record again, and a stale
    // one would be freed twice.
    for (size_t n = 0; n < full.size(); n++) {
        EntHolder h;
        EXPECT_FALSE(decodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr, cut(full, n))) << n;
        EXPECT_EQ(h.j.exHosts, nullptr);
        EXPECT_EQ(h.j.taskInfos, nullptr);
        EXPECT_EQ(h.j.submit.askedHosts, nullptr);
    }
}

TEST(JobInfoEntCodec, DecodeTwiceKeepsOnlyTheSecond)
{
    VNHeader hdr = headerOf(10253);
    EntHolder h;
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr, entWire({})));
    EntOptions o;
    o.msgTime = 0;
    // The record is not released between the two decodes, so the codec itself must drop the old
    // "hello" when the second entry has no text.
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr, entWire(o)));
    EXPECT_EQ(h.j.msg, nullptr);
    EXPECT_EQ(h.j.numTaskInfo, 1);
}

// A record that held a larger job takes a smaller one: nothing of the first
// survives (the sanitizer build shows a leak or a stale pointer).
TEST(JobInfoEntCodec, SmallerSecondJobReplacesEverything)
{
    VNHeader hdr = headerOf(10253);
    EntHolder small;
    fillJobInfoEnt(&small.j);
    // Lowering the count to 1 puts the second host outside the counted range, so its text is freed
    // by hand first.
    free(small.j.exHosts[1]);
    small.j.exHosts[1] = nullptr;
    small.j.numExHosts = 1;
    small.j.nIdx = 1;
    small.j.numReasons = 0;
    small.j.numTaskInfo = 0;
    small.j.numRessUsage = 0;
    small.j.msgTime = 0;
    small.j.submit.options2 = 0;
    Bytes second = encodeWith(codec<xdr_jobInfoEnt>, &small.j, &hdr);
    // The encoding needed the low counts, but the arrays from the fixture are still allocated.
    // Restoring the counts lets the holder's destructor release their contents. The host count
    // stays at 1, as that name is already gone.
    small.j.numTaskInfo = 1;
    small.j.numRessUsage = 1;
    small.j.numReasons = 1;
    small.j.nIdx = 2;
    ASSERT_FALSE(second.empty());

    EntHolder h;
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr, entWire({})));
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr, second));
    EXPECT_EQ(h.j.numExHosts, 1);
    EXPECT_STREQ(h.j.exHosts[0], "h1");
    EXPECT_EQ(h.j.nIdx, 1);
    EXPECT_EQ(h.j.numReasons, 0);
    EXPECT_EQ(h.j.numTaskInfo, 0);
    EXPECT_EQ(h.j.taskInfos, nullptr);
    EXPECT_EQ(h.j.numRessUsage, 0);
    EXPECT_EQ(h.j.msg, nullptr);
    // And back to the larger one.
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr, entWire({})));
    EXPECT_STREQ(h.j.exHosts[1], "h2");
    EXPECT_STREQ(h.j.taskInfos[0].command, "a.out");
    EXPECT_STREQ(h.j.msg, "hello");
}

// Offsets of the entry's counts in the hand-written layout.
struct EntOffsets {
    size_t numExHosts, nIdx, numReasons, numTaskInfo, numRessUsage;
};

// Finds the counts in two ways. The first three come from writing a prefix with fields of the same
// size: 4 + 8 + 8 + 32 bytes up to the counters' end and 44 more give 96, 100 and 104. The other
// two lie behind parts of varying length and are searched for together with their neighbours,
// since a lone word 1 occurs in many places.
EntOffsets entOffsets()
{
    BeWriter w;
    w.i32(0).str("/").str("job1");
    for (int i = 0; i < 8; i++)
        w.i32(0);
    w.u32(0).u32(0).u32(0).i32(0).i32(0).i32(0).i32(0).i32(0).u32(0).u32(0).f32(0);
    EntOffsets o{};
    o.numExHosts = w.size();
    o.nIdx = o.numExHosts + 4;
    o.numReasons = o.nIdx + 4;
    Bytes full = entWire({});
    // The task count follows the job group "/g" right after the array index.
    Bytes tail = BeWriter().i32(5).str("/g").i32(1).bytes();
    auto it = std::search(full.begin(), full.end(), tail.begin(), tail.end());
    // The count is the last word of the pattern, hence the pattern's end minus 4.
    o.numTaskInfo = static_cast<size_t>(it - full.begin()) + tail.size() - 4;
    Bytes ress = BeWriter().str("h1:1").i32(1).i32(3).bytes();
    it = std::search(full.begin(), full.end(), ress.begin(), ress.end());
    // The text "h1:1" takes 8 bytes, a length word and four characters, and the count comes right
    // after it.
    o.numRessUsage = static_cast<size_t>(it - full.begin()) + 8;
    return o;
}

// Overwrites four bytes in big-endian order; b is a copy, so the caller's bytes stay intact. For
// 100000, or 0x186A0, it stores 00 01 86 A0. The cast to unsigned makes -1 come out as four FF
// bytes.
Bytes patched(Bytes b, size_t at, int32_t v)
{
    for (int k = 0; k < 4; k++)
        b[at + static_cast<size_t>(k)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (24 - 8 * k));
    return b;
}

TEST(JobInfoEntCodec, RefusesNegativeAndOversizedCounts)
{
    VNHeader hdr = headerOf(10253);
    Bytes full = entWire({});
    EntOffsets o = entOffsets();
    // The offsets point at the counts the layout says.
    EXPECT_EQ(hex(cut(Bytes(full.begin() + static_cast<long>(o.numExHosts), full.end()), 12)),
              hex(BeWriter().i32(2).i32(2).i32(1).bytes()));
    EXPECT_EQ(hex(cut(Bytes(full.begin() + static_cast<long>(o.numTaskInfo), full.end()), 4)), hex(BeWriter().i32(1).bytes()));
    EXPECT_EQ(hex(cut(Bytes(full.begin() + static_cast<long>(o.numRessUsage), full.end()), 8)),
              hex(BeWriter().i32(1).i32(3).bytes()));
    for (size_t at : {o.numExHosts, o.nIdx, o.numReasons, o.numTaskInfo, o.numRessUsage}) {
        // Besides the negatives, 1 << 28 makes an 8-byte element array of 2^31 bytes, more than a
        // signed 32-bit size holds. 100000 could well be allocated, but the stream has far too few
        // bytes to fill it.
        for (int32_t v : {-1, INT32_MIN, 1 << 28, 100000}) {
            SCOPED_TRACE(testing::Message() << at << " " << v);
            EntHolder h;
            EXPECT_FALSE(decodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr, patched(full, at, v)));
        }
    }
    // An end reason longer than its storage.
    EntHolder h;
    fillJobInfoEnt(&h.j);
    // Fills the whole array and leaves no terminator, so the encoder must notice the missing end
    // instead of reading on. An empty result means that encoding failed.
    memset(h.j.endReason, 'e', sizeof h.j.endReason);
    EXPECT_TRUE(encodeWith(codec<xdr_jobInfoEnt>, &h.j, &hdr).empty());
}

// ---- jobInfoReply -------------------------------------------------------------------

// A reply with its caller's user buffer and submission record.
struct ReplyFixture {
    char userName[VN_JOB_USERNAME_LEN] = "alice";
    SubmitReqFixture bill;
    char host1[3] = "h1";
    char *toHosts[1] = {host1};
    float sched[1] = {1.5f};
    float stop[1] = {2.5f};
    int reasons[2] = {11, 12};
    taskInfo task{};
    jobInfoReply r{};

    ReplyFixture()
    {
        r.userName = userName;
        r.jobBill = &bill.r;
    }

    // Values to encode; the texts point to literals, never released.
    void fill()
    {
        filled = true;
        bill.fill(0, 0);
        r.jType = 0;
        r.parentGroup = const_cast<char *>("/");
        r.jName = const_cast<char *>("j");
        // The counters run from 10 to 17, so each has its own value on the wire.
        for (int i = 0; i < NUM_JGRP_COUNTERS; i++)
            r.counter[i] = 10 + i;
        r.jobId = kEntJobId;
        r.status = 4;
        r.reasons = 1;
        r.subreasons = 2;
        r.startTime = 100;
        r.endTime = 200;
        r.cpuTime = 0.5f;
        r.numToHosts = 1;
        r.toHosts = toHosts;
        r.nIdx = 1;
        r.loadSched = sched;
        r.loadStop = stop;
        r.numReasons = 2;
        r.reasonTb = reasons;
        r.userId = 1000;
        r.exitStatus = 0;
        r.execUid = 1000;
        r.execHome = const_cast<char *>("/h");
        r.execCwd = const_cast<char *>("/c");
        r.execUsername = const_cast<char *>("alice");
        r.reserveTime = 300;
        r.jobPid = 99;
        r.jRusageUpdateTime = 400;
        // Positional values matching usageWire: 100, 200, 3, 4, two empty lists, then 2, an empty
        // list, 5, 6 and a last empty list. Each list is a zero count with a null pointer, so
        // copying the record to avgRusage shares no storage.
        r.runRusage = jRusage{100, 200, 3, 4, 0, nullptr, 0, nullptr, 2, 0, nullptr, 5, 6, 0, nullptr};
        r.avgRusage = r.runRusage;
        r.predictedStartTime = 500;
        r.port = 7;
        r.jobPriority = 8;
        r.numTaskInfo = 0;
        r.allocation = const_cast<char *>("a");
        r.unscheduled = const_cast<char *>("u");
        r.msgTime = 600;
        r.msg = const_cast<char *>("m");
        r.runTime = 9;
        r.idle_exception = 1;
        r.endReason = 2;
        r.gpu_reserved = 3;
        r.max_ngpus = 4;
        r.gpu_ut = 0.75f;
        r.gpu_idle_exception = 5;
        r.actual_runlimit = 6;
        r.last_cpu_ut = 0.125f;
        r.combined_resreq = const_cast<char *>("rr");
        r.effective_ptime_limit = 42;
    }

    ~ReplyFixture()
    {
        // A filled fixture points to literals and to its own members, which must not be passed to
        // free. Otherwise the submission may hold texts the decoder allocated.
        if (filled)
            return;
        VNHeader h = headerOf(VN_PROTO_VERSION);
        xdr_vnfree(codec<xdr_submitReq>, &bill.r, &h);
    }

    bool filled = false;
};

// Expected bytes of the record that ReplyFixture::fill sets up. Fields are added by version at 80,
// 90, 9211, 9212, 9221, 9231 and 10253, each behind the ones before it. The average usage is the
// exception: it sits in the middle, present at version 20, absent from 21 to 40 and present again
// from 41.
Bytes replyWire(unsigned v)
{
    BeWriter w;
    w.i32(0).str("/").str("j");
    for (int i = 0; i < 8; i++)
        w.i32(10 + i);
    w.i32(77).i32(4).i32(1).i32(2).u32(100).u32(200).f32(0.5f).i32(1).i32(1).i32(2).i32(1000).str("alice");
    w.f32(1.5f).f32(2.5f).i32(11).i32(12).str("h1");
    Bytes bill = submitReqWire(0, 0);
    w.element([&](BeWriter &e) { e.raw(bill); });
    w.i32(0).i32(1000).str("/h").str("/c").str("alice").u32(300).i32(99).u32(400);
    usageWire(w, v);
    if (v == 20 || v > 40)
        usageWire(w, v);
    // The last word, 5, is the high half of the job id, whose low half 77 follows the counters.
    w.u32(500).u32(7).i32(8).i32(5);
    if (v >= 80)
        w.i32(0).str("a").i32(0).str("u");
    if (v >= 90) {
        w.u32(600).str("m").i32(9).i32(1).i32(2);
        if (v >= 9211)
            w.i32(3).i32(4).f32(0.75f).i32(5);
        if (v >= 9212)
            w.i32(6);
        if (v >= 9221)
            w.f32(0.125f);
    }
    if (v >= 9231)
        w.str("rr");
    if (v >= 10253)
        w.i32(42);
    return w.bytes();
}

void releaseReply(jobInfoReply *r)
{
    VNHeader h = headerOf(VN_PROTO_VERSION);
    xdr_vnfree(codec<xdr_jobInfoReply>, r, &h);
}

TEST(JobInfoReplyCodec, VersionTable)
{
    // The versions lie on both sides of the gates in replyWire, such as 79 and 80 or 9210 and
    // 9211. 19, 20, 21, 40 and 41 surround the two ranges that carry the average usage.
    for (unsigned v : {10253u, 10252u, 9231u, 9230u, 9221u, 9220u, 9212u, 9211u, 9210u, 90u, 89u, 80u, 79u, 41u,
                       40u, 30u, 21u, 20u, 19u}) {
        SCOPED_TRACE(v);
        VNHeader hdr = headerOf(v);
        ReplyFixture f;
        f.fill();
        Bytes want = replyWire(v);
        EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoReply>, &f.r, &hdr)), hex(want));

        ReplyFixture back;
        // Sentinels that tell an untouched field from a cleared one. Without its words the average
        // usage must come back as 0, whereas gpu_reserved and effective_ptime_limit keep the -1.
        // At version 30, for example, the three read 0, -1 and -1.
        back.r.avgRusage.mem = -1;
        back.r.gpu_reserved = -1;
        back.r.effective_ptime_limit = -1;
        ASSERT_TRUE(decodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr, want));
        EXPECT_EQ(back.r.jobId, kEntJobId);
        EXPECT_STREQ(back.userName, "alice");
        EXPECT_STREQ(back.r.toHosts[0], "h1");
        EXPECT_EQ(back.r.reasonTb[1], 12);
        EXPECT_FLOAT_EQ(back.r.loadStop[0], 2.5f);
        EXPECT_STREQ(back.bill.r.command, "sleep 10");
        EXPECT_EQ(back.r.avgRusage.mem, v == 20 || v > 40 ? 100 : 0);
        EXPECT_EQ(back.r.port, 7);
        EXPECT_EQ(back.r.unscheduled != nullptr, v >= 80);
        EXPECT_EQ(back.r.msg != nullptr, v >= 90);
        EXPECT_EQ(back.r.gpu_reserved, v >= 9211 ? 3 : -1);
        EXPECT_EQ(back.r.effective_ptime_limit, v >= 10253 ? 42 : -1);
        releaseReply(&back.r);
    }
}

TEST(JobInfoReplyCodec, JobGroupFormEndsTheRecord)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    BeWriter w;
    // A group record replaces the nested submission with a few of its fields and stops after the
    // high half of the id. Each counter holds its own index, so reading 7 from JGRP_COUNT_NDONE
    // also fixes the position of that counter.
    w.i32(JGRP_NODE_GROUP).str("/top").str("grp");
    for (int i = 0; i < 8; i++)
        w.i32(i);
    w.i32(77).i32(1).i32(2).i32(3).u32(10).u32(20).u32(30).f32(0.5f).i32(0).i32(1000).str("bob").str("done(5)")
        .u32(40).str("gname").i32(5);
    ReplyFixture back;
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr, w.bytes()));
    EXPECT_EQ(back.r.jobId, kEntJobId);
    EXPECT_EQ(back.r.counter[JGRP_COUNT_NDONE], 7);
    EXPECT_EQ(back.r.predictedStartTime, 20);
    EXPECT_STREQ(back.userName, "bob");
    // The dependency, name and submit time of a group land in the caller's submission record, so
    // jobBill is needed in this form too.
    EXPECT_STREQ(back.bill.r.dependCond, "done(5)");
    EXPECT_STREQ(back.bill.r.jobName, "gname");
    EXPECT_EQ(back.bill.r.submitTime, 40);
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr)), hex(w.bytes()));
    releaseReply(&back.r);
}

TEST(JobInfoReplyCodec, MissingCallerStorageAndHostileInput)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes full = replyWire(VN_PROTO_VERSION);
    {
        ReplyFixture back;
        // Takes away one piece of caller storage at a time: the user name buffer, the submission
        // record, then the cwd buffer inside it. Each is put back before the next step, so that
        // every refusal has a single cause.
        back.r.userName = nullptr;
        EXPECT_FALSE(decodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr, full));
        back.r.userName = back.userName;
        back.r.jobBill = nullptr;
        EXPECT_FALSE(decodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr, full));
        back.bill.r.cwd = nullptr;
        back.r.jobBill = &back.bill.r;
        EXPECT_FALSE(decodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr, full));
        back.bill.r.cwd = back.bill.cwd;
    }
    // numToHosts, nIdx and numReasons follow the CPU time.
    const size_t at = 4 + 8 + 8 + 32 + 4 * 6 + 4;
    ASSERT_EQ(hex(cut(Bytes(full.begin() + static_cast<long>(at), full.end()), 12)),
              hex(BeWriter().i32(1).i32(1).i32(2).bytes()));
    for (size_t field = 0; field < 3; field++) {
        // With 8-byte pointers, 1 << 29 elements need 2^32 bytes, a size that would wrap to 0 in
        // 32 bits.
        for (int32_t v : {-1, 1 << 29}) {
            ReplyFixture back;
            EXPECT_FALSE(decodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr, patched(full, at + 4 * field, v)))
                << field << " " << v;
            EXPECT_EQ(back.r.toHosts, nullptr);
        }
    }
    for (size_t n = 0; n < full.size(); n++) {
        ReplyFixture back;
        // The trailing combined requirement may be missing only at the very
        // end, where the limit word still fails.
        EXPECT_FALSE(decodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr, cut(full, n))) << n;
        EXPECT_EQ(back.r.toHosts, nullptr);
        EXPECT_EQ(back.r.execHome, nullptr);
    }
    ReplyFixture longHost;
    longHost.fill();
    // A host name of 64 characters needs 65 bytes with its terminator and has to be refused. The
    // string must outlive the encoding, as the host list only points to it.
    std::string h64(64, 'h');
    longHost.toHosts[0] = h64.data();
    EXPECT_TRUE(encodeWith(codec<xdr_jobInfoReply>, &longHost.r, &hdr).empty());
}

TEST(JobInfoReplyCodec, TasksAndResourceUsesTravelFromTheirVersion)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    BeWriter w;
    Bytes full = replyWire(VN_PROTO_VERSION);
    // Replace the empty task and usage lists after the array index.
    Bytes empty = BeWriter().i32(5).i32(0).str("a").i32(0).str("u").bytes();
    auto it = std::search(full.begin(), full.end(), empty.begin(), empty.end());
    ASSERT_NE(it, full.end());
    Bytes head(full.begin(), it);
    Bytes tail(it + static_cast<long>(empty.size()), full.end());
    w.raw(head).i32(5).i32(1);
    taskWire(w, VN_PROTO_VERSION);
    w.str("a").i32(1);
    ressWire(w);
    w.str("u").raw(tail);
    ReplyFixture back;
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr, w.bytes()));
    ASSERT_EQ(back.r.numTaskInfo, 1);
    EXPECT_STREQ(back.r.taskInfos[0].command, "a.out");
    ASSERT_EQ(back.r.numRessUsage, 1);
    EXPECT_STREQ(back.r.ressUsages[0].device, "gpu0");
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr)), hex(w.bytes()));
    // A second decode releases the first one's tasks.
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoReply>, &back.r, &hdr, w.bytes()));
    releaseReply(&back.r);
}

// ---- Requests, head and small records ------------------------------------------------

TEST(JobInfoReqCodec, VersionThirtyThreeCarriesNoCallingUser)
{
    jobInfoReq req{};
    req.options = 3;
    req.userName = const_cast<char *>("alice");
    req.jobId = kEntJobId;
    req.jobName = const_cast<char *>("j");
    req.queue = const_cast<char *>("q");
    req.host = const_cast<char *>("h");
    req.auth_user = const_cast<char *>("root");
    VNHeader cur = headerOf(VN_PROTO_VERSION);
    VNHeader v33 = headerOf(33);
    // The two layouts differ in one text, the calling user right after the user name. The high
    // half of the job id, 5, closes both.
    Bytes withAuth = BeWriter().str("alice").str("root").i32(77).i32(3).str("q").str("h").str("j").i32(5).bytes();
    Bytes without = BeWriter().str("alice").i32(77).i32(3).str("q").str("h").str("j").i32(5).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoReq>, &req, &cur)), hex(withAuth));
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoReq>, &req, &v33)), hex(without));
    jobInfoReq back{};
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoReq>, &back, &v33, without));
    // Version 33 has nothing to decode here, yet the field must be an empty text and not null. The
    // next decode reuses the record and replaces it.
    EXPECT_STREQ(back.auth_user, "");
    EXPECT_EQ(back.jobId, kEntJobId);
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoReq>, &back, &cur, withAuth));
    EXPECT_STREQ(back.auth_user, "root");
    xdr_vnfree(codec<xdr_jobInfoReq>, &back, &cur);
}

TEST(JobInfoReq2Codec, JobPairsAndBadCounts)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // Ids travel as low and high halves: 77 and 5 form kEntJobId. The pair -1 and 0 decodes to -1,
    // not 4294967295, so the low half keeps its sign, and it is encoded as the same pair again.
    Bytes want = BeWriter().str("root").str("alice").str("p").str("j").str("q").str("h").i32(2).i32(9)
                     .i32(77).i32(5).i32(-1).i32(0).bytes();
    jobInfoReq2 r{};
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoReq2>, &r, &hdr, want));
    ASSERT_EQ(r.njobids, 2);
    EXPECT_EQ(r.jobIds[0], kEntJobId);
    EXPECT_EQ(r.jobIds[1], -1);
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoReq2>, &r, &hdr)), hex(want));
    xdr_vnfree(codec<xdr_jobInfoReq2>, &r, &hdr);
    EXPECT_EQ(r.jobIds, nullptr);
    // The stream holds a single pair, so a count of 3 runs out of bytes. The other two counts are
    // negative or far beyond the input. The record is released after each failure because the next
    // round decodes into it again.
    for (int32_t n : {-1, 3, 1 << 28}) {
        Bytes bad = BeWriter().str("").str("").str("").str("").str("").str("").i32(n).i32(0).i32(1).i32(0).bytes();
        EXPECT_FALSE(decodeWith(codec<xdr_jobInfoReq2>, &r, &hdr, bad)) << n;
        xdr_vnfree(codec<xdr_jobInfoReq2>, &r, &hdr);
    }
}

TEST(JobInfoHeadCodec, NumbersThenHostsThenIndices)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // Three low halves come first, then the two host names, then three high halves. The second job
    // thus joins 11 with 4 from the very end: (4 << 32) + 11 = 17179869195.
    Bytes want = BeWriter().i32(3).i32(2).i32(10).i32(11).i32(12).str("h1").str("h2").i32(0).i32(4).i32(0).bytes();
    jobInfoHead head{};
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoHead>, &head, &hdr, want));
    ASSERT_EQ(head.numJobs, 3);
    EXPECT_EQ(head.jobIds[0], 10);
    EXPECT_EQ(head.jobIds[1], (VN_LONG_INT{4} << 32) | 11);
    ASSERT_EQ(head.numHosts, 2);
    EXPECT_STREQ(head.hostNames[1], "h2");
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfoHead>, &head, &hdr)), hex(want));
    // A larger reply replaces the storage; a smaller one reuses it.
    Bytes bigger = BeWriter().i32(1).i32(3).i32(1).str("a").str("b").str("c").i32(0).bytes();
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoHead>, &head, &hdr, bigger));
    EXPECT_STREQ(head.hostNames[2], "c");
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfoHead>, &head, &hdr, want));
    EXPECT_STREQ(head.hostNames[0], "h1");

    // Covers negative and huge values for both counts, a host name of 64 characters and a stream
    // that lacks its last high half.
    for (const Bytes &bad : {BeWriter().i32(-1).i32(0).bytes(), BeWriter().i32(0).i32(-1).bytes(),
                             BeWriter().i32(1 << 29).i32(0).bytes(), BeWriter().i32(0).i32(1 << 29).bytes(),
                             BeWriter().i32(0).i32(1).str(std::string(64, 'h')).bytes(), cut(want, want.size() - 4)})
        EXPECT_FALSE(decodeWith(codec<xdr_jobInfoHead>, &head, &hdr, bad));
}

TEST(JobInfosCodec, ShortStreamHasNoHosts)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    jobInfos infos{};
    // A stream that ends after the job count is valid and means no hosts. Once a host count is
    // present its names are required: 5 with one name fails below and leaves hostNames null.
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfos>, &infos, &hdr, BeWriter().i32(4).bytes()));
    EXPECT_EQ(infos.numjobs, 4);
    EXPECT_EQ(infos.numHosts, 0);
    Bytes want = BeWriter().i32(2).i32(2).str("h1").str("h2").bytes();
    ASSERT_TRUE(decodeWith(codec<xdr_jobInfos>, &infos, &hdr, want));
    EXPECT_STREQ(infos.hostNames[1], "h2");
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobInfos>, &infos, &hdr)), hex(want));
    xdr_vnfree(codec<xdr_jobInfos>, &infos, &hdr);
    EXPECT_FALSE(decodeWith(codec<xdr_jobInfos>, &infos, &hdr, BeWriter().i32(1).i32(-2).bytes()));
    EXPECT_FALSE(decodeWith(codec<xdr_jobInfos>, &infos, &hdr, BeWriter().i32(1).i32(5).str("h").bytes()));
    EXPECT_EQ(infos.hostNames, nullptr);
}

TEST(SmallJobRecords, PlainTextsRefuseNull)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    vnMsg m{1234, const_cast<char *>("note")};
    Bytes msg = BeWriter().u32(1234).str("note").bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_vnMsg>, &m, &hdr)), hex(msg));
    vnMsg mb{};
    ASSERT_TRUE(decodeWith(codec<xdr_vnMsg>, &mb, &hdr, msg));
    EXPECT_STREQ(mb.msg, "note");
    xdr_vnfree(codec<xdr_vnMsg>, &mb, &hdr);

    job_dep d{const_cast<char *>("done(1)"), const_cast<char *>("1"), 2, 3};
    Bytes dep = BeWriter().str("done(1)").str("1").i32(2).i32(3).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_jobdep>, &d, &hdr)), hex(dep));
    job_dep db{};
    ASSERT_TRUE(decodeWith(codec<xdr_jobdep>, &db, &hdr, dep));
    EXPECT_STREQ(db.jobid, "1");
    EXPECT_EQ(db.depstatus, 3);
    xdr_vnfree(codec<xdr_jobdep>, &db, &hdr);

    job_group g{const_cast<char *>("/g"), 10};
    EXPECT_EQ(hex(encodeWith(codec<xdr_jgroup>, &g, &hdr)), hex(BeWriter().str("/g").i32(10).bytes()));

    // A null text makes the encoder fail instead of sending an empty one. The dependency record
    // has a valid job id, so the null first text alone causes its refusal.
    vnMsg nullMsg{1, nullptr};
    job_dep nullDep{nullptr, const_cast<char *>("1"), 0, 0};
    job_group nullGroup{nullptr, 1};
    EXPECT_TRUE(encodeWith(codec<xdr_vnMsg>, &nullMsg, &hdr).empty());
    EXPECT_TRUE(encodeWith(codec<xdr_jobdep>, &nullDep, &hdr).empty());
    EXPECT_TRUE(encodeWith(codec<xdr_jgroup>, &nullGroup, &hdr).empty());
}

} // namespace
