// The small helpers the whole library leans on: number tests, string copies,
// option parsing, command-line splitting, name and address matching, a bind
// with port retry and a few system queries.
#ifndef VORN_CORE_UTIL_H
#define VORN_CORE_UTIL_H

#include <cstddef>
#include <cstdio>
#include <ctime>

#include <sys/socket.h>

extern "C" {

// Number tests: 1 when the word is such a number, else 0 (also for a null or
// empty word). isanumber_: a floating-point number within the single-precision
// range (its negative refused). isint_: a base-10 integer from -2147483646 to
// 2147483647. islongint_: decimal digits only, within the same range.
int isanumber_(const char *word);
int isint_(const char *word);
int islongint_(const char *word);
// 1 when every character is a decimal digit; the empty string passes, null
// does not.
int isdigitstr_(const char *string);
// The 64-bit integer at the start of word (blanks and a sign allowed) when it
// lies from -2147483646 to 2147483647; else 0.
long long atoi64_(const char *word);

// An owned copy of s (freed with free()); null gives an owned empty string.
// Null only when memory runs out.
char *putstr_(const char *s);
// realloc, allocating when p is null.
void *myrealloc(void *p, std::size_t size);
// Zeroed memory for number elements; null for number 0.
void *safe_calloc(std::size_t number, std::size_t size);
// Copies at most n bytes of s2 and always ends s1 with a NUL within those n
// bytes (when n is not 0). Returns s1.
char *mystrncpy(char *s1, const char *s2, std::size_t n);
// Appends strToAdd to the string in buffer of bufferLength bytes: 0 when it
// fits. -1 when strToAdd is null, the buffer holds no NUL within bufferLength
// bytes, or the text does not fit; in the last case the buffer keeps what fits
// and ends with a NUL in its last byte.
int vnStrcat(char *buffer, int bufferLength, const char *strToAdd);
// Lowers every letter of name in place.
void strToLower_(char *name);
// Replaces every newline and carriage return of s in place with r (with '_'
// for strReplaceReturn). Returns s; null for null.
char *strReplaceReturnWith(char *s, char r);
char *strReplaceReturn(char *s);

// The directory part of filePath (before the last '/' or '\\') in a static
// buffer overwritten by the next call; null when there is no separator, the
// part is empty or longer than 4095 characters.
char *getLowestDir_(const char *filePath);
// The program name at the start of a command line: a pointer to its first
// character, its length stored in *cmdLen. A quoted name runs to the matching
// quote; else the name ends at a blank, tab, newline, ';', '&', '>', '<' or '|'.
char *getCmdPathName_(const char *cmdStr, int *cmdLen);
// Writes to outCmdArgs the old command line with its program name replaced by
// the new line's program name: 0, or -1 (nothing written) when the result
// would not fit in outLen bytes.
int replace1stCmd_(const char *oldCmdArgs, const char *newCmdArgs, char *outCmdArgs, int outLen);
// Skips one leading ':', '=', blank or ',' of *sp and returns the text up to
// the next ':', '=' or ',' in a static buffer overwritten by the next call,
// advancing *sp past it. Null for a null or empty text, and for a token of
// more than 4095 characters (then *sp is left alone).
char *getNextToken(char **sp);
// Reads the next token of *resReq as "first/second", either part optional;
// parts not given are 2147483647. 0 on success and when there is no token;
// -1 when a given part is not an integer or neither part is given.
int getValPair(char **resReq, int *val1, int *val2);

// Binds an IPv4 socket. A port of 0 in myaddr means any free port: the call
// then retries on EADDRINUSE with chosen ports of 1024 and up, 100 tries at
// most. 0 or -1.
int Bind_(int sockfd, struct sockaddr *myaddr, int addrlen);
// Sleeps msec milliseconds.
void millisleep_(int msec);
// The system's uptime in seconds; 0 when it cannot be read.
long host_uptime(void);
// Stores the time of the system's boot: 0, or -1 when the uptime is unknown.
int getBootTime(time_t *bootTime);
// The id of the first process whose first argument contains name; 0 if none.
int processIdbyName(const char *name);
// With echo off on the terminal of standard input, reads one blank-delimited
// word into buffer of size bytes (at most size - 1 characters kept, the rest
// of the word read and dropped), then restores the terminal. 0, or -1 when
// the terminal settings cannot be read or set.
int readPassword(char *buffer, std::size_t size);
// Closes *fp and sets it to null. When *fp was null or the close fails,
// vnerrno becomes 68. Returns the close's result (0 when *fp was null).
int FCLOSEUP(FILE **fp);

// Capacity of the buffer *errMsg that my_getopt writes its reports into.
#define MY_GETOPT_ERRMSG_SIZE 1024

// Parses the option word at optind against ostr ("h|V|m:": h and V are flags,
// m takes a value, given as the next word or attached as in -m5). Returns the
// option's name (valid until the next call), null when there are no more
// options, or ":" on an error, whose report goes to the buffer *errMsg of
// MY_GETOPT_ERRMSG_SIZE bytes when errMsg is given, else to standard error.
char *my_getopt(int nargc, char **nargv, const char *ostr, char **errMsg);
// The classic single-character option parser with its own state, copied into
// optind, opterr, optopt and optarg on every return. Returns the option
// character, '?' on an error, or -1 at the end of the options.
int linux_getopt(int nargc, char **nargv, const char *ostr);
// Splits args in place into a null-terminated argument vector (with comm as
// its first element when given), honouring quotes and backslashes. The vector
// is the caller's to free(); its elements point into args. Null when memory
// runs out.
char **parseCommandArgs(char *comm, char *args);

// 1 when the host name matches the pattern ("*text*", "node*", "host[1-4]").
int matchName(const char *pattern, const char *name);
// 1 when the dotted address lies in one of the blank-separated ranges; a null
// list matches everything, an empty one nothing. A range field is a number,
// low-high, either side '*', or '*'.
int withinAddrRange(const char *addrRange, const char *address);
// 1 when every range of the list is well formed (a null list is).
int validateAddrRange(const char *addrRange);
// 1 when the address field valueStr lies within the range field rangeStr.
int compareAddrValues(const char *rangeStr, const char *valueStr);
// 1 when the range field is well formed: each side of '-' is '*' or a number
// from 0 to 255, low not above high.
int validateAddrValue(const char *rangeStr);

// The resource name of a GPU model ("NVIDIA GeForce RTX 3090" gives
// "gpuRTX3090") in a static buffer overwritten by the next call.
char *gpuModel2resname(const char *model);

// These return an owned copy of the text unchanged (an empty text for null):
// they give no protection and must not be used for any secret.
char *encryptPass(const char *pass);
char *decryptPass(const char *pass);
char *encryptByKey_(const char *key, const char *inputStr);
char *decryptByKey_(const char *key, const char *inputStr);

}  // extern "C"

namespace vorn {

// The leading decimal integer of text as strtoll reads it, saturated to the
// int range; 0 for a text without digits. errno is 0 or strtoll's.
int saturatedInt(const char *text);

// The bind call that Bind_ makes; tests replace it.
extern int (*bindCall)(int sockfd, const struct sockaddr *addr, socklen_t addrlen);

}  // namespace vorn

#endif
