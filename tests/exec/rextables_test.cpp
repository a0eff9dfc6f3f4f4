// The generic queue, the connection table with its socket index and reply
// flags, the task table and the request records.
#include "rextables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec/support/rexenv.h"
#include "lsqueue.h"
#include "vorn/error.h"
#include "vorn/hostcache.h"

namespace {

// Drives the tables through their plain functions and checks what a caller can observe: order,
// return codes, error numbers and who owns what afterwards. The queue cases store addresses of
// local ints, so an expectation can tell two equal values apart. The fixture cases work on state
// that the library keeps between calls, so within a case each step builds on the ones before it.
// Socket numbers there are plain integers that the cases never open.
int intCompare(void *value, void *data, void *)
{
    return *static_cast<int *>(value) - *static_cast<int *>(data);
}

// Receives queue entries, not the data inside them, because sorting compares entry with entry. It
// therefore cannot serve a search by int pointer, which intCompare can.
int entryCompare(void *a, void *b, void *)
{
    return *static_cast<int *>(static_cast<lsQueueEntry *>(a)->data)
        - *static_cast<int *>(static_cast<lsQueueEntry *>(b)->data);
}

// Not reset between cases, so the exact counts in FrontEndAndIndexes need that case to run before
// others that destroy entries with this callback.
int destroyed = 0;
// Frees nothing, since the queued data are ints on the test's stack.
void countDestroy(void *)
{
    destroyed++;
}

// Stops at the first null, which the getter returns one past the last entry; a null stored as data
// would end the walk too.
std::vector<int> contents(lsQueue *q)
{
    std::vector<int> out;
    for (int i = 0; void *d = lsQueueDataGet_(i, q); i++)
        out.push_back(*static_cast<int *>(d));
    return out;
}

TEST(LsQueue, FrontEndAndIndexes)
{
    lsQueue *q = nullptr;
    ASSERT_EQ(lsQueueInit_(&q, intCompare, countDestroy), 0);
    int v[] = {1, 2, 3, 4};
    EXPECT_EQ(lsQueueDataGet_(0, q), nullptr);
    lsQueueDataAppend_(&v[1], q);
    lsQueueDataAppend_(&v[2], q);
    lsQueueDataAddFront_(&v[0], q);
    EXPECT_EQ(contents(q), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(lsQueueDataGet_(3, q), nullptr);
    EXPECT_EQ(lsQueueDataGet_(-1, q), nullptr);
    EXPECT_EQ(lsQueueDataGet_(0, nullptr), nullptr);

    int want = 3;
    lsQueueEntry *e = lsQueueSearch_(nullptr, &want, q);
    ASSERT_NE(e, nullptr);
    // Compared by address: the search must return the entry holding the stored element, not the
    // key.
    EXPECT_EQ(e->data, &v[2]);
    // Removing only unlinks the entry. It stays allocated and keeps its data, which is why it can
    // be put back at the front below.
    lsQueueEntryRemove_(e);
    EXPECT_EQ(e->forw, nullptr);
    EXPECT_EQ(contents(q), (std::vector<int>{1, 2}));
    lsQueueEntryAddFront_(e, q);
    EXPECT_EQ(contents(q), (std::vector<int>{3, 1, 2}));

    void *data = nullptr;
    // Hands the data back without running the destroy callback: the count is still 1 after the
    // next entry is destroyed.
    EXPECT_EQ(lsQueueDequeueData_(q, &data), 1);
    EXPECT_EQ(data, &v[2]);
    // The dequeued entry now belongs to the caller, who has to destroy it.
    lsQueueEntry *front = lsQueueDequeue_(q);
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(front->data, &v[0]);
    lsQueueEntryDestroy_(front, q);
    EXPECT_EQ(destroyed, 1);
    lsQueueDestroy_(q);
    // From 3, 1, 2 the 3 was handed out and the 1 destroyed singly, so destroying the queue adds
    // one call, for the 2.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(lsQueueDequeue_(nullptr), nullptr);
}

TEST(LsQueue, SearchWithoutComparisonFindsNothing)
{
    lsQueue *q = nullptr;
    ASSERT_EQ(lsQueueInit_(&q, nullptr, countDestroy), 0);
    int v = 5;
    lsQueueDataAppend_(&v, q);
    // Even the very pointer that was queued is not found, because nothing can decide on a match.
    EXPECT_EQ(lsQueueSearch_(nullptr, &v, q), nullptr);
    // Empties the queue but leaves it usable; the queue itself still has to be destroyed.
    lsQueueEntryDestroyAll_(q);
    EXPECT_EQ(lsQueueDataGet_(0, q), nullptr);
    lsQueueDestroy_(q);
}

// Compares values, not addresses, so the 2 at v[3] counts as a member of a queue holding the 2 at
// v[1].
int memberOfHead(lsQueueEntry *entry, lsQueue *queue)
{
    for (int i = 0; void *d = lsQueueDataGet_(i, queue); i++) {
        if (*static_cast<int *>(d) == *static_cast<int *>(entry->data))
            return 1;
    }
    return 0;
}

TEST(LsQueue, SetAddMovesNonMembersAndEmptiesTheSecondQueue)
{
    lsQueue *a = nullptr;
    lsQueue *b = nullptr;
    lsQueueInit_(&a, nullptr, countDestroy);
    lsQueueInit_(&b, nullptr, countDestroy);
    int v[] = {1, 2, 3, 2, 4};
    lsQueueDataAppend_(&v[0], a);
    lsQueueDataAppend_(&v[1], a);
    // Members are dropped without being freed: keep them to free here.
    std::vector<lsQueueEntry *> members;
    for (int i = 2; i < 5; i++)
        lsQueueDataAppend_(&v[i], b);
    // The start entry is a sentinel without data: its forw is the 3 and the next one the 2. The
    // pointer must be taken now, as b no longer reaches the entry after the call.
    members.push_back(b->start->forw->forw);  // the second 2
    lsQueueSetAdd_(a, b, memberOfHead);
    // The 3 and the 4 move over in their order in b, while the 2 is left out.
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(lsQueueDataGet_(0, b), nullptr);
    EXPECT_EQ(members[0]->forw, nullptr);
    free(members[0]);

    // All members: a stays as it was.
    lsQueueDataAppend_(&v[0], b);
    lsQueueEntry *only = b->start->forw;
    lsQueueSetAdd_(a, b, memberOfHead);
    EXPECT_EQ(contents(a), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(lsQueueDataGet_(0, b), nullptr);
    free(only);
    lsQueueDestroy_(a);
    lsQueueDestroy_(b);
}

TEST(LsQueue, SortOrdersByTheEntryComparisonAndKeepsTies)
{
    lsQueue *q = nullptr;
    lsQueueInit_(&q, entryCompare, countDestroy);
    int v[] = {5, 1, 4, 1, 3};
    for (int &x : v)
        lsQueueDataAppend_(&x, q);
    lsQueueSort_(q, nullptr);
    EXPECT_EQ(contents(q), (std::vector<int>{1, 1, 3, 4, 5}));
    // Both 1s compare equal, so only their addresses show that v[1] still precedes v[3].
    EXPECT_EQ(lsQueueDataGet_(0, q), &v[1]);
    EXPECT_EQ(lsQueueDataGet_(1, q), &v[3]);
    lsQueueDestroy_(q);
}

// Tables that resolve host names need the configuration's host file.
class RexTables : public ::testing::Test {
protected:
    // Runs before each case; setting up the connection table drops connections that an earlier
    // case left behind.
    void SetUp() override { vorn::test::initRexParams(conf, progs); initconntbl_(); inithostsock_(); }
    vorn::test::TempDir conf;
    vorn::test::ProgramDir progs;
};

TEST_F(RexTables, ConnectionsByOfficialNameAndSocket)
{
    ASSERT_EQ(connected_("hostA", 40, -1, 7), 0);
    EXPECT_TRUE(vnIsConnected("hostA"));
    EXPECT_TRUE(vnIsConnected("hostA.some.domain"));
    EXPECT_FALSE(vnIsConnected("hostB"));
    EXPECT_FALSE(vnIsConnected("nosuchhost"));
    int socks[2] = {0, 0};
    ASSERT_EQ(_isconnected_("hostA", socks), 1);
    EXPECT_EQ(socks[0], 40);
    EXPECT_EQ(socks[1], -1);
    EXPECT_EQ(_getcurseqno_("hostA"), 7);
    _setcurseqno_("hostA", 9);
    EXPECT_EQ(_getcurseqno_("hostA"), 9);
    // A host without a connection has no sequence number and yields -1.
    EXPECT_EQ(_getcurseqno_("hostB"), -1);

    char name[VN_HOSTNAME_SIZE];
    ASSERT_EQ(gethostbysock_(40, name), 0);
    EXPECT_STREQ(name, "hostA");
    EXPECT_EQ(gethostbysock_(41, name), -1);
    // A failed lookup still fills the buffer, with a placeholder name instead of leaving old
    // contents.
    EXPECT_STREQ(name, "VN_HOST_NULL");
    EXPECT_EQ(gethostbysock_(40, nullptr), -1);

    connected_("hostB", 42, 43, -1);
    connectEnt *list = nullptr;
    ASSERT_EQ(_findmyconnections_(&list), 2);
    char **names = vnFindConnections();
    std::vector<std::string> got;
    for (; *names != nullptr; names++)
        got.emplace_back(*names);
    // Sorted so that the check does not depend on the table's order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"hostA", "hostB"}));

    // Not a plain getter: it returns the socket and takes the connection out of the table, so a
    // second call gives -1.
    EXPECT_EQ(getConnectionNum_("hostA"), 40);
    EXPECT_FALSE(vnIsConnected("hostA"));
    EXPECT_EQ(getConnectionNum_("hostA"), -1);
    // The socket's index entry went together with the connection, leaving nothing to delete.
    EXPECT_EQ(delhostbysock_(40), -1);

    // Setting up again forgets every connection.
    initconntbl_();
    EXPECT_FALSE(vnIsConnected("hostB"));
    EXPECT_EQ(_findmyconnections_(&list), 0);
}

// A host entered with a second socket keeps an older index entry; once the
// host's entry is gone that entry must still name the host, not freed memory
// (the sanitizer build checks).
TEST_F(RexTables, IndexEntriesOutliveTheirConnection)
{
    connected_("hostA", 50, -1, -1);
    connected_("hostA", 51, -1, -1);
    // Yields the newer socket and drops the host's entry, while the index entry for 50 remains.
    EXPECT_EQ(getConnectionNum_("hostA"), 51);
    char name[VN_HOSTNAME_SIZE];
    ASSERT_EQ(gethostbysock_(50, name), 0);
    EXPECT_STREQ(name, "hostA");
}

TEST_F(RexTables, LostConnectionMarksItsTasksAndClearsTheReplyFlag)
{
    connected_("hostA", 60, -1, -1);
    connOkSet_(60);
    ASSERT_EQ(tid_register(3, 60, 0, "hostA", 1), 0);
    ASSERT_EQ(tid_register(26, 61, 0, "hostB", 1), 0);
    _lostconnection_("hostA");
    EXPECT_FALSE(vnIsConnected("hostA"));
    EXPECT_EQ(connOkTest_(60), 0);
    // Cleared first so that the value checked next can only come from the lookup that follows.
    vnerrno = 0;
    EXPECT_EQ(tid_find(3), nullptr);
    EXPECT_EQ(vnerrno, VNERR_LOSTCON);
    // The record itself survives the loss; only the ordinary lookup refuses it, with an error
    // different from that of an unknown id.
    ASSERT_NE(tidFindIgnoreConn_(3), nullptr);
    EXPECT_NE(tid_find(26), nullptr);
    vnerrno = 0;
    EXPECT_EQ(tid_find(49), nullptr);
    EXPECT_EQ(vnerrno, VNERR_RES_INVCHILD);
}

TEST_F(RexTables, ReplyFlagsBeyondTheBitmapReadClear)
{
    connOkClearAll_();
    // Covers both sides of a word boundary (31 and 32) and the last bit of the bitmap.
    for (int fd : {0, 31, 32, CONN_OK_WORDS * 32 - 1}) {
        connOkSet_(fd);
        EXPECT_EQ(connOkTest_(fd), 1) << fd;
        connOkClear_(fd);
        EXPECT_EQ(connOkTest_(fd), 0) << fd;
    }
    for (int fd : {-1, CONN_OK_WORDS * 32, 100000}) {
        // Setting a flag outside the range is ignored, on the negative side as well as from the
        // first bit past the end.
        connOkSet_(fd);
        EXPECT_EQ(connOkTest_(fd), 0) << fd;
    }
}

TEST_F(RexTables, TaskReferenceCountsAndSharedSockets)
{
    ASSERT_EQ(tid_register(1, 70, 0, "hostA", 0), 0);
    ASSERT_EQ(tid_register(2, 70, 0, "hostA", 1), 0);
    // Registered with a count of 0, task 1 goes at the first removal; task 2, with 1, survives one
    // removal and goes at the second. A third finds nothing and returns -1.
    EXPECT_EQ(tid_remove(1), 0);
    EXPECT_EQ(tidFindIgnoreConn_(1), nullptr);
    EXPECT_EQ(tid_remove(2), 0);
    EXPECT_NE(tidFindIgnoreConn_(2), nullptr);
    EXPECT_EQ(tid_remove(2), 0);
    EXPECT_EQ(tidFindIgnoreConn_(2), nullptr);
    EXPECT_EQ(tid_remove(2), -1);

    for (int id = 100; id < 130; id++)
        ASSERT_EQ(tid_register(id, 80, 0, "hostB", 1), 0);
    // On another socket, so it must not be among the 30 ids reported for socket 80.
    tid_register(500, 81, 0, "hostB", 1);
    int n = 0;
    int *ids = nullptr;
    ASSERT_EQ(tidSameConnection_(80, &n, &ids), 0);
    ASSERT_EQ(n, 30);
    std::vector<int> got(ids, ids + n);
    // The id array is allocated for the caller, who releases it with free.
    free(ids);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.front(), 100);
    EXPECT_EQ(got.back(), 129);

    // The newest record of an id is found first.
    tid_register(100, 90, 0, "hostA", 1);
    EXPECT_EQ(tidFindIgnoreConn_(100)->sock, 90);
    // Matches by socket: records on 80 get -1 in its place.
    tid_lostconnection(80);
    EXPECT_EQ(tidFindIgnoreConn_(101)->sock, -1);
}

TEST(RexRequests, RecordsCompareBySequenceNumber)
{
    LS_REQUEST_T *r = lsReqHandCreate_(4, 200, 9, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->completed, 0);
    int seq = 200;
    EXPECT_EQ(lsReqCmp_(&seq, r, nullptr), 0);
    seq = 300;
    // The sign is the reverse of intCompare's: a key of 300 above the record's 200 gives -1, and
    // 100 below it gives 1.
    EXPECT_EQ(lsReqCmp_(&seq, r, nullptr), -1);
    seq = 100;
    EXPECT_EQ(lsReqCmp_(&seq, r, nullptr), 1);
    EXPECT_EQ(lsReqTest_(r), 0);
    r->completed = 1;
    EXPECT_EQ(lsReqTest_(r), 1);
    EXPECT_EQ(lsReqTest_(nullptr), 0);
    lsReqFree_(r);
    // Freeing a null request is allowed and does nothing.
    lsReqFree_(nullptr);
}

}  // namespace
