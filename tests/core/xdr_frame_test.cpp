// Message framing: the header's wire form, reference numbers, frames, the
// element size prefix, the small codecs and the frame readers and writers.
#include "core/xdr_frame.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/xdr_shared.h"
#include "core/support/bewriter.h"
#include "vorn/error.h"

namespace {

using vorn::codec;
using vorn::test::BeWriter;
using vorn::test::Bytes;
using vorn::test::decodeWith;
using vorn::test::encodeWith;
using vorn::test::headerOf;
using vorn::test::hex;

// Gives xdr_VNHeader the three-argument shape that codec<> takes. The header is itself the data
// here, so the third argument is unused.
bool_t headerCodec(XDR *xdrs, VNHeader *hdr, VNHeader *)
{
    return xdr_VNHeader(xdrs, hdr);
}

TEST(VNHeaderWire, EncodesTheFourWords)
{
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.refCode = 1001;
    hdr.opCode = 6;
    hdr.length = 52;
    char buf[16];
    ASSERT_TRUE(xdr_packVNHeader(buf, &hdr));
    // Two fields share a word: 1001 is 0x03E9 in the upper half with opcode 6 below it, and
    // version 10253 is 0x280D above a reserved field of 0. The length 52 has a word to itself.
    Bytes expected = BeWriter().u32(0x03E90006).u32(0x00000034).u32(0x280D0000).u32(0).bytes();
    EXPECT_EQ(hex(Bytes(buf, buf + 16)), hex(expected));
}

TEST(VNHeaderWire, SplitsSignedOpCodeAndHighRefCode)
{
    // The two halves of the first word differ in sign: 0x8001 has to stay a positive reference
    // code, while 0xFFFF has to read as opcode -1.
    Bytes wire = BeWriter().u32(0x8001FFFF).u32(7).u32(0x280D0123).u32(0xDEADBEEF).bytes();
    VNHeader hdr{};
    ASSERT_TRUE(decodeWith(codec<headerCodec>, &hdr, nullptr, wire));
    EXPECT_EQ(hdr.refCode, 0x8001);
    EXPECT_EQ(hdr.opCode, -1);
    EXPECT_EQ(hdr.length, 7u);
    EXPECT_EQ(hdr.version, 10253);
    EXPECT_EQ(hdr.reserved, 0x123);
    EXPECT_EQ(hdr.reserved0, 0xDEADBEEFu);
    // Encoding back also shows that the sign bits of opcode -1 do not spill into the reference
    // code above it.
    EXPECT_EQ(hex(encodeWith(codec<headerCodec>, &hdr, nullptr)), hex(wire));
}

TEST(VNHeaderWire, TruncatedHeaderFails)
{
    // Three of the four words, so decoding runs out of bytes at the last one.
    Bytes wire = BeWriter().u32(0x03E90006).u32(0).u32(0x280D0000).bytes();
    VNHeader hdr{};
    EXPECT_FALSE(decodeWith(codec<headerCodec>, &hdr, nullptr, wire));
}

TEST(GetRefNum, RunsFrom1001To32759ThenRestartsAt1000)
{
    // The counter belongs to the process, so this test needs to be the first to draw a number from
    // it.
    EXPECT_EQ(getRefNum_(), 1001);
    int last = 1001;
    // 31758 more calls: 1001 + 31758 = 32759, the last number before the restart.
    for (int i = 1; i < 31759; i++)
        last = getRefNum_();
    EXPECT_EQ(last, 32759);
    EXPECT_EQ(getRefNum_(), 1000);
    EXPECT_EQ(getRefNum_(), 1001);
}

struct Pair {
    int a;
    int b;
};

// Reads two ints: the element codec of the size-prefix tests.
bool_t pairCodec(XDR *xdrs, Pair *p, VNHeader *)
{
    return xdr_int(xdrs, &p->a) && xdr_int(xdrs, &p->b);
}

// Writes three ints: a newer peer's version of the same element.
bool_t tripleCodec(XDR *xdrs, int *v, VNHeader *)
{
    return xdr_int(xdrs, &v[0]) && xdr_int(xdrs, &v[1]) && xdr_int(xdrs, &v[2]);
}

// The three ints behind a size prefix, as an element of a message array travels.
bool_t tripleElement(XDR *xdrs, int *v, VNHeader *hdr)
{
    return xdr_arrayElement(xdrs, v, hdr, codec<tripleCodec>, nullptr);
}

// Reads two elements in a row, so the second comes out right only if the first leaves the stream
// exactly at its own end.
bool_t twoPairs(XDR *xdrs, Pair *p, VNHeader *hdr)
{
    return xdr_arrayElement(xdrs, &p[0], hdr, codec<pairCodec>, nullptr)
        && xdr_arrayElement(xdrs, &p[1], hdr, codec<pairCodec>, nullptr);
}

TEST(ArrayElement, PrefixIsFourPlusTheElement)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    int v[3] = {1, 2, 3};
    // The prefix counts itself: 4 + 3 * 4 = 16.
    Bytes expected = BeWriter().u32(16).i32(1).i32(2).i32(3).bytes();
    EXPECT_EQ(hex(encodeWith(codec<tripleElement>, v, &hdr)), hex(expected));
}

TEST(ArrayElement, DecoderSkipsTrailingFieldsItDoesNotKnow)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // The first element announces 16 bytes but pairCodec reads only 4 + 8 of them. The 99 left
    // over has to be skipped, or it would be taken for the size of the second element, which is
    // 12.
    Bytes wire = BeWriter().u32(16).i32(1).i32(2).i32(99).u32(12).i32(3).i32(4).bytes();
    Pair p[2] = {};
    ASSERT_TRUE(decodeWith(codec<twoPairs>, p, &hdr, wire));
    EXPECT_EQ(p[0].a, 1);
    EXPECT_EQ(p[0].b, 2);
    EXPECT_EQ(p[1].a, 3);
    EXPECT_EQ(p[1].b, 4);
}

TEST(ArrayElement, RefusesSizeWordsOutsideTheMessage)
{
    VNHeader hdr = headerOf(VN_PROTO_VERSION);
    // 0 and 3 are less than the prefix itself takes, 17 is one more than the 16 bytes present, and
    // the largest value checks that the size arithmetic does not wrap.
    for (uint32_t size : {0u, 3u, 17u, 0xFFFFFFFFu}) {
        Bytes wire = BeWriter().u32(size).i32(1).i32(2).i32(3).bytes();
        int v[3] = {};
        EXPECT_FALSE(decodeWith(codec<tripleElement>, v, &hdr, wire)) << size;
    }
}

// Builds a frame into a buffer of cap bytes; the frame's bytes, or nothing
// when building fails.
std::optional<Bytes> buildFrame(size_t cap, void *data, vnXdrCodec c, VNHeader *hdr, int options)
{
    std::vector<char> buf(cap);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), static_cast<u_int>(cap), XDR_ENCODE);
    bool ok = xdr_encodeMsg(&xdrs, data, hdr, c, options, nullptr);
    // The position is the length of the frame and has to be read before the stream is destroyed.
    size_t end = XDR_GETPOS(&xdrs);
    xdr_destroy(&xdrs);
    if (!ok)
        return std::nullopt;
    return Bytes(buf.begin(), buf.begin() + static_cast<long>(end));
}

TEST(EncodeMsg, EmptyFrameIsSixteenBytesWithLengthZero)
{
    VNHeader hdr;
    initVNHeader_(&hdr);
    // A leftover length, which encoding without options has to replace with the real body length,
    // 0 here.
    hdr.length = 99;
    std::optional<Bytes> frame = buildFrame(64, nullptr, nullptr, &hdr, 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), 16u);
    EXPECT_EQ(hdr.length, 0u);
}

TEST(EncodeMsg, FillsLengthAndForcesVersionWhenReservedIsSet)
{
    VNHeader hdr;
    initVNHeader_(&hdr);
    hdr.refCode = 1001;
    hdr.opCode = 6;
    // With reserved set, the wire has to carry 0x280D in place of this 9000.
    hdr.version = 9000;
    hdr.reserved = 7;
    int v[3] = {1, 2, 3};
    std::optional<Bytes> frame = buildFrame(64, v, codec<tripleCodec>, &hdr, 0);
    ASSERT_TRUE(frame);
    Bytes expected = BeWriter().u32(0x03E90006).u32(12).u32(0x280D0007).u32(0).i32(1).i32(2).i32(3).bytes();
    EXPECT_EQ(hex(*frame), hex(expected));
}

TEST(EncodeMsg, OptionOneKeepsTheCallersLength)
{
    VNHeader hdr;
    initVNHeader_(&hdr);
    // The body is only 12 bytes, so 4096 survives only if the option stops the length from being
    // filled in.
    hdr.length = 4096;
    int v[3] = {1, 2, 3};
    ASSERT_TRUE(buildFrame(64, v, codec<tripleCodec>, &hdr, 0x1));
    EXPECT_EQ(hdr.length, 4096u);
}

TEST(EncodeMsg, FailsWhenTheBodyDoesNotFit)
{
    VNHeader hdr;
    initVNHeader_(&hdr);
    int v[3] = {1, 2, 3};
    // After the 16 header bytes, 20 leave room for just one of the three ints.
    EXPECT_FALSE(buildFrame(20, v, codec<tripleCodec>, &hdr, 0));
}

// The result is a length word of 4 bytes plus the text padded to a multiple of four: "a" gives 4 +
// 4 and "abcde" gives 4 + 8. The terminator is not counted, so "abcd" still gives 8, and null
// counts as empty text.
TEST(GetXdrStrlen, RoundsTheTextUpToWords)
{
    EXPECT_EQ(getXdrStrlen(nullptr), 4);
    EXPECT_EQ(getXdrStrlen(""), 4);
    for (const char *t : {"a", "ab", "abc", "abcd"})
        EXPECT_EQ(getXdrStrlen(t), 8) << t;
    for (const char *t : {"abcde", "abcdefgh"})
        EXPECT_EQ(getXdrStrlen(t), 12) << t;
}

bool_t varString(XDR *xdrs, char **s, VNHeader *)
{
    return xdr_var_string(xdrs, s);
}

TEST(VarString, NullTravelsAsEmpty)
{
    char *s = nullptr;
    Bytes wire = encodeWith(codec<varString>, &s, nullptr);
    EXPECT_EQ(hex(wire), hex(BeWriter().u32(0).bytes()));
    char *back = nullptr;
    ASSERT_TRUE(decodeWith(codec<varString>, &back, nullptr, wire));
    // Null and empty look the same on the wire, so the decoder hands back an allocated empty
    // string and never the original null.
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back, "");
    // Releases the string through its own codec and resets the pointer, which guards against a
    // second release.
    xdr_vnfree(codec<varString>, &back, nullptr);
    EXPECT_EQ(back, nullptr);
}

TEST(VarString, DecodesText)
{
    char *s = nullptr;
    ASSERT_TRUE(decodeWith(codec<varString>, &s, nullptr, BeWriter().str("hello").bytes()));
    EXPECT_STREQ(s, "hello");
    // A decoded string belongs to the caller and is released with free.
    free(s);
}

TEST(VarString, RefusesALengthBeyondTheBytesLeft)
{
    // 9 is one more than the eight bytes that follow. 0xFFFFFFFF plus one for a terminator would
    // be 0 in 32 bits, and 0x7FFFFFFF is the largest signed value.
    for (uint32_t len : {0xFFFFFFFFu, 0x7FFFFFFFu, 9u}) {
        char *s = nullptr;
        Bytes wire = BeWriter().u32(len).raw({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}).bytes();
        EXPECT_FALSE(decodeWith(codec<varString>, &s, nullptr, wire)) << len;
        // After a refusal the pointer is still null, so the caller has nothing to release.
        EXPECT_EQ(s, nullptr);
    }
}

bool_t address(XDR *xdrs, unsigned *a, VNHeader *)
{
    return xdr_address(xdrs, a);
}

bool_t port(XDR *xdrs, unsigned short *p, VNHeader *)
{
    return xdr_portno(xdrs, p);
}

TEST(SmallCodecs, AddressAndPortAreCountedBytesInNetworkOrder)
{
    unsigned addr = 0;
    // Copying the bytes puts them in memory in network order on any host; an integer constant
    // would depend on the byte order of the machine.
    memcpy(&addr, "\x7f\x00\x00\x01", 4);
    EXPECT_EQ(hex(encodeWith(codec<address>, &addr, nullptr)), hex(BeWriter().u32(4).raw({127, 0, 0, 1}).bytes()));
    unsigned short p = 0;
    memcpy(&p, "\x3f\xc2", 2);
    // The count is 2, but XDR pads the bytes to a full word, hence the two zeros.
    EXPECT_EQ(hex(encodeWith(codec<port>, &p, nullptr)), hex(BeWriter().u32(2).raw({0x3f, 0xc2, 0, 0}).bytes()));
}

TEST(SmallCodecs, RefuseCountsAboveTheirStorage)
{
    unsigned addr = 0x11111111;
    // One byte more than the four an unsigned holds, padded to whole words so that only the count
    // can be the reason for refusal.
    Bytes five = BeWriter().u32(5).raw({1, 2, 3, 4, 5, 0, 0, 0}).bytes();
    EXPECT_FALSE(decodeWith(codec<address>, &addr, nullptr, five));
    unsigned short p = 0x1111;
    Bytes three = BeWriter().u32(3).raw({1, 2, 3, 0}).bytes();
    EXPECT_FALSE(decodeWith(codec<port>, &p, nullptr, three));
    // A refused port reads 0 and does not keep its earlier 0x1111.
    EXPECT_EQ(p, 0);
}

TEST(StringLen, HoldsAtMostSizeMinusOneCharacters)
{
    char buf[64];
    stringLen s{buf, sizeof(buf)};
    // 63 characters and the terminator fill the 64-byte buffer exactly.
    std::string fits(63, 'h');
    ASSERT_TRUE(decodeWith(codec<xdr_stringLen>, &s, nullptr, BeWriter().str(fits).bytes()));
    EXPECT_EQ(std::string(buf), fits);
    EXPECT_FALSE(decodeWith(codec<xdr_stringLen>, &s, nullptr, BeWriter().str(std::string(64, 'h')).bytes()));
    // The refused text must not leave the 63 characters of the earlier decode behind.
    EXPECT_STREQ(buf, "");
}

struct Strings {
    char *s[3];
};

bool_t threeStrings(XDR *xdrs, Strings *v, VNHeader *)
{
    // 8 limits the size of each entry and 3 is the number of entries.
    return xdr_array_string(xdrs, v->s, 8, 3);
}

TEST(ArrayString, EncodesEachEntryWithoutPrefix)
{
    // The casts only satisfy the char * fields; encoding reads the literals and does not write to
    // them.
    Strings v{{const_cast<char *>("a"), const_cast<char *>("bcde"), const_cast<char *>("")}};
    EXPECT_EQ(hex(encodeWith(codec<threeStrings>, &v, nullptr)),
              hex(BeWriter().str("a").str("bcde").str("").bytes()));
}

TEST(ArrayString, FailedDecodeFreesWhatItDecoded)
{
    Strings v{};
    // The first two entries are decoded before the third exceeds the limit of 8. They have to be
    // released and their pointers cleared, since the caller gets only a failure.
    Bytes wire = BeWriter().str("one").str("two").str("far-too-long").bytes();
    EXPECT_FALSE(decodeWith(codec<threeStrings>, &v, nullptr, wire));
    EXPECT_EQ(v.s[0], nullptr);
    EXPECT_EQ(v.s[1], nullptr);
    EXPECT_EQ(v.s[2], nullptr);
}

bool_t oneUnboundedString(XDR *xdrs, char **v, VNHeader *)
{
    // The limit given here is far above 4095, so it cannot be what stops the longer string in the
    // next test.
    return xdr_array_string(xdrs, v, 100000, 1);
}

TEST(ArrayString, DecodedEntriesStopAt4095Bytes)
{
    char *s[1] = {};
    vnXdrCodec c = codec<oneUnboundedString>;
    // One character over the limit; with a terminator, 4095 characters come to 4096 bytes.
    EXPECT_FALSE(decodeWith(c, s, nullptr, BeWriter().str(std::string(4096, 'x')).bytes()));
    ASSERT_TRUE(decodeWith(c, s, nullptr, BeWriter().str(std::string(4095, 'x')).bytes()));
    EXPECT_EQ(strlen(s[0]), 4095u);
    xdr_vnfree(c, s, nullptr);
    EXPECT_EQ(s[0], nullptr);
}

// A peer behind read and write functions: reads come from `in`, writes go to
// `out`; `shortBy` makes the next write short.
struct FakePeer {
    Bytes in;
    // Index of the next byte of in to be read, so a test can see how much a reader has consumed.
    size_t pos = 0;
    Bytes out;
    // Stays in force until it is set back to 0.
    int shortBy = 0;
    // While this is nonzero, reads fail with it as errno and leave in untouched.
    int readErrno = 0;
};

// Global because the read and write functions receive only a descriptor, a buffer and a length.
FakePeer peer;

class FrameIo : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer = FakePeer{};
        // lsSendMsg_ puts this number into the header as the reference code, so a value left by
        // another test would change the expected bytes.
        currentSN = 0;
    }
};

int peerRead(int, char *buf, int len)
{
    if (peer.readErrno != 0) {
        errno = peer.readErrno;
        return -1;
    }
    // Hands out what is left when less than len remains, and 0 at the end, as a closed connection
    // would.
    size_t n = std::min(static_cast<size_t>(len), peer.in.size() - peer.pos);
    memcpy(buf, peer.in.data() + peer.pos, n);
    peer.pos += n;
    return static_cast<int>(n);
}

int peerWrite(int, char *buf, int len)
{
    int n = len - peer.shortBy;
    peer.out.insert(peer.out.end(), buf, buf + n);
    return n;
}

TEST_F(FrameIo, SendsAndReceivesOneFrame)
{
    currentSN = 77;
    char buf[128];
    int v[3] = {1, 2, 3};
    ASSERT_EQ(lsSendMsg_(0, 6, 0, v, buf, sizeof(buf), codec<tripleCodec>, peerWrite, nullptr), 0);
    // The reference code comes from currentSN, and the length passed as 0 goes out as 12, the size
    // of the encoded body.
    Bytes expected = BeWriter().u32((77u << 16) | 6).u32(12).u32(0x280D0000).u32(0).i32(1).i32(2).i32(3).bytes();
    EXPECT_EQ(hex(peer.out), hex(expected));

    peer.in = peer.out;
    VNHeader hdr{};
    int back[3] = {};
    char rbuf[64];
    ASSERT_EQ(lsRecvMsg_(0, rbuf, sizeof(rbuf), &hdr, back, codec<tripleCodec>, peerRead), 0);
    EXPECT_EQ(hdr.refCode, 77);
    EXPECT_EQ(hdr.length, 12u);
    EXPECT_EQ(back[2], 3);
}

TEST_F(FrameIo, HeaderOnlyFrameAnnouncesTheCallersLength)
{
    char buf[64];
    // With neither data nor codec, the 500 goes out as given although only the 16 header bytes are
    // written.
    ASSERT_EQ(lsSendMsg_(0, 9, 500, nullptr, buf, sizeof(buf), nullptr, peerWrite, nullptr), 0);
    Bytes expected = BeWriter().u32(9).u32(500).u32(0x280D0000).u32(0).bytes();
    EXPECT_EQ(hex(peer.out), hex(expected));
}

TEST_F(FrameIo, ReaderRefusesABodyLongerThanItsBuffer)
{
    peer.in = BeWriter().u32(0x03E90001).u32(64).u32(0x280D0000).u32(0).bytes();
    // The 64 body bytes really are there, so the refusal comes from the 32-byte buffer and not
    // from a short read.
    peer.in.resize(peer.in.size() + 64);
    VNHeader hdr{};
    int back[3] = {};
    char rbuf[32];
    vnerrno = 0;
    EXPECT_EQ(lsRecvMsg_(0, rbuf, sizeof(rbuf), &hdr, back, codec<tripleCodec>, peerRead), -2);
    EXPECT_EQ(vnerrno, VNERR_MSG_SYS);
    // Only the header has been consumed; the body is still unread.
    EXPECT_EQ(peer.pos, 16u);
}

TEST_F(FrameIo, BodyShorterThanTheRecordFailsToDecode)
{
    // The buffer still holds stale bytes from an earlier message; the record
    // must not be completed from them.
    char rbuf[64];
    memset(rbuf, 0x55, sizeof(rbuf));
    // The header announces 8 bytes while tripleCodec needs 12. If decoding were limited by the
    // buffer and not by this length, a third int could be made out of the 0x55 bytes.
    peer.in = BeWriter().u32(0x03E90001).u32(8).u32(0x280D0000).u32(0).i32(1).i32(2).bytes();
    VNHeader hdr{};
    int back[3] = {};
    vnerrno = 0;
    EXPECT_EQ(lsRecvMsg_(0, rbuf, sizeof(rbuf), &hdr, back, codec<tripleCodec>, peerRead), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_XDR);
}

TEST_F(FrameIo, ShortReadsAndWouldBlock)
{
    char rbuf[64];
    VNHeader hdr{};
    // Half a header: 8 of the 16 bytes, then the end of the data.
    peer.in = BeWriter().u32(1).u32(2).bytes();
    vnerrno = 0;
    EXPECT_EQ(lsRecvMsg_(0, rbuf, sizeof(rbuf), &hdr, nullptr, nullptr, peerRead), -2);
    EXPECT_EQ(vnerrno, VNERR_MSG_SYS);

    peer.readErrno = EAGAIN;
    vnerrno = 0;
    // A read that would block gets its own result and leaves vnerrno alone, so a caller can tell
    // "try again later" from a broken connection.
    EXPECT_EQ(lsRecvMsg_(0, rbuf, sizeof(rbuf), &hdr, nullptr, nullptr, peerRead), -3);
    EXPECT_EQ(vnerrno, 0);
}

TEST_F(FrameIo, ShortWritesAndEncodingFailures)
{
    char buf[64];
    VNHeader hdr;
    initVNHeader_(&hdr);
    int v[3] = {1, 2, 3};
    // One missing byte is enough for -2, both for a whole message and for a bare header.
    peer.shortBy = 1;
    EXPECT_EQ(writeEncodeMsg_(0, buf, sizeof(buf), &hdr, v, peerWrite, codec<tripleCodec>, 0), -2);
    EXPECT_EQ(vnerrno, VNERR_MSG_SYS);
    EXPECT_EQ(writeEncodeHdr_(0, &hdr, peerWrite), -2);
    peer.shortBy = 0;
    vnerrno = 0;
    // The 28-byte frame does not fit into 20, so this fails in encoding, with -1 and a different
    // vnerrno than a failed write.
    EXPECT_EQ(writeEncodeMsg_(0, buf, 20, &hdr, v, peerWrite, codec<tripleCodec>, 0), -1);
    EXPECT_EQ(vnerrno, VNERR_BAD_XDR);
    hdr.length = 40;
    // Drops what the short writes above recorded, so that the comparison sees only the next
    // header.
    peer.out.clear();
    EXPECT_EQ(writeEncodeHdr_(0, &hdr, peerWrite), 0);
    // Unlike lsSendMsg_ without a body, writeEncodeHdr_ sends length 0 and not the 40 set in the
    // header.
    EXPECT_EQ(hex(peer.out), hex(BeWriter().u32(0).u32(0).u32(0x280D0000).u32(0).bytes()));
}

} // namespace

TEST(CountFits, LargeCountsAndSizesDoNotWrap)
{
    char buf[64] = {};
    XDR xdrs;
    xdrmem_create(&xdrs, buf, sizeof(buf), XDR_DECODE);
    // The stream has 64 bytes: 16 * 4 fills it exactly and 17 * 4 = 68 is too much. A count of 0
    // fits whatever the item size, and a negative count is refused.
    EXPECT_TRUE(vorn::countFits(&xdrs, 16, 4));
    EXPECT_FALSE(vorn::countFits(&xdrs, 17, 4));
    EXPECT_TRUE(vorn::countFits(&xdrs, 0, 1ull << 40));
    EXPECT_FALSE(vorn::countFits(&xdrs, -1, 4));
    // 2^32 items of 2^32 bytes multiply to 0 in 64 bits.
    EXPECT_FALSE(vorn::countFits(&xdrs, 1ll << 32, 1ull << 32));
    // 3 * 2^63 wraps to 2^63 in 64 bits, which read as a signed number is negative and would pass
    // for small.
    EXPECT_FALSE(vorn::countFits(&xdrs, 3, 1ull << 63));
    xdr_destroy(&xdrs);
}
