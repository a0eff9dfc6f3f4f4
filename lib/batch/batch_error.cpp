// The batch client's error number and the texts that render it.
#include "vorn/batch_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vorn/error.h"

extern "C" {

// Turns the batch error number in vnserrno into text for people to read. vnSSysMsg does the
// choosing: it returns a row of the table, or composes a longer text in a shared buffer when the
// number is out of range or when the detail lies in errno or in vnSysMsg. The printing functions
// and the one that returns a heap copy get their text from it and differ only in where they put
// it. Since vnserrno and errno are read at the time of the call, ask for the text before another
// call changes either of them.
int vnserrno = 0;

// Scripts and readers match these texts, so the odd ones (rows 5, 90, 132)
// stay as they have always been written.
const char *const vnSErrMsg[] = {
    "No error", /* 0 */
    "Cannot find the matching job", /* 1 */
    "Job has not started yet", /* 2 */
    "Job has already started", /* 3 */
    "Job has already finished", /* 4 */
    "Error 5", /* 5 */
    "Dependency condition syntax error", /* 6 */
    "Queue does not accept exclusive jobs", /* 7 */
    "Job submission by root user is disabled", /* 8 */
    "Job is already being migrated", /* 9 */
    "Job is not checkpointable", /* 10 */
    "There has been no output so far", /* 11 */
    "No job Id can be used now", /* 12 */
    "Queue only accepts interactive jobs", /* 13 */
    "Queue does not accept interactive jobs", /* 14 */
    "No user is defined in the system", /* 15 */
    "User is unknown", /* 16 */
    "User permission denied", /* 17 */
    "No such queue", /* 18 */
    "Queue name must be specified", /* 19 */
    "Queue has been closed", /* 20 */
    "Not activated because queue windows are closed", /* 21 */
    "User cannot use the queue", /* 22 */
    "Invalid host name, host group name or cluster name", /* 23 */
    "Too many processors are requested", /* 24 */
    "Reserved for future use", /* 25 */
    "Reserved for future use", /* 26 */
    "No user or host group are defined in the system", /* 27 */
    "No such user group or host group", /* 28 */
    "Host or host group is not used by the queue", /* 29 */
    "Queue does not have enough per-user job slots", /* 30 */
    "No execution host is found", /* 31 */
    "Checkpoint log is not found or is corrupted", /* 32 */
    "Queue does not have enough per-processor job slots", /* 33 */
    "Requests from non QEL host are rejected", /* 34 */
    "Invalid argument", /* 35 */
    "Invalid time specification", /* 36 */
    "Job start time is later than termination time", /* 37 */
    "Invalid CPU limit specification", /* 38 */
    "Cannot exceed queue's hard limit(s)", /* 39 */
    "Job is empty", /* 40 */
    "Signal not supported", /* 41 */
    "Invalid job name", /* 42 */
    "The destination queue has reached its job limit", /* 43 */
    "Unknown event", /* 44 */
    "Invalid event format", /* 45 */
    "End of file", /* 46 */
    "VNSCHED internal error", /* 47 */
    "VNJM internal error", /* 48 */
    "QEL library internal error", /* 49 */
    "Failed in an QEL library call", /* 50 */
    "Failed in a system call", /* 51 */
    "Failed to allocate memory", /* 52 */
    "QEL service not registered", /* 53 */
    "VN_SHAREDIR not defined", /* 54 */
    "Checkpoint system call failed", /* 55 */
    "Failed to fork", /* 56 */
    "Protocol error", /* 57 */
    "RPC encode or decode error", /* 58 */
    "Fail to bind to port number", /* 59 */
    "Contacting QEL daemon: Communication timeout", /* 60 */
    "Timeout on connect call to server", /* 61 */
    "Connection refused by server", /* 62 */
    "Server connection already exists", /* 63 */
    "Server is not connected", /* 64 */
    "Unable to contact execution host", /* 65 */
    "Operation is in progress", /* 66 */
    "User or one of user's groups does not have enough job slots", /* 67 */
    "Job parameters cannot be changed now; non-repetitive job is running", /* 68 */
    "Modified parameters have not been used", /* 69 */
    "Job cannot be run more than once", /* 70 */
    "Unknown cluster name or cluster master", /* 71 */
    "Modified parameters are being used", /* 72 */
    "Queue does not have enough per-host job slots", /* 73 */
    "VNSCHED could not find the message that VNJM mentions about", /* 74 */
    "Invalid resource spec syntax", /* 75 */
    "Cannot find enough eligible hosts", /* 76 */
    "Configuration fatal error", /* 77 */
    "Configuration warning", /* 78 */
    "No resource defined", /* 79 */
    "Invalid resource name", /* 80 */
    "Interactive job cannot be rerunnable", /* 81 */
    "Input file is not allowed with pseudo-terminal", /* 82 */
    "Cannot find job's submission host and host type", /* 83 */
    "Job is locked", /* 84 */
    "User is not in the specified user group", /* 85 */
    "Cannot exceed queue's resource reservation", /* 86 */
    "Invalid host specification", /* 87 */
    "Invalid user group name", /* 88 */
    "Request is aborted by esub", /* 89 */
    "Invalid or invalid action specification", /* 90 */
    "Has dependent jobs", /* 91 */
    "Job group does not exist", /* 92 */
    "Invalid or empty job group name", /* 93 */
    "Cannot operate on job array", /* 94 */
    "Operation not supported for a stopped job", /* 95 */
    "Operation not supported for a forwarded job", /* 96 */
    "Job array index error", /* 97 */
    "Job array index too large", /* 98 */
    "Job array does not exist", /* 99 */
    "Job already exists", /* 100 */
    "Cannot operate on a job element", /* 101 */
    "Invalid job Id", /* 102 */
    "Change job name is not allowed for job array", /* 103 */
    "Child process has died", /* 104 */
    "Invoker is not in specified project group", /* 105 */
    "No host group is defined in the system", /* 106 */
    "No user group is defined in the system", /* 107 */
    "Invalid job Id index file format", /* 108 */
    "Source file for spooling does not exist", /* 109 */
    "Max number of failed spool hosts has been reached", /* 110 */
    "Spool copy failed for this host", /* 111 */
    "Fork for spooling failed", /* 112 */
    "Status of spool child is not available", /* 113 */
    "Spool child has exited with failure", /* 114 */
    "Failed to find a host for spooling", /* 115 */
    "Cannot get $JOB_SPOOL_DIR for this host", /* 116 */
    "Cannot delete spool file for this host", /* 117 */
    "Invalid user priority", /* 118 */
    "Job priority control is undefined", /* 119 */
    "Job has already been requeued", /* 120 */
    "Multiple first execution hosts are specified", /* 121 */
    "Host group is specified as first execution host", /* 122 */
    "Host partition is specified as first execution host", /* 123 */
    "\"Others\" is specified as first execution host", /* 124 */
    "Too few processors are requested", /* 125 */
    "Only the following parameters can be used to modify a running job: -c, -M, -W, -o, -e, -r, -Jd", /* 126 */
    "VN_JOB_CPULIMIT must be set in the system to modify the CPU limit of a running job", /* 127 */
    "VN_JOB_MEMLIMIT must be set in the system to modify the memory limit of a running job", /* 128 */
    "Cannot change error file name because no error file is specified for the job", /* 129 */
    "The host is locked by master VNLS", /* 130 */
    "Dependent arrays do not have the same size", /* 131 */
    "Job group already exits", /* 132 */
    "Job has no dependencies", /* 133 */
    "The job group is not empty", /* 134 */
    "Invalid job group limit", /* 135 */
    "Requested number of slot cannot be equal or increased for a running job", /* 136 */
    "Number of requested job slots not allowed in this queue", /* 137 */
    "Invalid minimum and maximum slot requested", /* 138 */
    "Cannot view output of an unfinished interactive job that has no output files specified", /* 139 */
    "Job output has been redirected to /dev/null", /* 140 */
    "The group already exists", /* 141 */
    "Job has no resize notification defined", /* 142 */
    "The job or part of the job has not started yet", /* 143 */
    "Single slot job cannot be reduced", /* 144 */
    "Invalid slot spec for job reduce", /* 145 */
    "No power policy is configured", /* 146 */
    "Power action not allowed by configuration", /* 147 */
    "Power cycling too often", /* 148 */
    "Single host job with slot resource reservation can't define minimum and maximum slot requirements", /* 149 */
    "Group has pending or running jobs", /* 150 */
    "Operation not supported for remote host", /* 151 */
    "User has active jobs. Cannot be removed from the group", /* 152 */
    "User password not in the scheduler database", /* 153 */
    "Error saving password to the scheduler database", /* 154 */
    "Group exists in queue configuration", /* 155 */
    "Host group does not exist", /* 156 */
    "No configuration file found, or configuration parameter invalid", /* 157 */
    "Group exists in limit configuration", /* 158 */
    "Queue exists in the system", /* 159 */
    "Queue has active jobs", /* 160 */
    "Queue exists in limit configuration", /* 161 */
    "Cannot delete default queue", /* 162 */
    "User has active jobs", /* 163 */
    "Feature not supported", /* 164 */
    "User has too many pending jobs", /* 165 */
    "Group members are from the system and cannot be changed", /* 166 */
    "Dedicated queue hostlist error, either missing or overlapping with other queues", /* 167 */
    "Host has active jobs", /* 168 */
    "Unknown batch system error number 169", /* 169 */
    "Cannot exceed \"default\" user limit", /* 170 */
    "Resource requirement conflicts with the value configured in the queue", /* 171 */
    "Tolbarin is busy serving kjobs", /* 172 */
    "Limit name does not exist or invalid", /* 173 */
    "Limit not configured, so value not modified", /* 174 */
    "Limit with time windows cannot be modified by command", /* 175 */
    "Removing limit is not supported", /* 176 */
    "Invalid rerun exit values", /* 177 */
    nullptr,
};
// The rows run from 0 to 177 and the null end makes 179 entries, so SE_NERR has to be 178. A row
// added without its number, or a number without its row, stops the build here. Only the count is
// checked: two rows swapped would still compile and give wrong texts.
static_assert(sizeof vnSErrMsg / sizeof vnSErrMsg[0] == SE_NERR + 1, "one text per batch error number and the end");

}  // extern "C"

namespace {

// Holds the texts that vnSSysMsg has to put together. The next composed text overwrites it, so a
// caller that wants to keep one copies it first.
char composed[512];

}  // namespace

// The result is either a row of the constant table or the shared buffer, so the caller must not
// free it. errno comes back as it was on entry, which lets a caller ask twice and get the same
// text for row 51.
extern "C" const char *vnSSysMsg(void)
{
    // Row 51 shows errno, so take it before any call can change it.
    const int savedErrno = errno;
    // One copy of the number serves the range check, the choice of branch and the index, so these
    // agree even if vnSysMsg or another call were to change vnserrno meanwhile.
    const int n = vnserrno;
    // Numbers 0 to 177 have a row. 178 would pick the null that ends the table, so it is composed
    // as "Unknown batch system error number 178" instead, and negative numbers are treated the
    // same way.
    if (n < 0 || n >= SE_NERR) {
        std::snprintf(composed, sizeof composed, "Unknown batch system error number %d", n);
    } else if (n == SE_SYS_CALL) {
        // Only a positive errno has a system text worth showing: ENOENT gives "Failed in a system
        // call: No such file or directory". With errno 0 strerror would describe a success, so the
        // text becomes "Failed in a system call: unknown error 0".
        if (savedErrno > 0)
            std::snprintf(composed, sizeof composed, "%s: %s", vnSErrMsg[n], std::strerror(savedErrno));
        else
            std::snprintf(composed, sizeof composed, "%s: unknown error %d", vnSErrMsg[n], savedErrno);
    } else if (n == SE_LIB_CALL) {
        // Row 50 says only that the base library failed; the reason is that library's own message,
        // appended after the colon.
        std::snprintf(composed, sizeof composed, "%s: %s", vnSErrMsg[n], vnSysMsg());
    } else {
        // A plain row is returned without touching the buffer, so a text composed earlier survives
        // this call. errno needs no restoring on this path because nothing was called since it was
        // saved.
        return vnSErrMsg[n];
    }
    // The formatting calls above may have changed errno. Putting the saved value back keeps it
    // usable for the caller's own checks and for a second rendering.
    errno = savedErrno;
    // A text longer than 511 characters has been cut by snprintf, which still ends it with a zero.
    return composed;
}

// Writes "usrMsg: text" to stderr, or the text alone when usrMsg is null. It adds no newline, so
// the caller can continue the line; vnSPerror is the variant that ends it.
extern "C" void sub_perror(const char *usrMsg)
{
    // The text is taken before anything is written, because writing to stderr may itself change
    // errno, which row 51 shows.
    const char *text = vnSSysMsg();
    if (usrMsg != nullptr)
        std::fprintf(stderr, "%s: %s", usrMsg, text);
    else
        std::fputs(text, stderr);
}

// Prints what sub_perror prints and ends the line. A null usrMsg is allowed here too.
extern "C" void vnSPerror(const char *usrMsg)
{
    // All formatting stays in sub_perror, so both printers show the same text for the same error.
    sub_perror(usrMsg);
    std::fputc('\n', stderr);
}

// Differs from vnSPerror by more than the case of one letter: it prints nothing and returns a new
// string that the caller owns. Null means that memory ran out.
extern "C" char *vnSperror(const char *usrMsg)
{
    // Bounds the whole result, usrMsg included, to 255 characters. A usrMsg of 200 characters
    // leaves 53 for the error text after the colon and the blank; the rest is cut.
    char work[256];
    const char *text = vnSSysMsg();
    if (usrMsg != nullptr)
        std::snprintf(work, sizeof work, "%s: %s", usrMsg, text);
    else
        std::snprintf(work, sizeof work, "%s", text);
    // The caller releases the text with free(), so it comes from malloc.
    const size_t len = std::strlen(work);
    // The length is measured after the cut, so the block fits what is really copied: "No such
    // queue" has 13 characters and takes 14 bytes.
    char *result = static_cast<char *>(std::malloc(len + 1));
    if (result == nullptr) {
        // The failure goes into the base library's vnerrno, not into vnserrno. The batch error
        // that the caller wanted to show is therefore still there and can be rendered with
        // vnSSysMsg, which allocates nothing itself.
        vnerrno = VNERR_MALLOC;
        return nullptr;
    }
    // The extra byte carries the terminating zero along.
    std::memcpy(result, work, len + 1);
    return result;
}
