// Codecs of job submission and job-control records against bytes written by
// hand from the wire layout: the job identifier halves, the optional texts
// behind option bits, the limits block and the caller-supplied buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "batch/support/submitfixture.h"
#include "core/support/bewriter.h"
#include "vorn/batch_codecs.h"
#include "vorn/batch_signals.h"

using vorn::codec;
using vorn::test::BeWriter;
using vorn::test::Bytes;
using vorn::test::decodeWith;
using vorn::test::encodeWith;
using vorn::test::headerOf;
using vorn::test::hex;
using vorn::test::kAllOptional2;
using vorn::test::limitsWire;
using vorn::test::submitReqWire;
using vorn::test::SubmitReqFixture;
using vorn::test::submitWire;

namespace {

// The first n bytes of a message; n must not exceed its size, as the end iterator is not checked.
Bytes cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

// The codec frees what it allocated itself. The tests call this after failed decodes too, so it
// has to cope with a record that was only partly filled.
void releaseReq(submitReq *r)
{
    VNHeader h = headerOf(VN_PROTO_VERSION);
    xdr_vnfree(codec<xdr_submitReq>, r, &h);
}

TEST(SubmitReqCodec, OptionalTextsFollowTheirBits)
{
    // The option words are tried empty, one at a time, both together with a further bit in each,
    // and with a single bit of the second word, so a text read under the wrong bit shifts the
    // bytes of what follows.
    const struct {
        int options;
        int options2;
    } cases[] = {
        {0, 0}, {SUB_POST_EXEC, 0}, {0, kAllOptional2}, {SUB_POST_EXEC | 0x1, kAllOptional2 | 0x2},
        {0, SUB2_APP}, {0, SUB2_RERUN_EXIT},
    };
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.options << " " << c.options2);
        SubmitReqFixture f;
        f.fill(c.options, c.options2);
        Bytes want = submitReqWire(c.options, c.options2);
        EXPECT_EQ(hex(encodeWith(codec<xdr_submitReq>, &f.r, &hdr)), hex(want));

        SubmitReqFixture back;
        // Emptied first, so that a text found in a buffer after the decode came from the wire.
        back.clearBuffers();
        ASSERT_TRUE(decodeWith(codec<xdr_submitReq>, &back.r, &hdr, want));
        EXPECT_STREQ(back.r.command, "sleep 10");
        EXPECT_STREQ(back.r.cwd, "/work");
        EXPECT_STREQ(back.r.inFileSpool, "/sp/in");
        ASSERT_EQ(back.r.numAskedHosts, 2);
        EXPECT_STREQ(back.r.askedHosts[1], "h2");
        ASSERT_EQ(back.r.nxf, 2);
        EXPECT_STREQ(back.r.xf[0].execFn, "b.txt");
        // 4000000000 is above 2147483647, the largest signed 32-bit value. Read as signed it would
        // become -294967296, so the time has to be widened as unsigned.
        EXPECT_EQ(back.r.termTime, 4000000000);
        EXPECT_STREQ(back.r.job_group, "/g");
        // A text whose bit is clear decodes to a null pointer and not to an empty string. In the
        // case {0, SUB2_APP}, app is set and postExecCmd is null.
        EXPECT_EQ(back.r.app != nullptr, (c.options2 & SUB2_APP) != 0);
        EXPECT_EQ(back.r.postExecCmd != nullptr, (c.options & SUB_POST_EXEC) != 0);
        releaseReq(&back.r);
    }
}

TEST(SubmitReqCodec, LimitCountsLongerAndShorterThanTheRecord)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    SubmitReqFixture back;
    // -7 marks the entries a decode does not write. With five values on the wire, 100 to 104 land
    // at indexes 0 to 4 and the rest keep the mark, so a short block does not clear the limits it
    // leaves out.
    for (int i = 0; i < VN_QUEUE_NLIMITS; i++)
        back.r.rLimits[i] = -7;
    ASSERT_TRUE(decodeWith(codec<xdr_submitReq>, &back.r, &hdr, submitReqWire(0, 0, 5)));
    for (int i = 0; i < VN_QUEUE_NLIMITS; i++)
        EXPECT_EQ(back.r.rLimits[i], i < 5 ? 100 + i : -7) << i;
    // Thirteen values: the last two are skipped and the fields after them
    // still land where they belong.
    ASSERT_TRUE(decodeWith(codec<xdr_submitReq>, &back.r, &hdr, submitReqWire(0, 0, 13)));
    // The record holds eleven limits, so index 10 is the last one and gets 100 + 10. The surplus
    // 111 and 112 have to be read and dropped, or they would be taken for the fields that follow.
    EXPECT_EQ(back.r.rLimits[10], 110);
    EXPECT_EQ(back.r.submitTime, 1700000000);
    EXPECT_STREQ(back.r.job_group, "/g");
    releaseReq(&back.r);
}

TEST(SubmitReqCodec, DecodeNeedsEveryCallerBuffer)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes wire = submitReqWire(0, 0);
    // These texts are decoded into storage the caller provides, so a null pointer among them has
    // to fail the decode instead of being written through. Member pointers let the loop take away
    // one buffer at a time.
    char *submitReq::*const fields[] = {
        &submitReq::fromHost, &submitReq::hostSpec, &submitReq::jobFile,    &submitReq::inFile,
        &submitReq::outFile,  &submitReq::errFile,  &submitReq::chkpntDir,  &submitReq::subHomeDir,
        &submitReq::cwd,      &submitReq::inFileSpool, &submitReq::commandSpool,
    };
    for (auto field : fields) {
        SubmitReqFixture back;
        back.r.*field = nullptr;
        EXPECT_FALSE(decodeWith(codec<xdr_submitReq>, &back.r, &hdr, wire));
        // Releasing has to work after a refused decode as well, wherever in the record it stopped.
        releaseReq(&back.r);
    }
}

TEST(SubmitReqCodec, RefusesBadCountsLongTextsAndTruncation)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes full = submitReqWire(SUB_POST_EXEC, kAllOptional2);
    // Offsets of the counts in the hand-written layout.
    BeWriter head;
    // Repeats the fields that submitReqWire writes ahead of the asked hosts, so the size reached
    // is the offset of their count. The texts must keep the same lengths as there, or the patches
    // below hit other bytes.
    head.u32(0).str("normal").str("select[mem>1]").i32(4).str("subhost").str("done(1)").str("job1").str("sleep 10")
        .str("/spool/1.job").str("in").str("out").str("err").str("").str("xeon");
    const size_t askedAt = head.size();
    // Four bytes for the count, then eight each for "h1" and "h2": a length word and two
    // characters padded to four.
    const size_t limitsAt = askedAt + 4 + 8 + 8;

    // Changes one big-endian word in a copy and leaves the full message as it is; 1 << 28 goes in
    // as 10 00 00 00.
    auto patched = [&](size_t at, int32_t v) {
        Bytes b = full;
        b[at] = static_cast<uint8_t>(v >> 24);
        b[at + 1] = static_cast<uint8_t>(v >> 16);
        b[at + 2] = static_cast<uint8_t>(v >> 8);
        b[at + 3] = static_cast<uint8_t>(v);
        return b;
    };
    // The counts of 1 << 28 have to be measured against the bytes left before memory is reserved:
    // that many pointers of eight bytes would take 2 GiB. A negative count must not be turned into
    // a large unsigned one.
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"negative asked hosts", patched(askedAt, -1)},
        {"asked hosts beyond the bytes", patched(askedAt, 1 << 28)},
        {"negative limit count", patched(limitsAt, -2)},
        {"limit count beyond the bytes", patched(limitsAt, 1 << 28)},
        {"from host of 64 characters",
         BeWriter().u32(0).str("q").str("").i32(1).str(std::string(64, 'h')).bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SubmitReqFixture back;
        EXPECT_FALSE(decodeWith(codec<xdr_submitReq>, &back.r, &hdr, c.bytes));
        // A refused decode leaves no list or text behind, so the loop needs no release.
        EXPECT_EQ(back.r.askedHosts, nullptr);
        EXPECT_EQ(back.r.queue, nullptr);
    }
    // Cuts the message at each length from 0 to one byte short, so the decode is stopped inside
    // each field in turn and has to undo what it had built up to there.
    for (size_t n = 0; n < full.size(); n++) {
        SubmitReqFixture back;
        EXPECT_FALSE(decodeWith(codec<xdr_submitReq>, &back.r, &hdr, cut(full, n))) << n;
        EXPECT_EQ(back.r.numAskedHosts, 0);
        EXPECT_EQ(back.r.xf, nullptr);
    }
    SubmitReqFixture longOut;
    longOut.fill(0, 0);
    // Fills the array to its last byte and leaves no terminator, so the encoder must not look for
    // the end of the text beyond the array. The refusal shows as an empty result.
    memset(longOut.fromHost, 'h', sizeof longOut.fromHost);
    EXPECT_TRUE(encodeWith(codec<xdr_submitReq>, &longOut.r, &hdr).empty());
}

// The sanitizer build shows a leak if the first decode's hosts or texts
// survive the second.
TEST(SubmitReqCodec, SecondDecodeReleasesTheFirst)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    SubmitReqFixture back;
    ASSERT_TRUE(decodeWith(codec<xdr_submitReq>, &back.r, &hdr, submitReqWire(SUB_POST_EXEC, kAllOptional2)));
    ASSERT_TRUE(decodeWith(codec<xdr_submitReq>, &back.r, &hdr, submitReqWire(0, 0)));
    // The second message does not carry this text, so the pointer from the first has to be cleared
    // and not left on freed memory.
    EXPECT_EQ(back.r.postExecCmd, nullptr);
    EXPECT_STREQ(back.r.askedHosts[0], "h1");
    releaseReq(&back.r);
}

// ---- submit ------------------------------------------------------------------------

TEST(SubmitCodec, GoldenBytesBothWaysAndBounds)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    for (int opt : {0, SUB_POST_EXEC}) {
        Bytes want = submitWire(opt, SUB2_JOB_DESC);
        // This record starts out zeroed and is given no buffers, unlike submitReq, whose caller
        // provides them.
        submit s{};
        ASSERT_TRUE(decodeWith(codec<xdr_submit>, &s, &hdr, want));
        EXPECT_STREQ(s.outFile, "o");
        EXPECT_STREQ(s.cwd, "/w");
        EXPECT_STREQ(s.job_description, "d");
        EXPECT_EQ(s.sigValue, 9);
        EXPECT_EQ(s.rLimits[10], 110);
        // Encoding the decoded record gives back the same bytes, so a field lost or misplaced on
        // the way in shows up here even if it is not checked by name.
        EXPECT_EQ(hex(encodeWith(codec<xdr_submit>, &s, &hdr)), hex(want));
        // The record takes a second decode without leaking the first.
        ASSERT_TRUE(decodeWith(codec<xdr_submit>, &s, &hdr, want));
        xdr_vnfree(codec<xdr_submit>, &s, &hdr);
        // Freeing also clears the pointer, so the record does not keep an address that is no
        // longer valid.
        EXPECT_EQ(s.askedHosts, nullptr);
    }
    Bytes full = submitWire(SUB_POST_EXEC, SUB2_JOB_DESC);
    for (size_t n = 0; n < full.size(); n++) {
        submit s{};
        EXPECT_FALSE(decodeWith(codec<xdr_submit>, &s, &hdr, cut(full, n))) << n;
        EXPECT_EQ(s.askedHosts, nullptr);
        EXPECT_EQ(s.xf, nullptr);
    }
    // A cwd longer than its path storage.
    BeWriter w;
    w.u32(0).u32(0).str("").str("").i32(0);
    for (int i = 0; i < 8; i++)
        w.str("");
    w.i32(0);
    limitsWire(w, 11);
    w.u32(0).u32(0).i32(0).u32(0).str("").str(std::string(VN_JOB_PATH_LEN + 1, 'c'));
    submit s{};
    EXPECT_FALSE(decodeWith(codec<xdr_submit>, &s, &hdr, w.bytes()));
}

// ---- Job identifiers ---------------------------------------------------------------

constexpr VN_LONG_INT kJob1234Idx7 = (VN_LONG_INT{7} << 32) | 1234;

// In memory the array index is the upper half of the identifier and the job number the lower: (7
// << 32) | 1234 is 30064772306. The wire carries two 32-bit words instead. In the plain identifier
// and the peek request they stand side by side, while the move, switch and attribute requests put
// the job number among their fields and the index at the very end.
TEST(JobIdOnTheWire, IndexStandsWhereEachRecordPutsIt)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    {
        VN_LONG_INT id = kJob1234Idx7;
        Bytes want = BeWriter().i32(1234).i32(7).bytes();
        EXPECT_EQ(hex(encodeWith(codec<xdr_jobID>, &id, &hdr)), hex(want));
        VN_LONG_INT back = 0;
        ASSERT_TRUE(decodeWith(codec<xdr_jobID>, &back, &hdr, want));
        EXPECT_EQ(back, kJob1234Idx7);
    }
    {
        // -1 is a special case: its upper half would be -1 as well, but the index goes out as 0.
        // On the way back the pair -1 and 0 has to become -1 again and not 4294967295.
        VN_LONG_INT id = -1;
        Bytes want = BeWriter().i32(-1).i32(0).bytes();
        EXPECT_EQ(hex(encodeWith(codec<xdr_jobID>, &id, &hdr)), hex(want));
        VN_LONG_INT back = 0;
        ASSERT_TRUE(decodeWith(codec<xdr_jobID>, &back, &hdr, want));
        EXPECT_EQ(back, -1);
    }
    {
        // The position, 2, stands between the halves of the identifier, so mixing up the last two
        // words would give index 2 and position 7.
        jobMoveReq m{3, kJob1234Idx7, 2};
        Bytes want = BeWriter().i32(3).i32(1234).i32(2).i32(7).bytes();
        EXPECT_EQ(hex(encodeWith(codec<xdr_jobMoveReq>, &m, &hdr)), hex(want));
        jobMoveReq back{};
        ASSERT_TRUE(decodeWith(codec<xdr_jobMoveReq>, &back, &hdr, want));
        EXPECT_EQ(back.jobId, kJob1234Idx7);
        EXPECT_EQ(back.position, 2);
    }
    {
        jobSwitchReq s{kJob1234Idx7, "night"};
        Bytes want = BeWriter().i32(1234).str("night").i32(7).bytes();
        EXPECT_EQ(hex(encodeWith(codec<xdr_jobSwitchReq>, &s, &hdr)), hex(want));
        jobSwitchReq back{};
        ASSERT_TRUE(decodeWith(codec<xdr_jobSwitchReq>, &back, &hdr, want));
        EXPECT_EQ(back.jobId, kJob1234Idx7);
        EXPECT_STREQ(back.queue, "night");
        // The message is complete apart from that, so the length of the queue name alone gets it
        // refused; a name has to be shorter than VN_JOB_QUEUE_LEN.
        EXPECT_FALSE(decodeWith(codec<xdr_jobSwitchReq>, &back, &hdr,
                                BeWriter().i32(1).str(std::string(VN_JOB_QUEUE_LEN, 'q')).i32(0).bytes()));
    }
    {
        jobAttrInfoEnt a{kJob1234Idx7, 4242, "node7"};
        Bytes want = BeWriter().i32(1234).u32(4242).str("node7").i32(7).bytes();
        EXPECT_EQ(hex(encodeWith(codec<xdr_jobAttrReq>, &a, &hdr)), hex(want));
        jobAttrInfoEnt back{};
        ASSERT_TRUE(decodeWith(codec<xdr_jobAttrReq>, &back, &hdr, want));
        EXPECT_EQ(back.port, 4242);
        EXPECT_EQ(back.jobId, kJob1234Idx7);
    }
    {
        jobPeekReq p{kJob1234Idx7};
        EXPECT_EQ(hex(encodeWith(codec<xdr_jobPeekReq>, &p, &hdr)), hex(BeWriter().i32(1234).i32(7).bytes()));
    }
}

// The period and the flags after it travel only with some signals, so the decoder has to know the
// signal before it can tell what the third word is. With them the request is five words, 20 bytes;
// without them it is three, and the index follows the job number directly.
TEST(SignalReqCodec, CheckpointFieldsOnlyWithTheirSignals)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    const struct {
        int sig;
        bool carried;
    } cases[] = {{15, false}, {SIG_CHKPNT, true}, {SIG_DELETE_JOB, true}, {-23, true}, {SIG_CHKPNT_COPY, false},
                 {SIG_TERM_USER, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sig);
        signalReq r{c.sig, kJob1234Idx7, 300, 5};
        BeWriter w;
        w.i32(c.sig).i32(1234);
        if (c.carried)
            w.i32(300).i32(5);
        w.i32(7);
        EXPECT_EQ(hex(encodeWith(codec<xdr_signalReq>, &r, &hdr)), hex(w.bytes()));
        // 99 shows whether the period was touched: a signal that does not carry it has to leave
        // the caller's value alone.
        signalReq back{0, 0, 99, 0};
        ASSERT_TRUE(decodeWith(codec<xdr_signalReq>, &back, &hdr, w.bytes()));
        EXPECT_EQ(back.chkPeriod, c.carried ? 300 : 99);
        EXPECT_EQ(back.jobId, kJob1234Idx7);
    }
}

TEST(ReduceReqCodec, IndexSecondAndSlotBounds)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    redSect secs[2] = {};
    secs[0].nSlots = 2;
    secs[0].resreqId = 1;
    secs[0].slot[0] = 10;
    secs[0].slot[1] = 11;
    secs[1].nSlots = 0;
    secs[1].resreqId = 2;
    reduceReq r{kJob1234Idx7, 1, 2, secs};
    // After the identifier, the options and the section count, each section gives its slot count,
    // its id and then only the slots in use: 2, 1, 10, 11 for the first and 0, 2 for the empty
    // second one.
    Bytes want = BeWriter().i32(1234).i32(7).i32(1).i32(2).i32(2).i32(1).i32(10).i32(11).i32(0).i32(2).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_reduceReq>, &r, &hdr)), hex(want));
    reduceReq back{};
    ASSERT_TRUE(decodeWith(codec<xdr_reduceReq>, &back, &hdr, want));
    EXPECT_EQ(back.jobId, kJob1234Idx7);
    ASSERT_EQ(back.nRedSects, 2);
    EXPECT_EQ(back.redSects[0].slot[1], 11);
    // A second decode frees the first sections.
    ASSERT_TRUE(decodeWith(codec<xdr_reduceReq>, &back, &hdr, want));
    xdr_vnfree(codec<xdr_reduceReq>, &back, &hdr);

    // Builds a request with one section that claims nSlots slots and writes that many, up to 600.
    // The 513 slots are thus all present and the count alone gets them refused; for -1 no slot is
    // written.
    auto withSlots = [](int nSlots) {
        BeWriter w;
        w.i32(1).i32(0).i32(0).i32(1).i32(nSlots).i32(0);
        for (int i = 0; i < nSlots && i < 600; i++)
            w.i32(i);
        return w.bytes();
    };
    // 512 slots are the most a section can hold.
    EXPECT_TRUE(decodeWith(codec<xdr_reduceReq>, &back, &hdr, withSlots(512)));
    // Released here so that the refusals below start from an empty record; they are then decoded
    // into it one after another without a release.
    xdr_vnfree(codec<xdr_reduceReq>, &back, &hdr);
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"513 slots", withSlots(513)},
        {"negative slots", withSlots(-1)},
        {"negative sections", BeWriter().i32(1).i32(0).i32(0).i32(-1).bytes()},
        {"sections beyond the bytes", BeWriter().i32(1).i32(0).i32(0).i32(1 << 27).bytes()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decodeWith(codec<xdr_reduceReq>, &back, &hdr, c.bytes));
        EXPECT_EQ(back.redSects, nullptr);
    }
}

TEST(HostListRequests, MigAndRunGoldenBytesAndRefusals)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // The count comes right before the names and the index after them, so the identifier is
    // complete only once the whole list has been read.
    Bytes mig = BeWriter().i32(1234).i32(3).i32(2).str("h1").str("h2").i32(7).bytes();
    migReq m{};
    ASSERT_TRUE(decodeWith(codec<xdr_migReq>, &m, &hdr, mig));
    EXPECT_EQ(m.jobId, kJob1234Idx7);
    ASSERT_EQ(m.numAskedHosts, 2);
    EXPECT_STREQ(m.askedHosts[1], "h2");
    EXPECT_EQ(hex(encodeWith(codec<xdr_migReq>, &m, &hdr)), hex(mig));
    xdr_vnfree(codec<xdr_migReq>, &m, &hdr);
    // The bad messages are a name of 64 characters, a negative count, and a list of two hosts
    // without the index behind it. In the last one both names are already decoded when the message
    // ends, and they still have to be given up.
    for (const Bytes &bad : {BeWriter().i32(1).i32(0).i32(1).str(std::string(64, 'h')).i32(0).bytes(),
                             BeWriter().i32(1).i32(0).i32(-1).i32(0).bytes(),
                             BeWriter().i32(1).i32(0).i32(2).str("h1").str("h2").bytes()}) {
        EXPECT_FALSE(decodeWith(codec<xdr_migReq>, &m, &hdr, bad));
        EXPECT_EQ(m.askedHosts, nullptr);
    }

    // Here the host count leads the message, apart from its names: the job number and the options
    // come between them.
    Bytes run = BeWriter().i32(2).i32(1234).i32(9).str("h1").str("a-long-host-name").i32(7).bytes();
    runJobRequest r{};
    ASSERT_TRUE(decodeWith(codec<xdr_runJobReq>, &r, &hdr, run));
    EXPECT_EQ(r.options, 9);
    EXPECT_STREQ(r.hostname[1], "a-long-host-name");
    EXPECT_EQ(hex(encodeWith(codec<xdr_runJobReq>, &r, &hdr)), hex(run));
    xdr_vnfree(codec<xdr_runJobReq>, &r, &hdr);
    // The count is reset along with the pointer, so a loop over a freed record does not run over
    // missing names.
    EXPECT_EQ(r.numHosts, 0);
    EXPECT_EQ(r.hostname, nullptr);
    EXPECT_FALSE(decodeWith(codec<xdr_runJobReq>, &r, &hdr, BeWriter().i32(-3).i32(1).i32(0).bytes()));
    // Takes off the last word, the index, so the failure comes after both host names have been
    // read.
    EXPECT_FALSE(decodeWith(codec<xdr_runJobReq>, &r, &hdr, cut(run, run.size() - 4)));
    EXPECT_EQ(r.hostname, nullptr);
}

TEST(ReplyBuffers, SubmitReplyAndPeekReplyUseLibraryStorage)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    Bytes sub = BeWriter().i32(1234).i32(-1).str("night").str("bad name").i32(7).bytes();
    submitSchedReply r{};
    // The caller sets no buffers, yet both texts are in place after the decode.
    ASSERT_TRUE(decodeWith(codec<xdr_submitSchedReply>, &r, &hdr, sub));
    EXPECT_EQ(r.jobId, kJob1234Idx7);
    EXPECT_STREQ(r.queue, "night");
    EXPECT_STREQ(r.invalidJobName, "bad name");
    EXPECT_EQ(hex(encodeWith(codec<xdr_submitSchedReply>, &r, &hdr)), hex(sub));
    // Apart from the queue name the message is complete, so its 60 characters are what gets it
    // refused.
    EXPECT_FALSE(decodeWith(codec<xdr_submitSchedReply>, &r, &hdr,
                            BeWriter().i32(1).i32(0).str(std::string(60, 'q')).str("").i32(0).bytes()));

    // The two lengths lie on either side of the limit: 63 characters are accepted and 64 are not.
    const std::string h63(63, 'e'), h64(64, 'e');
    jobPeekReply p{};
    ASSERT_TRUE(decodeWith(codec<xdr_jobPeekReply>, &p, &hdr, BeWriter().str("/f").str("/sp").str(h63).i32(1).bytes()));
    EXPECT_EQ(std::string(p.execHost), h63);
    EXPECT_STREQ(p.pSpoolDir, "/sp");
    EXPECT_FALSE(decodeWith(codec<xdr_jobPeekReply>, &p, &hdr, BeWriter().str("/f").str("/sp").str(h64).i32(1).bytes()));
    // The last decode failed over a record that already held texts, and it still has to be
    // possible to release it.
    xdr_vnfree(codec<xdr_jobPeekReply>, &p, &hdr);
}

TEST(ModifyReqCodec, EmbedsTheSubmissionBehindItsPrefix)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    SubmitReqFixture f;
    f.fill(0, 0);
    modifyReq m{};
    m.jobId = kJob1234Idx7;
    m.jobIdStr = const_cast<char *>("1234[7]");
    m.delOptions = 4;
    m.delOptions2 = 8;
    // Copies the pointers and not the texts, so f has to outlive m.
    m.submitReq = f.r;
    Bytes sub = submitReqWire(0, 0);
    // The submission is written as an element of its own between delOptions and the job text.
    // delOptions2 and the index come after it, so the decoder has to leave the element at its
    // exact end to find them.
    Bytes want = BeWriter().i32(1234).i32(4).element([&](BeWriter &e) { e.raw(sub); }).str("1234[7]").i32(8).i32(7).bytes();
    EXPECT_EQ(hex(encodeWith(codec<xdr_modifyReq>, &m, &hdr)), hex(want));

    SubmitReqFixture back;
    modifyReq mb{};
    // The copy shares the buffers of back, which is why the directory can be checked through
    // back.cwd afterwards. The job name is set in the copy, so it is read through mb, and mb is
    // also the record to free.
    mb.submitReq = back.r;
    ASSERT_TRUE(decodeWith(codec<xdr_modifyReq>, &mb, &hdr, want));
    EXPECT_EQ(mb.jobId, kJob1234Idx7);
    EXPECT_STREQ(mb.jobIdStr, "1234[7]");
    EXPECT_EQ(mb.delOptions2, 8);
    EXPECT_STREQ(mb.submitReq.jobName, "job1");
    EXPECT_STREQ(back.cwd, "/work");
    xdr_vnfree(codec<xdr_modifyReq>, &mb, &hdr);
}

} // namespace
