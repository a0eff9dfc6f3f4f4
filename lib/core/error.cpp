// The base library's error number and the texts that render it.
#include "vorn/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {

// Keeps the library's last error as a number and renders it as text. vnerrno indexes vnErrMsg;
// vnSysMsg returns that row as it stands, or joins it with the system's text for errno when
// isSystemCallRow says the row stands for a failed system call. vnPerror prints the result on
// stderr. Since errno is read only when the message is made, vnSysMsg must be called before
// anything else changes errno.
int vnerrno = 0;

// The position of a row is its error number, so a row inserted or removed in the middle would
// shift the meaning of every later number. New texts go at the end, together with a larger
// VNERR_NERR.
const char *const vnErrMsg[] = {
    "Error 0", /* 0 */
    "RPC operation error", /* 1 */
    "Failed in sending or receiving a message", /* 2 */
    "Invalid arguments", /* 3 */
    "Cannot locate master VNLS now. Try later", /* 4 */
    "VNLS is down. Try later", /* 5 */
    "VNLS protocol error", /* 6 */
    "A socket operation has failed", /* 7 */
    "Failed in an accept system call", /* 8 */
    "Invalid task configuration file format", /* 9 */
    "Not enough hosts currently eligible", /* 10 */
    "No host is eligible", /* 11 */
    "Communication time out", /* 12 */
    "VNTT has not been started", /* 13 */
    "Operation permission denied by VNLS", /* 14 */
    "Operation ignored by VNLS", /* 15 */
    "Host name not recognizable by VNLS", /* 16 */
    "Host already locked", /* 17 */
    "Host was not locked", /* 18 */
    "Unknown host model", /* 19 */
    "A signal related system call failed", /* 20 */
    "Invalid resource requirement syntax", /* 21 */
    "No remote child", /* 22 */
    "Memory allocation failed", /* 23 */
    "Unable to open file vn.conf", /* 24 */
    "Invalid configuration environment", /* 25 */
    "VNLS is not a registered service", /* 26 */
    "VNEXE is not a registered service", /* 27 */
    "VNEXE is serving too many connections", /* 28 */
    "Invalid user ID", /* 29 */
    "Root user rejected", /* 30 */
    "User permission denied", /* 31 */
    "Invalid operation code", /* 32 */
    "Protocol error with VNEXE", /* 33 */
    "VNEXE callback fails; see VNEXE error log for more details", /* 34 */
    "VNEXE malloc fails", /* 35 */
    "Fatal error in VNEXE; check VNEXE error log for more details", /* 36 */
    "VNEXE cannot alloc pty", /* 37 */
    "VNEXE cannot allocate socketpair for task", /* 38 */
    "VNEXE fork fails", /* 39 */
    "Running out of privileged socks", /* 40 */
    "getwd failed", /* 41 */
    "Connection is lost", /* 42 */
    "No such remote child", /* 43 */
    "Permission denied", /* 44 */
    "Ptymode inconsistency on vnRtask", /* 45 */
    "Invalid host name", /* 46 */
    "VNTT protocol error", /* 47 */
    "A wait system call failed", /* 48 */
    "Invalid parameters for setstdin", /* 49 */
    "Insufficient list length for returned rpids", /* 50 */
    "Invalid cluster name", /* 51 */
    "Incompatible versions of tty params", /* 52 */
    "Failed in a execv() system call", /* 53 */
    "No such directory", /* 54 */
    "Directory may not be accessible", /* 55 */
    "Invalid service Id", /* 56 */
    "Request from a non QEL host", /* 57 */
    "Unknown resource name", /* 58 */
    "Unknown resource value", /* 59 */
    "Task already exists", /* 60 */
    "Task does not exist", /* 61 */
    "Task table is full", /* 62 */
    "A resource limit system call failed", /* 63 */
    "Invalid index name list", /* 64 */
    "VNLS malloc failed", /* 65 */
    "VNTT not initialized", /* 66 */
    "Invalid syntax in vn.conf", /* 67 */
    "File operation failed", /* 68 */
    "A connect sys call failed", /* 69 */
    "A select system call failed", /* 70 */
    "End of file", /* 71 */
    "Invalid accounting record format", /* 72 */
    "Invalid time specification", /* 73 */
    "Unable to fork child", /* 74 */
    "Failed to setup pipe", /* 75 */
    "Unable to access esub/eexec file", /* 76 */
    "Authentication failed", /* 77 */
    "Cannot open file", /* 78 */
    "Out of communication channels", /* 79 */
    "Invalid communication channel", /* 80 */
    "Internal library error", /* 81 */
    "Protocol error with server", /* 82 */
    "A system call failed", /* 83 */
    "Failed to get rusage", /* 84 */
    "No shared resources", /* 85 */
    "Invalid resource name", /* 86 */
    "Failed to contact VNEXE parent", /* 87 */
    "i18n setlocale failed", /* 88 */
    "i18n catopen failed", /* 89 */
    "i18n malloc failed", /* 90 */
    "Cannot allocate memory", /* 91 */
    "Close a NULL-FILE pointer", /* 92 */
    "Slave VNLS configuration is not ready yet", /* 93 */
    "Master VNLS is down; try later", /* 94 */
    "The host name is invalid", /* 95 */
    "The hostname is not allowedper configuration", /* 96 */
    "The host is rejected by /etc/rhost.conf", /* 97 */
    "The host exists already", /* 98 */
};

// Stops the build when a row is missing or extra, which keeps the range test in vnSysMsg true to
// the table. It compares counts only: two swapped rows would still pass.
static_assert(sizeof vnErrMsg / sizeof vnErrMsg[0] == VNERR_NERR, "one text per error number");
const int vnNerr = VNERR_NERR;

}  // extern "C"

namespace {

// Rows whose text names a failed system call; the system's text is appended.
bool isSystemCallRow(int n)
{
    // A new error that leaves its cause in errno has to be listed here, or vnSysMsg returns its
    // bare text without the system's reason.
    switch (n) {
    case VNERR_MSG_SYS: case VNERR_SOCK_SYS: case VNERR_ACCEPT_SYS: case VNERR_SIG_SYS:
    case VNERR_WAIT_SYS: case VNERR_EXECV_SYS: case VNERR_LIMIT_SYS: case VNERR_FILE_SYS:
    case VNERR_CONN_SYS: case VNERR_SELECT_SYS: case VNERR_PIPE: case VNERR_SITE_PROGRAM:
    case VNERR_MISC_SYS:
        return true;
    default:
        return false;
    }
}

// One buffer serves every composed message: the next composed one overwrites it, and text beyond
// 255 characters is cut.
char composed[256];

}  // namespace

extern "C" const char *vnSysMsg(void)
{
    // Taken first because snprintf and strerror may change errno. It is put back before returning,
    // so the caller can still test it and a second call gives the same text.
    const int savedErrno = errno;
    // Guards the table access below: the rows run from 0 to 98, so -1 gives "Error -1" and 99
    // gives "Error 99".
    if (vnerrno < 0 || vnerrno >= vnNerr) {
        std::snprintf(composed, sizeof composed, "Error %d", vnerrno);
        errno = savedErrno;
        return composed;
    }
    // These rows are returned straight from the table, so unlike composed texts they stay valid
    // across later calls.
    if (!isSystemCallRow(vnerrno))
        return vnErrMsg[vnerrno];
    // With VNERR_EXECV_SYS and ENOENT the result is "Failed in a execv() system call: No such file
    // or directory". An errno of 0 takes the other branch, since strerror would speak of success
    // beside a failure.
    if (savedErrno > 0)
        std::snprintf(composed, sizeof composed, "%s: %s", vnErrMsg[vnerrno], std::strerror(savedErrno));
    else
        std::snprintf(composed, sizeof composed, "%s: unknown system error %d", vnErrMsg[vnerrno], savedErrno);
    errno = savedErrno;
    return composed;
}

extern "C" void vnPerror(const char *usrMsg)
{
    // Built before any output, because fprintf may itself change errno.
    const char *text = vnSysMsg();
    if (usrMsg != nullptr)
        std::fprintf(stderr, "%s: %s\n", usrMsg, text);
    else
        std::fprintf(stderr, "%s\n", text);
}
