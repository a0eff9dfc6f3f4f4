/* Records that every daemon protocol shares: the message header, the
 * authentication record ahead of an authenticated body, counted byte blocks,
 * 64-bit integers, portable resource limits and the daemon debug request. */
#ifndef VORN_WIRE_H
#define VORN_WIRE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol releases. A header's version word names the release its sender
 * speaks; the codecs code some fields only for peers above a release, so that
 * older peers keep working. Each release has this one name wherever it is
 * compared. */
#define VN_RELEASE_19 19
#define VN_RELEASE_33 33 /* a request of this release carries no user name */
#define VN_RELEASE_50 50
#define VN_RELEASE_60 60
#define VN_RELEASE_920 920
#define VN_RELEASE_9210 9210
#define VN_RELEASE_9211 9211
#define VN_RELEASE_9212 9212
#define VN_RELEASE_9220 9220
#define VN_RELEASE_9221 9221
#define VN_RELEASE_9229 9229
#define VN_RELEASE_9230 9230
#define VN_RELEASE_10240 10240
#define VN_RELEASE_10241 10241
#define VN_RELEASE_10250 10250
#define VN_RELEASE_10253 10253

/* Protocol release this library speaks and sends in every header. */
#define VN_PROTO_VERSION VN_RELEASE_10253

/* A limit or count that is not set, or unlimited. */
#define INFINIT_INT 2147483647

/* Size of a header on the wire: four 32-bit words. */
#define VN_HEADER_LEN 16

/* Header of every message: a reply echoes refCode and puts its reply code in
 * opCode; length counts the body bytes after the 16 header bytes. */
struct VNHeader {
    unsigned short refCode;
    short opCode;
    unsigned int length;
    unsigned short version;
    unsigned short reserved;
    unsigned int reserved0;
};

/* Signed 64-bit integer of job ids and large counters. */
typedef int64_t VN_LONG_INT;

/* A counted block of bytes; data is owned and null when len is 0. */
struct lenData {
    int len;
    char *data;
};

/* Enumerations that travel on the wire hold whatever 32-bit value the peer
 * sent; C++ gets the int base that C gives them anyway. */
#ifdef __cplusplus
#define VN_WIRE_ENUM(name) enum name : int
#else
#define VN_WIRE_ENUM(name) enum name
#endif

/* Kinds of credential an authenticated request carries. */
VN_WIRE_ENUM(vnAuthKind) {
    CLIENT_SETUID = 0,
    CLIENT_IDENT = 1,
    CLIENT_DCE = 2,
    CLIENT_AUTH = 3
};

#define VN_AUTH_TOKEN_MAX 4096

/* Credential of an external authentication program. */
struct vnAuthToken {
    int len;
    char data[VN_AUTH_TOKEN_MAX];
};

union authBody {
    int filler;
    struct lenData authToken;
    struct vnAuthToken vnauth;
};

/* Authentication record ahead of the body of an authenticated request. */
struct vnAuth {
    int uid;
    int gid;
    char vnUserName[1024];
    enum vnAuthKind kind;
    union authBody k;
    int options;
};

/* Portable resource limit: low and high halves of the soft and hard limit. */
struct vnLimit {
    unsigned int rlim_curl;
    unsigned int rlim_curh;
    unsigned int rlim_maxl;
    unsigned int rlim_maxh;
};

/* Request that changes a daemon's debug settings. hostName points to storage
 * owned by the library after a decode. */
struct debugReq {
    int opCode;
    int level;
    int logClass;
    int options;
    char *hostName;
    char logFileName[4096];
};

#ifdef __cplusplus
}
#endif

#endif
