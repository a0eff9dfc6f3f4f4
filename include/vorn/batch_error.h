/* Error reporting of the batch client: its process-wide error number, separate
 * from the base library's vnerrno, and the message table that renders it. */
#ifndef VORN_BATCH_ERROR_H
#define VORN_BATCH_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The batch error number of the last failure: 0 means no error. A failing batch
 * function stores a row number of vnSErrMsg here before it returns its failure
 * value; a success leaves it unchanged. A batch reply's status code is such a
 * number too. */
extern int vnserrno;

/* Batch error numbers set across the library: memory exhausted, and the
 * configuration readers' fatal error (no result) and warning (a line, value
 * or section skipped). */
#define SE_NO_MEM 52
#define SE_CONF_FATAL 77
#define SE_CONF_WARNING 78

/* The constant message table, indexed by batch error number 0 to 177 and ended
 * by a null entry. */
extern const char *const vnSErrMsg[];

/* Text of the current vnserrno. Numbers outside the table give "Unknown batch
 * system error number %d"; 51 gets the system's text for errno appended and 50
 * the base library's vnSysMsg text. Other numbers give the constant row text;
 * composed texts live in a library-owned buffer of 512 bytes that the next
 * composing call overwrites, so copy what you keep. errno is left unchanged. */
const char *vnSSysMsg(void);

/* Writes usrMsg and ": " (when usrMsg is not null), the vnSSysMsg text and a
 * newline to standard error. */
void vnSPerror(const char *usrMsg);

/* As vnSPerror, without the final newline. */
void sub_perror(const char *usrMsg);

/* Returns usrMsg and ": " (when usrMsg is not null) followed by the vnSSysMsg
 * text, cut to 255 characters, in storage allocated with malloc that the caller
 * frees. When the allocation fails it sets vnerrno to 23 and returns null. */
char *vnSperror(const char *usrMsg);

#ifdef __cplusplus
}
#endif

#endif
