// The execution daemon's records against bytes written by hand, decoders fed
// hostile counts and cut messages, the portable terminal encoding through a
// real pseudo-terminal, and the portable limits and open flags.
#include "rex_xdr.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/params.h"
#include "core/support/bewriter.h"
#include "core/support/programdir.h"
#include "core/support/tempdir.h"

namespace {

using vorn::test::BeWriter;
using vorn::test::Bytes;
using vorn::test::decodeWith;
using vorn::test::encodeWith;
using vorn::test::hex;

// Shared by all encode and decode calls here, so every record travels under the same protocol
// version.
VNHeader hdr = vorn::test::headerOf(VN_PROTO_VERSION);

// The codec is a template argument and T follows from the record, so a call names only the
// function. A record of the wrong type fails to compile.
template <auto F, typename T>
Bytes encode(T &rec)
{
    return encodeWith(vorn::codec<F>, &rec, &hdr);
}

// False means the bytes were refused. What the record holds afterwards differs between codecs, and
// the tests check it where it matters.
template <auto F, typename T>
bool decode(T &rec, const Bytes &b)
{
    return decodeWith(vorn::codec<F>, &rec, &hdr, b);
}

// Each integer takes one big-endian word in the order of the fields. The values within a record
// differ, so two swapped fields would show.
TEST(RexRecords, SmallRecordsMatchHandWrittenBytes)
{
    exeRKill kill{7, 1, 15};
    EXPECT_EQ(hex(encode<xdr_exeRKill>(kill)), hex(BeWriter().u32(7).u32(1).u32(15).bytes()));
    exeRusage ru{-5, 2, 1};
    EXPECT_EQ(hex(encode<xdr_exeGetRusage>(ru)), hex(BeWriter().i32(-5).u32(2).u32(1).bytes()));
    exeControl ctl{3, 4};
    EXPECT_EQ(hex(encode<xdr_exeControl>(ctl)), hex(BeWriter().u32(3).u32(4).bytes()));
    exePid pid{9, 10};
    EXPECT_EQ(hex(encode<xdr_exeGetpid>(pid)), hex(BeWriter().u32(9).u32(10).bytes()));
    exeSignal sig{11, 12};
    EXPECT_EQ(hex(encode<xdr_exeSignal>(sig)), hex(BeWriter().u32(11).u32(12).bytes()));
    ttConnect tt{1, 2, 3};
    EXPECT_EQ(hex(encode<xdr_ttConnect>(tt)), hex(BeWriter().u32(1).u32(2).u32(3).bytes()));
    rrdwrReq rw{4, 4096};
    EXPECT_EQ(hex(encode<xdr_rrdwrReq>(rw)), hex(BeWriter().u32(4).u32(4096).bytes()));
    int display = 10;
    EXPECT_EQ(hex(encode<xdr_resSshDisplay>(display)), hex(BeWriter().u32(10).bytes()));

    exeChdir cd;
    strcpy(cd.dir, "/tmp/work");
    EXPECT_EQ(hex(encode<xdr_exeChdir>(cd)), hex(BeWriter().str("/tmp/work").bytes()));
    resSshX x{};
    strcpy(x.execHost, "hostA");
    x.exePid = 77;
    x.exePort = 6010;
    EXPECT_EQ(hex(encode<xdrTtSshXinfo>(x)), hex(BeWriter().str("hostA").u32(77).u32(6010).bytes()));
}

TEST(RexRecords, SmallRecordsDecodeFromHandWrittenBytes)
{
    exeRKill kill{};
    ASSERT_TRUE(decode<xdr_exeRKill>(kill, BeWriter().u32(7).u32(1).u32(15).bytes()));
    EXPECT_EQ(kill.rid, 7);
    EXPECT_EQ(kill.whatid, 1);
    EXPECT_EQ(kill.signal, 15);
    // Two words where three are needed: a short message is an error and is not filled up with
    // zeros.
    EXPECT_FALSE(decode<xdr_exeRKill>(kill, BeWriter().u32(7).u32(1).bytes()));

    exeChdir cd;
    // Filled with a non-zero byte so that leftovers show. "/a" and its terminator take indexes 0
    // to 2, so the zero at index 3 proves that the decoder clears beyond the string.
    memset(cd.dir, 'x', sizeof cd.dir);
    ASSERT_TRUE(decode<xdr_exeChdir>(cd, BeWriter().str("/a").bytes()));
    EXPECT_STREQ(cd.dir, "/a");
    EXPECT_EQ(cd.dir[3], '\0');
    // 4097 characters do not fit the field.
    EXPECT_FALSE(decode<xdr_exeChdir>(cd, BeWriter().str(std::string(VN_EXE_PATHLEN + 1, 'd')).bytes()));
}

TEST(RexRecords, ConnectCarriesPasswordBlockAsLowerCaseHex)
{
    exeConnect conn{};
    // The bytes run from 0xA0 to 0xBF, all with the top bit set, so an encoder that let a negative
    // char spread its sign into the digits would fail.
    for (int i = 0; i < VN_EXE_PASSWDLEN; i++)
        conn.passwd[i] = static_cast<char>(0xA0 + i);
    strcpy(conn.umap, "mapped");
    std::string digits;
    for (int i = 0; i < VN_EXE_PASSWDLEN; i++) {
        static const char h[] = "0123456789abcdef";
        // High digit first: 0xA0 gives "a0" and the last byte, 0xBF, gives "bf".
        digits += h[(0xA0 + i) >> 4];
        digits += h[(0xA0 + i) & 0xF];
    }
    // The leading zero is the length of the site-program block, empty here.
    const Bytes want = BeWriter().u32(0).str(digits).str("mapped").bytes();
    EXPECT_EQ(hex(encode<xdr_exeConnect>(conn)), hex(want));

    exeConnect back{};
    ASSERT_TRUE(decode<xdr_exeConnect>(back, want));
    EXPECT_EQ(0, memcmp(back.passwd, conn.passwd, VN_EXE_PASSWDLEN));
    EXPECT_STREQ(back.umap, "mapped");

    // A site-program block ahead of a cut password is released with it.
    exeConnect cut{};
    // A block of four bytes, then a password that announces 64 characters and brings none.
    EXPECT_FALSE(decode<xdr_exeConnect>(cut, BeWriter().u32(4).raw({1, 2, 3, 4}).u32(64).bytes()));
    EXPECT_EQ(cut.eexec.data, nullptr);

    // Decoding stops at the first pair that is not hexadecimal.
    std::string broken = "0a0b" + std::string("zz") + std::string(58, '1');
    ASSERT_TRUE(decode<xdr_exeConnect>(back, BeWriter().u32(0).str(broken).str("").bytes()));
    EXPECT_EQ(back.passwd[0], 0x0a);
    EXPECT_EQ(back.passwd[1], 0x0b);
    // This record still held the password of the earlier decode, so the zeros here and at the end
    // show that the rest is cleared, and that the ones after the bad pair are not used.
    EXPECT_EQ(back.passwd[2], 0);
    EXPECT_EQ(back.passwd[31], 0);
}

// Appends the four words to w itself as one element with its size in front. The returned copy is
// not used by the callers.
BeWriter limitElement(BeWriter &w, unsigned a, unsigned b, unsigned c, unsigned d)
{
    return w.element([&](BeWriter &e) { e.u32(a).u32(b).u32(c).u32(d); });
}

// The bill points at the caller's argv without copying it, so the vector must outlive the bill and
// end with a null pointer.
exeBill sampleBill(char **argv)
{
    exeBill bill{};
    // The port is held in network order, so its bytes travel as 12 34 on any machine.
    bill.retport = htons(0x1234);
    bill.rpid = 5;
    bill.filemask = 022;
    bill.priority = 0;
    bill.options = 8;
    strcpy(bill.cwd, "/home/u");
    bill.argv = argv;
    // The low word of each current limit is its own index, which shows a limit that lands in the
    // wrong slot. The maximum is the pair that stands for unlimited.
    for (int i = 0; i < VN_EXE_NLIMITS; i++)
        bill.vnLimits[i] = {static_cast<unsigned>(i), 0, 0xFFFFFFFF, 0x7FFFFFFF};
    bill.rppid = 99;
    return bill;
}

// Ends with the argument count, so the caller must append that many strings, then the limits and
// the parent's pid. A count that does not match what follows makes the malformed messages further
// down.
BeWriter billHead(unsigned argc)
{
    BeWriter w;
    w.u32(2).raw({0x12, 0x34, 0, 0}).u32(5).u32(022).u32(0).u32(8).str("/home/u").u32(argc);
    return w;
}

TEST(RexRecords, CommandBillMatchesHandWrittenBytes)
{
    char a0[] = "sleep";
    char a1[] = "10";
    char *argv[] = {a0, a1, nullptr};
    exeBill bill = sampleBill(argv);
    BeWriter w = billHead(2);
    w.str("sleep").str("10").u32(VN_EXE_NLIMITS);
    for (unsigned i = 0; i < VN_EXE_NLIMITS; i++)
        limitElement(w, i, 0, 0xFFFFFFFF, 0x7FFFFFFF);
    // The pid comes after the limits, although sampleBill sets it next to unrelated fields.
    w.u32(99);
    EXPECT_EQ(hex(encode<xdr_exeBill>(bill)), hex(w.bytes()));

    exeBill back{};
    ASSERT_TRUE(decode<xdr_exeBill>(back, w.bytes()));
    EXPECT_EQ(back.retport, htons(0x1234));
    EXPECT_STREQ(back.cwd, "/home/u");
    ASSERT_NE(back.argv, nullptr);
    EXPECT_STREQ(back.argv[0], "sleep");
    EXPECT_STREQ(back.argv[1], "10");
    // The closing null pointer is not on the wire; the decoder adds it behind the counted strings.
    EXPECT_EQ(back.argv[2], nullptr);
    EXPECT_EQ(back.vnLimits[10].rlim_curl, 10u);
    EXPECT_EQ(back.rppid, 99);
    // Releases the strings and the vector that decoding allocated and resets the pointer, so no
    // dangling argv stays behind.
    xdr_vnfree(vorn::codec<xdr_exeBill>, &back, &hdr);
    EXPECT_EQ(back.argv, nullptr);
}

TEST(RexRecords, EmptyArgumentVectorTravelsAsCountZero)
{
    char *argv[] = {nullptr};
    exeBill bill = sampleBill(argv);
    const Bytes bytes = encode<xdr_exeBill>(bill);
    const Bytes head = billHead(0).u32(VN_EXE_NLIMITS).bytes();
    ASSERT_GE(bytes.size(), head.size());
    // Compares only the part up to the limit count; the limits themselves are covered by the test
    // above.
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(head.size()))), hex(head));
    exeBill back{};
    ASSERT_TRUE(decode<xdr_exeBill>(back, bytes));
    // A count of zero still yields a vector with only its closing null, so code that walks argv
    // needs no special case.
    ASSERT_NE(back.argv, nullptr);
    EXPECT_EQ(back.argv[0], nullptr);
    xdr_vnfree(vorn::codec<xdr_exeBill>, &back, &hdr);
}

TEST(RexRecords, ExtraLimitsAreSteppedOverAndRppidStaysItsOwnWord)
{
    BeWriter w = billHead(0);
    // Thirteen limits are more than the record has room for. The surplus must be read past without
    // being stored.
    w.u32(13);
    for (unsigned i = 0; i < 13; i++)
        limitElement(w, 100 + i, 0, 0, 0);
    w.u32(4242);
    exeBill back{};
    ASSERT_TRUE(decode<xdr_exeBill>(back, w.bytes()));
    EXPECT_EQ(back.vnLimits[0].rlim_curl, 100u);
    // Slot 10 holds the eleventh element, 100 + 10.
    EXPECT_EQ(back.vnLimits[10].rlim_curl, 110u);
    // Had the surplus elements not been consumed, this would hold words from one of them instead
    // of 4242.
    EXPECT_EQ(back.rppid, 4242);
    xdr_vnfree(vorn::codec<xdr_exeBill>, &back, &hdr);
}

// Counts from the wire that must be refused before anything is allocated,
// and messages cut after the arguments, which must free them (the sanitizer
// build reports a leak otherwise).
TEST(RexRecords, CommandBillRefusesHostileCountsAndCutMessages)
{
    struct Case {
        const char *name;
        Bytes bytes;
    };
    // Both arguments are complete and the full number of limits is announced, but only one
    // follows, so the failure comes when argv already exists.
    BeWriter cut = billHead(2);
    cut.str("a").str("b").u32(VN_EXE_NLIMITS);
    limitElement(cut, 1, 2, 3, 4);
    // One argument and no limits; the message ends where the last word should be.
    BeWriter noRppid = billHead(1);
    noRppid.str("a").u32(0);
    const Case cases[] = {
        {"negative argc", billHead(static_cast<unsigned>(-1)).u32(0).u32(0).bytes()},
        {"argc INT_MAX", billHead(INT_MAX).u32(0).bytes()},
        {"argc past the bytes", billHead(1000).str("x").bytes()},
        {"negative limit count", billHead(0).i32(-3).u32(0).bytes()},
        {"limits cut", cut.bytes()},
        {"rppid missing", noRppid.bytes()},
    };
    for (const Case &c : cases) {
        exeBill back{};
        EXPECT_FALSE(decode<xdr_exeBill>(back, c.bytes)) << c.name;
        // Null in every case, whether the count was refused at once or the strings were released
        // after a later failure. A caller has nothing to free.
        EXPECT_EQ(back.argv, nullptr) << c.name;
    }
}

TEST(RexRecords, SetenvRewritesOnlyTheDisplayEntryAndRefusesBadCounts)
{
    char e0[] = "PATH=/bin";
    char e1[] = "DISPLAY=remotebox:3.0";
    char *env[] = {e0, e1, nullptr};
    // The request carries no count of its own; the encoder finds the 2 by walking to the null
    // pointer.
    exeSetenv req{env};
    // A display of another host is not this host's: chDisplay_ leaves it.
    EXPECT_EQ(hex(encode<xdr_exeSetenv>(req)),
              hex(BeWriter().u32(2).str("PATH=/bin").str("DISPLAY=remotebox:3.0").bytes()));

    exeSetenv back{};
    ASSERT_TRUE(decode<xdr_exeSetenv>(back, BeWriter().u32(1).str("A=1").bytes()));
    EXPECT_STREQ(back.env[0], "A=1");
    // As with the argument vector, the closing null pointer is added by the decoder.
    EXPECT_EQ(back.env[1], nullptr);
    xdr_vnfree(vorn::codec<xdr_exeSetenv>, &back, &hdr);

    // A negative count, one far beyond the message, and a count of three with only two strings
    // behind it.
    for (const Bytes &bad : {BeWriter().i32(-1).bytes(), BeWriter().u32(INT_MAX).bytes(),
                             BeWriter().u32(3).str("A=1").str("B=2").bytes()}) {
        exeSetenv r{};
        EXPECT_FALSE(decode<xdr_exeSetenv>(r, bad)) << hex(bad);
        EXPECT_EQ(r.env, nullptr);
    }
}

// The own host is "dispbox" at 127.0.1.5: its own display goes out with
// that address, and only the display entry is touched.
TEST(RexRecords, SetenvSendsTheOwnDisplayWithTheHostAddress)
{
    vorn::test::TempDir conf;
    // The own host's address is looked up in this file, so it has to be written before initParams
    // is called.
    vorn::test::writeFile(conf.file("hosts"), "127.0.1.5 dispbox\n");
    // Converts to the plain function pointer of the hook because it captures nothing.
    vorn::ownHostName = [](char *buf, std::size_t size) {
        std::snprintf(buf, size, "%s", "dispbox");
        return 0;
    };
    vorn::test::initParams(conf.path(), conf.path());
    char e0[] = "DISPLAY=:0.0";
    // Contains the text "DISPLAY=", but not at its start, so a search inside the entry would
    // wrongly change it.
    char e1[] = "TERM=DISPLAY=:0.0";
    char *env[] = {e0, e1, nullptr};
    exeSetenv req{env};
    EXPECT_EQ(hex(encode<xdr_exeSetenv>(req)),
              hex(BeWriter().u32(2).str("DISPLAY=127.0.1.5:0.0").str("TERM=DISPLAY=:0.0").bytes()));
    // The longer text with the address exists only on the wire. The caller's array has room for
    // just the original string and must stay as it was.
    EXPECT_STREQ(e0, "DISPLAY=:0.0");
}

TEST(RexRecords, StatusAndFileListsEndEarlyWhenThereIsNothingMore)
{
    ttStatus st{};
    // With this value the message is the ack word alone; status and usage are left out.
    st.ack = EXEE_OK;
    EXPECT_EQ(hex(encode<xdr_ttStatus>(st)), hex(BeWriter().u32(0).bytes()));

    st.ack = EXEE_SIGCHLD;
    st.ss = 0x0f00;
    st.ru.ru_utime.tv_sec = 12;
    st.ru.ru_maxrss = 2048;
    const Bytes bytes = encode<xdr_ttStatus>(st);
    // ack, ss, the size prefix, 19 doubles.
    ASSERT_EQ(bytes.size(), 4u + 4 + 4 + 19 * 8);
    // The prefix counts itself: 4 + 19 * 8 is 156, and with ack and ss before it the message has
    // 164 bytes.
    EXPECT_EQ(hex(Bytes(bytes.begin(), bytes.begin() + 12)), hex(BeWriter().u32(1).u32(0x0f00).u32(4 + 19 * 8).bytes()));
    ttStatus back{};
    ASSERT_TRUE(decode<xdr_ttStatus>(back, bytes));
    EXPECT_EQ(back.ss, 0x0f00);
    EXPECT_EQ(back.ru.ru_utime.tv_sec, 12);
    EXPECT_EQ(back.ru.ru_maxrss, 2048);

    // With no files there is no directory string either, only the count.
    rfiles none{};
    EXPECT_EQ(hex(encode<xdr_rffiles>(none)), hex(BeWriter().u32(0).bytes()));
    char f0[] = "a.out";
    char f1[] = "core";
    char *names[] = {f0, f1};
    char dir[] = "/spool";
    // Points at local arrays, so this record must not be given to free_rfiles; only the decoded
    // one owns its memory.
    rfiles two{2, names, dir};
    const Bytes twoBytes = BeWriter().u32(2).str("a.out").str("core").str("/spool").bytes();
    EXPECT_EQ(hex(encode<xdr_rffiles>(two)), hex(twoBytes));
    rfiles got{};
    ASSERT_TRUE(decode<xdr_rffiles>(got, twoBytes));
    EXPECT_STREQ(got.fileNames[1], "core");
    EXPECT_STREQ(got.dir, "/spool");
    free_rfiles(&got);
    // Count and pointer are both reset, so the record reads as an empty list.
    EXPECT_EQ(got.nfiles, 0);
    EXPECT_EQ(got.fileNames, nullptr);

    rfiles negative{};
    // Unlike the command bill and the environment, a negative count here is taken as an empty list
    // and decoding succeeds.
    EXPECT_TRUE(decode<xdr_rffiles>(negative, BeWriter().i32(-4).bytes()));
    EXPECT_EQ(negative.fileNames, nullptr);
    // Two names are announced and one is there. The name already read is released before the
    // failure is reported, which leaves the pointer null.
    rfiles cut{};
    EXPECT_FALSE(decode<xdr_rffiles>(cut, BeWriter().u32(2).str("a.out").bytes()));
    EXPECT_EQ(cut.fileNames, nullptr);
    EXPECT_FALSE(decode<xdr_rffiles>(cut, BeWriter().u32(INT_MAX).bytes()));
}

TEST(RexRecords, RemoteFileRequestsCarryPortableFlagsAndOrigins)
{
    char fn[] = "/tmp/out";
    ropenReq open{fn, O_WRONLY | O_CREAT | O_TRUNC, 0644};
    // The flags travel in their portable values, not the host's: 0x1 for write-only, 0x20 for
    // create and 0x40 for truncate make 0x61.
    EXPECT_EQ(hex(encode<xdr_ropenReq>(open)), hex(BeWriter().str("/tmp/out").u32(0x61).u32(0644).bytes()));
    ropenReq back{};
    // 0x80C is 0x800, 0x8 and 0x4, the three bits that together mean non-blocking; the 0x2 adds
    // read-write.
    ASSERT_TRUE(decode<xdr_ropenReq>(back, BeWriter().str("/x").u32(0x80C | 0x2).u32(0600).bytes()));
    EXPECT_STREQ(back.fn, "/x");
    EXPECT_EQ(back.flags, O_NONBLOCK | O_RDWR);
    xdr_vnfree(vorn::codec<xdr_ropenReq>, &back, &hdr);
    EXPECT_EQ(back.fn, nullptr);
    ropenReq cut{};
    // The mode word is missing. The name was already decoded by then and has to be released with
    // the failure.
    EXPECT_FALSE(decode<xdr_ropenReq>(cut, BeWriter().str("/x").u32(1).bytes()));
    EXPECT_EQ(cut.fn, nullptr);

    // The offset is split into two words, high half first: 0x100000002 goes out as 1 and 2. The
    // origin SEEK_END becomes 4.
    rlseekReq seek{3, SEEK_END, 0x100000002LL};
    EXPECT_EQ(hex(encode<xdr_rlseekReq>(seek)), hex(BeWriter().u32(3).u32(4).u32(1).u32(2).bytes()));
    rlseekReq sback{};
    // A high word of -1 and a low word of -2 join to the 64-bit value -2, so the low half must be
    // widened without its sign and the high half with it.
    ASSERT_TRUE(decode<xdr_rlseekReq>(sback, BeWriter().u32(3).u32(2).i32(-1).i32(-2).bytes()));
    EXPECT_EQ(sback.whence, SEEK_CUR);
    EXPECT_EQ(sback.offset, -2);

    char dn[] = "/d";
    rmkdirReq mk{dn, 0755};
    EXPECT_EQ(hex(encode<xdr_rmkdirReq>(mk)), hex(BeWriter().str("/d").u32(0755).bytes()));
}

TEST(RexRecords, OpenFlagAndOriginTables)
{
    struct Case {
        int host;
        int wire;
    };
    // The last row shows that flags combine bit by bit: 0x2, 0x10 and 0x80 give 0x92.
    const Case cases[] = {
        {O_RDONLY, 0},         {O_WRONLY, 0x1},   {O_RDWR, 0x2},      {O_NONBLOCK, 0x4 | 0x8 | 0x800},
        {O_APPEND, 0x10},      {O_CREAT, 0x20},   {O_TRUNC, 0x40},    {O_EXCL, 0x80},
        {O_NOCTTY, 0x100},     {O_RDWR | O_APPEND | O_EXCL, 0x92},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vorn::openFlagsEncode(c.host), c.wire) << c.host;
        EXPECT_EQ(vorn::openFlagsDecode(c.wire), c.host) << c.wire;
    }
    // Encoding sets three bits for non-blocking, but one of them is enough when decoding.
    EXPECT_EQ(vorn::openFlagsDecode(0x4), O_NONBLOCK);
    EXPECT_EQ(vorn::seekOriginEncode(SEEK_SET), 0);
    EXPECT_EQ(vorn::seekOriginEncode(SEEK_CUR), 2);
    EXPECT_EQ(vorn::seekOriginEncode(SEEK_END), 4);
    // Encoding never yields a 1, since the origins go out as 0, 2 and 4, but decoding accepts it
    // as the start of the file.
    EXPECT_EQ(vorn::seekOriginDecode(0x1), SEEK_SET);
    EXPECT_EQ(vorn::seekOriginDecode(0x4), SEEK_END);
}

TEST(RexRecords, RawBodyMovesThePositionBehindTheHeader)
{
    char buf[64] = {};
    XDR xdrs;
    xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
    int size = 20;
    EXPECT_TRUE(xdr_noxdr(&xdrs, &size, &hdr));
    // The position ends at the 20 bytes passed in plus 16. The call moves it but is given no body
    // to copy.
    EXPECT_EQ(XDR_GETPOS(&xdrs), 36u);
    xdr_destroy(&xdrs);
}

// The words of a terminal set-up: the flag words by table position, the
// speed index, 18 control characters (VEOL at positions 5 and 13), the
// window.
TEST(RexTerminal, SettingsMatchHandWrittenWords)
{
    // Starts from zeros, so a bit or character in the result that is not set below comes from the
    // encoder.
    exeStty tty{};
    tty.termattr.c_iflag = ICRNL | IXON;
    tty.termattr.c_oflag = OPOST | ONLCR;
    tty.termattr.c_cflag = CREAD | CS8;
    tty.termattr.c_lflag = ISIG | ICANON | ECHO;
    cfsetospeed(&tty.termattr, B9600);
    tty.termattr.c_cc[VINTR] = 3;
    tty.termattr.c_cc[VEOL] = 'x';
    tty.ws = {24, 80, 0, 0};
    BeWriter w;
    // CS8 holds the bits of CS6 and CS7 and the whole CSIZE mask, so all
    // four rows go out.
    w.u32(0x500).u32(0x5).u32(0x76).u32(0xB).u32(13);
    for (int pos = 0; pos < VN_EXE_NCC; pos++)
        w.u32(pos == 0 ? 3 : (pos == 5 || pos == 13) ? 'x' : 0);
    w.u32(24).u32(80).u32(0).u32(0);
    EXPECT_EQ(hex(encode<xdr_exeStty>(tty)), hex(w.bytes()));

    exeStty back{};
    ASSERT_TRUE(decode<xdr_exeStty>(back, w.bytes()));
    EXPECT_EQ(back.termattr.c_iflag, tty.termattr.c_iflag);
    EXPECT_EQ(back.termattr.c_oflag, tty.termattr.c_oflag);
    // The speed bits are part of c_cflag but travel as an index of their own, so they are masked
    // out here and checked through cfgetospeed below.
    EXPECT_EQ(back.termattr.c_cflag & ~static_cast<tcflag_t>(CBAUD), tty.termattr.c_cflag & ~static_cast<tcflag_t>(CBAUD));
    EXPECT_EQ(cfgetospeed(&back.termattr), static_cast<speed_t>(B9600));
    EXPECT_EQ(back.termattr.c_cc[VINTR], 3);
    EXPECT_EQ(back.ws.ws_col, 80);
}

TEST(RexTerminal, SpeedsOutsideTheTable)
{
    termios fast{};
    cfsetospeed(&fast, B115200);
    // The window is left at zero; only the speed word matters here.
    exeStty tty{fast, {}};
    const Bytes bytes = encode<xdr_exeStty>(tty);
    ASSERT_GE(bytes.size(), 20u);
    // Bytes 16 to 19 are the fifth word, the speed index behind the four flag words. A speed
    // without a table entry is sent as 0.
    EXPECT_EQ(hex(Bytes(bytes.begin() + 16, bytes.begin() + 20)), hex(BeWriter().u32(0).bytes()));

    // An index the table does not have leaves the output speed alone.
    BeWriter w;
    // Index 16 is not in the table; the speed preset below is what has to survive.
    w.u32(0).u32(0).u32(0).u32(0).u32(16);
    for (int i = 0; i < VN_EXE_NCC; i++)
        w.u32(0);
    w.u32(1).u32(2).u32(3).u32(4);
    exeStty back{};
    cfsetospeed(&back.termattr, B2400);
    ASSERT_TRUE(decode<xdr_exeStty>(back, w.bytes()));
    EXPECT_EQ(cfgetospeed(&back.termattr), static_cast<speed_t>(B2400));
}

// A terminal's own settings, read from a pseudo-terminal, survive encoding
// and decoding and can be set on the terminal again unchanged.
TEST(RexTerminal, PseudoTerminalSettingsComeBackWhole)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    t.c_iflag = IGNPAR | ICRNL | IXON | IXOFF;
    t.c_oflag = OPOST | ONLCR | TAB3;
    // The size bits are a field and not separate flags, so they are cleared first: CS7 added to a
    // remaining CS8 would still read as CS8.
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARODD)) | CS7 | PARENB | CREAD | HUPCL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    t.c_cc[VINTR] = 3;
    t.c_cc[VERASE] = 127;
    t.c_cc[VMIN] = 1;
    cfsetospeed(&t, B19200);
    cfsetispeed(&t, B19200);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    termios before{};
    // Read back instead of using t, because the comparison has to start from what the terminal
    // really holds.
    ASSERT_EQ(tcgetattr(slave, &before), 0);

    exeStty tty{before, {30, 100, 0, 0}};
    const Bytes bytes = encode<xdr_exeStty>(tty);
    exeStty back{};
    back.termattr = before;  // line discipline and input speed come from here
    ASSERT_TRUE(decode<xdr_exeStty>(back, bytes));
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &back.termattr), 0);
    termios after{};
    // tcsetattr reports success when it could make any of the changes, so the settings are read
    // again and compared one by one.
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    for (int cc : {VINTR, VQUIT, VERASE, VKILL, VEOF, VEOL, VEOL2, VSTART, VSTOP, VMIN, VTIME, VSUSP, VREPRINT,
                   VDISCARD, VWERASE, VLNEXT})
        EXPECT_EQ(after.c_cc[cc], before.c_cc[cc]) << cc;
    EXPECT_EQ(back.ws.ws_row, 30);
    close(master);
    close(slave);
}

TEST(RexLimits, HalvesAndTheUnlimitedPair)
{
    struct Case {
        rlim_t value;
        unsigned low;
        unsigned high;
    };
    // Unlimited has a pair of its own and is not a plain split, which would give a high half of
    // 0xFFFFFFFF. 0x123456789 does split, into 0x23456789 and 1. The last row has a full low half
    // with a high half of 0 and must stay a number, not turn into unlimited.
    const Case cases[] = {
        {RLIM_INFINITY, 0xFFFFFFFF, 0x7FFFFFFF},
        {0, 0, 0},
        {0x123456789ULL, 0x23456789, 0x1},
        {0xFFFFFFFFULL, 0xFFFFFFFF, 0},
    };
    for (const Case &c : cases) {
        rlimit r{c.value, c.value};
        vnLimit lim{};
        rlimitEncode_(&lim, &r, 0);
        EXPECT_EQ(lim.rlim_curl, c.low);
        EXPECT_EQ(lim.rlim_curh, c.high);
        EXPECT_EQ(lim.rlim_maxl, c.low);
        EXPECT_EQ(lim.rlim_maxh, c.high);
        rlimit back{};
        rlimitDecode_(&lim, &back, 0);
        EXPECT_EQ(back.rlim_cur, c.value);
        EXPECT_EQ(back.rlim_max, c.value);
    }
    // Open files never decode above what this process may open.
    rlimit r{RLIM_INFINITY, RLIM_INFINITY};
    vnLimit lim{};
    // The last argument is the slot of the limit; 6 is the one for open files, where decoding
    // applies the cap.
    rlimitEncode_(&lim, &r, 6);
    rlimit back{};
    rlimitDecode_(&lim, &back, 6);
    // Sent as unlimited, it comes back as the number of files this process may open, in both the
    // current and the maximum value.
    EXPECT_EQ(back.rlim_cur, static_cast<rlim_t>(sysconf(_SC_OPEN_MAX)));
    EXPECT_EQ(back.rlim_max, static_cast<rlim_t>(sysconf(_SC_OPEN_MAX)));
}

TEST(RexLimits, CommandRequestLimitsComeFromTheProcess)
{
    // Works only where the hard core limit is already unlimited or the process is privileged,
    // since others may lower a hard limit but not raise it. The change stays in force for the rest
    // of the process.
    rlimit core{0, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
    vnLimit limits[VN_EXE_NLIMITS];
    // A pattern that is neither zero nor unlimited, so a slot that getLimits leaves unset fails
    // the checks below.
    memset(limits, 0x55, sizeof limits);
    ASSERT_EQ(getLimits(limits), 0);
    // Slot 4 is the core size: a current value of 0 with an unlimited maximum shows that the two
    // are kept apart.
    EXPECT_EQ(limits[4].rlim_curl, 0u);
    EXPECT_EQ(limits[4].rlim_maxh, 0x7FFFFFFFu);
    rlimit nofile{};
    getrlimit(RLIMIT_NOFILE, &nofile);
    // The cast keeps the low 32 bits, the half that this word carries.
    EXPECT_EQ(limits[6].rlim_curl, static_cast<unsigned>(nofile.rlim_cur));
    // From slot 7 to the end, the limits must read as unlimited.
    for (int i = 7; i < VN_EXE_NLIMITS; i++) {
        EXPECT_EQ(limits[i].rlim_curl, 0xFFFFFFFFu) << i;
        EXPECT_EQ(limits[i].rlim_maxh, 0x7FFFFFFFu) << i;
    }
}

}  // namespace
