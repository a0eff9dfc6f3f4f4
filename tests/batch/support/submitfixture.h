// Job submission records for the codec tests: a submission request with the
// buffers a caller supplies, its wire written by hand from the layout, and the
// wire of a job record's submission parameters.
#ifndef VORN_TESTS_BATCH_SUPPORT_SUBMITFIXTURE_H
#define VORN_TESTS_BATCH_SUPPORT_SUBMITFIXTURE_H

#include <cstring>

#include "core/support/bewriter.h"
#include "vorn/batch_codecs.h"

namespace vorn::test {

// With these four bits set, submitReqWire appends all of its optional strings that depend on
// options2.
inline constexpr int kAllOptional2 = SUB2_JOB_DESC | SUB2_APP | SUB2_EL_NOTIFY | SUB2_RERUN_EXIT;

// A submission request with the eleven buffers a caller supplies.
struct SubmitReqFixture {
    // The texts differ from each other, so two fields swapped by a codec show up as a wrong value.
    char fromHost[VN_JOB_HOSTNAME_LEN] = "subhost";
    char hostSpec[VN_JOB_HOSTNAME_LEN] = "xeon";
    char jobFile[VN_JOB_PATH_LEN] = "/spool/1.job";
    char inFile[VN_JOB_PATH_LEN] = "in";
    char outFile[VN_JOB_PATH_LEN] = "out";
    char errFile[VN_JOB_PATH_LEN] = "err";
    char chkpntDir[VN_JOB_PATH_LEN] = "/ck";
    char subHomeDir[VN_JOB_PATH_LEN] = "/home/a";
    char cwd[VN_JOB_PATH_LEN] = "/work";
    char inFileSpool[VN_JOB_PATH_LEN] = "/sp/in";
    char commandSpool[VN_JOB_PATH_LEN] = "/sp/cmd";
    // The asked hosts sit in writable arrays because askedHosts is a table of plain char pointers.
    char host1[3] = "h1";
    char host2[3] = "h2";
    char *hosts[2] = {host1, host2};
    xFile xf[2] = {};
    submitReq r{};

    SubmitReqFixture()
    {
        // r points into this same object. A copied fixture would still refer to the buffers of the
        // original, so use each fixture where it was built.
        r.fromHost = fromHost;
        r.hostSpec = hostSpec;
        r.jobFile = jobFile;
        r.inFile = inFile;
        r.outFile = outFile;
        r.errFile = errFile;
        r.chkpntDir = chkpntDir;
        r.subHomeDir = subHomeDir;
        r.cwd = cwd;
        r.inFileSpool = inFileSpool;
        r.commandSpool = commandSpool;
    }

    // Blank buffers for a decode.
    void clearBuffers()
    {
        // Each buffer gets "X" rather than an empty string, so a field the decoder never wrote can
        // be told from one it decoded as empty.
        for (char *b : {fromHost, hostSpec, jobFile, inFile, outFile, errFile, chkpntDir, subHomeDir, cwd,
                        inFileSpool, commandSpool})
            b[0] = 'X', b[1] = '\0';
    }

    // Values to encode; the texts point to literals (never decoded into).
    void fill(int options, int options2)
    {
        r.options = options;
        r.options2 = options2;
        r.queue = const_cast<char *>("normal");
        r.resReq = const_cast<char *>("select[mem>1]");
        r.numProcessors = 4;
        r.dependCond = const_cast<char *>("done(1)");
        r.jobName = const_cast<char *>("job1");
        r.command = const_cast<char *>("sleep 10");
        // The null case among the strings: submitReqWire expects it on the wire as an empty
        // string, between "err" and "xeon".
        r.preExecCmd = nullptr;
        r.numAskedHosts = 2;
        r.askedHosts = hosts;
        // Each limit has its own value, 100, 101 and so on, except index 9, which is -1 to cover a
        // negative one. limitsWire repeats this rule, so change both together.
        for (int i = 0; i < VN_QUEUE_NLIMITS; i++)
            r.rLimits[i] = i == 9 ? -1 : 100 + i;
        r.submitTime = 1700000000;
        r.beginTime = 0;
        // Above 2147483647, the largest signed 32-bit value, so a codec that treats the time as
        // signed 32-bit is caught.
        r.termTime = 4000000000;
        r.umask = 022;
        r.sigValue = 15;
        r.restartPid = 0;
        r.chkpntPeriod = 60;
        // xf was zeroed when the fixture was built. The second transfer sets no execFn, which
        // therefore stays empty and appears as "" in submitReqWire.
        strcpy(xf[0].subFn, "a.txt");
        strcpy(xf[0].execFn, "b.txt");
        xf[0].options = 1;
        strcpy(xf[1].subFn, "c");
        xf[1].options = 2;
        r.nxf = 2;
        r.xf = xf;
        r.mailUser = const_cast<char *>("a@x");
        r.projectName = const_cast<char *>("p");
        r.ttPort = 7;
        r.maxNumProcessors = 8;
        r.loginShell = const_cast<char *>("/bin/sh");
        r.schedHostType = const_cast<char *>("LINUX");
        r.userPriority = -1;
        r.userGroup = const_cast<char *>("ug");
        r.job_group = const_cast<char *>("/g");
        // The optional strings are set whatever the option bits say. Whether they belong on the
        // wire is for the encoder to decide from options and options2, and a string sent without
        // its bit makes the bytes differ from submitReqWire.
        r.job_description = const_cast<char *>("desc");
        r.app = const_cast<char *>("app");
        r.elNotifyCmd = const_cast<char *>("notify");
        r.rerunExit = const_cast<char *>("99");
        r.postExecCmd = const_cast<char *>("post");
    }
};

inline void limitsWire(BeWriter &w, int count)
{
    // The count goes first, then that many values: a count of 11 writes 11, 100 to 108, -1, 110.
    w.i32(count);
    for (int i = 0; i < count; i++)
        w.i32(i == 9 ? -1 : 100 + i);
}

// The wire of SubmitReqFixture::fill, from the layout table.
inline Bytes submitReqWire(int options, int options2, int limitCount = 11)
{
    // Written field by field without the codec, so an error in the codec cannot hide in the
    // expected bytes. The values must match those of fill and of the fixture's buffers. limitCount
    // allows a record with a different number of limits than the usual 11.
    BeWriter w;
    w.u32(static_cast<uint32_t>(options)).str("normal").str("select[mem>1]").i32(4);
    w.str("subhost").str("done(1)").str("job1").str("sleep 10").str("/spool/1.job").str("in").str("out").str("err")
        .str("").str("xeon");
    w.i32(2).str("h1").str("h2");
    limitsWire(w, limitCount);
    w.u32(1700000000).u32(0).u32(4000000000u).i32(022).i32(15).i32(0).u32(60).str("/ck").str("/home/a").str("/work");
    w.i32(2);
    w.element([](BeWriter &e) { e.str("a.txt").str("b.txt").i32(1); });
    w.element([](BeWriter &e) { e.str("c").str("").i32(2); });
    w.str("a@x").str("p").i32(7).i32(8).str("/bin/sh").str("LINUX");
    // options opens the record, but options2 comes only here, still ahead of the optional strings
    // it governs.
    w.i32(options2).str("/sp/in").str("/sp/cmd").i32(-1).str("ug").str("/g");
    // An absent optional string leaves no placeholder. With SUB2_JOB_DESC and SUB2_RERUN_EXIT
    // alone, "/g" is followed directly by "desc" and "99". The order of these tests is the order
    // on the wire.
    if (options2 & SUB2_JOB_DESC)
        w.str("desc");
    if (options2 & SUB2_APP)
        w.str("app");
    if (options2 & SUB2_EL_NOTIFY)
        w.str("notify");
    if (options2 & SUB2_RERUN_EXIT)
        w.str("99");
    // This last string depends on options, not on options2 like the four before it.
    if (options & SUB_POST_EXEC)
        w.str("post");
    return w.bytes();
}

// A submission record's wire with one asked host and one file transfer.
inline Bytes submitWire(int options, int options2)
{
    // The layout differs from that of submitReqWire: here options2 follows options at once, and
    // the values are this function's own, not those of fill.
    BeWriter w;
    w.u32(static_cast<uint32_t>(options)).u32(static_cast<uint32_t>(options2)).str("normal").str("").i32(2);
    w.str("").str("job1").str("sleep 1").str("").str("o").str("").str("").str("");
    w.i32(1).str("h1");
    limitsWire(w, 11);
    w.u32(10).u32(20).i32(9).u32(0).str("").str("/w");
    w.i32(1).element([](BeWriter &e) { e.str("s").str("x").i32(3); });
    w.str("").str("proj").i32(2).str("").i32(5).str("ug").str("/jg");
    // Only the job description and the post-exec command are optional here; other bits in options2
    // change the options2 word but add no string.
    if (options2 & SUB2_JOB_DESC)
        w.str("d");
    if (options & SUB_POST_EXEC)
        w.str("post");
    return w.bytes();
}

} // namespace vorn::test

#endif
