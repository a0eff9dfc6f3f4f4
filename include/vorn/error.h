/* Error reporting of the base library: the process-wide error number and its
 * message table. */
#ifndef VORN_ERROR_H
#define VORN_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The base library's error numbers: rows of vnErrMsg, named after their text.
 * Every function of the library sets vnerrno to one of these by name. */
#define VNERR_NO_ERR           0   /* Error 0 */
#define VNERR_BAD_XDR          1   /* RPC operation error */
#define VNERR_MSG_SYS          2   /* Failed in sending or receiving a message */
#define VNERR_BAD_ARGS         3   /* Invalid arguments */
#define VNERR_NO_MASTER        4   /* Cannot locate master VNLS now. Try later */
#define VNERR_VNLS_DOWN        5   /* VNLS is down. Try later */
#define VNERR_PROTOCOL_VNLS    6   /* VNLS protocol error */
#define VNERR_SOCK_SYS         7   /* A socket operation has failed */
#define VNERR_ACCEPT_SYS       8   /* Failed in an accept system call */
#define VNERR_BAD_TASKF        9   /* Invalid task configuration file format */
#define VNERR_NO_HOST          10  /* Not enough hosts currently eligible */
#define VNERR_NO_ELHOST        11  /* No host is eligible */
#define VNERR_TIME_OUT         12  /* Communication time out */
#define VNERR_VNTT_DOWN        13  /* VNTT has not been started */
#define VNERR_VNLS_DENIED      14  /* Operation permission denied by VNLS */
#define VNERR_VNLS_IGNORE      15  /* Operation ignored by VNLS */
#define VNERR_VNLS_BADHOST     16  /* Host name not recognizable by VNLS */
#define VNERR_VNLS_LOCKED      17  /* Host already locked */
#define VNERR_VNLS_NOTLOCKED   18  /* Host was not locked */
#define VNERR_VNLS_BADMODEL    19  /* Unknown host model */
#define VNERR_SIG_SYS          20  /* A signal related system call failed */
#define VNERR_BAD_EXP          21  /* Invalid resource requirement syntax */
#define VNERR_NORCHILD         22  /* No remote child */
#define VNERR_MALLOC           23  /* Memory allocation failed */
#define VNERR_CONF_FILE        24  /* Unable to open file vn.conf */
#define VNERR_BAD_ENV          25  /* Invalid configuration environment */
#define VNERR_VNLS_NREG        26  /* VNLS is not a registered service */
#define VNERR_VNEXE_NREG       27  /* VNEXE is not a registered service */
#define VNERR_VNEXE_NOMORECONN 28  /* VNEXE is serving too many connections */
#define VNERR_BADUSER          29  /* Invalid user ID */
#define VNERR_ROOTSECURE       30  /* Root user rejected */
#define VNERR_DENIED           31  /* User permission denied */
#define VNERR_BAD_OPCODE       32  /* Invalid operation code */
#define VNERR_PROTOCOL_VNEXE   33  /* Protocol error with VNEXE */
#define VNERR_VNEXE_CALLBACK   34  /* VNEXE callback fails; see VNEXE error log for more details */
#define VNERR_VNEXE_NOMEM      35  /* VNEXE malloc fails */
#define VNERR_VNEXE_FATAL      36  /* Fatal error in VNEXE; check VNEXE error log for more details */
#define VNERR_VNEXE_PTY        37  /* VNEXE cannot alloc pty */
#define VNERR_VNEXE_SOCKETPAIR 38  /* VNEXE cannot allocate socketpair for task */
#define VNERR_VNEXE_FORK       39  /* VNEXE fork fails */
#define VNERR_NOMORE_SOCK      40  /* Running out of privileged socks */
#define VNERR_WDIR             41  /* getwd failed */
#define VNERR_LOSTCON          42  /* Connection is lost */
#define VNERR_RES_INVCHILD     43  /* No such remote child */
#define VNERR_RES_KILL         44  /* Permission denied */
#define VNERR_PTYMODE          45  /* Ptymode inconsistency on vnRtask */
#define VNERR_BAD_HOST         46  /* Invalid host name */
#define VNERR_PROTOCOL_VNTT    47  /* VNTT protocol error */
#define VNERR_WAIT_SYS         48  /* A wait system call failed */
#define VNERR_SETPARAM         49  /* Invalid parameters for setstdin */
#define VNERR_RPIDLISTLEN      50  /* Insufficient list length for returned rpids */
#define VNERR_BAD_CLUSTER      51  /* Invalid cluster name */
#define VNERR_VNEXE_VERSION    52  /* Incompatible versions of tty params */
#define VNERR_EXECV_SYS        53  /* Failed in a execv() system call */
#define VNERR_NO_DIR           54  /* No such directory */
#define VNERR_DIR_ACCESS       55  /* Directory may not be accessible */
#define VNERR_BAD_SERVID       56  /* Invalid service Id */
#define VNERR_FOREIGN_HOST     57  /* Request from a non QEL host */
#define VNERR_UNKWN_RESNAME    58  /* Unknown resource name */
#define VNERR_UNKWN_RESVALUE   59  /* Unknown resource value */
#define VNERR_TASKEXIST        60  /* Task already exists */
#define VNERR_BAD_TID          61  /* Task does not exist */
#define VNERR_TOOMANYTASK      62  /* Task table is full */
#define VNERR_LIMIT_SYS        63  /* A resource limit system call failed */
#define VNERR_BAD_NAMELIST     64  /* Invalid index name list */
#define VNERR_VNLS_NOMEM       65  /* VNLS malloc failed */
#define VNERR_VNTT_NOINIT      66  /* VNTT not initialized */
#define VNERR_CONF_SYNTAX      67  /* Invalid syntax in vn.conf */
#define VNERR_FILE_SYS         68  /* File operation failed */
#define VNERR_CONN_SYS         69  /* A connect sys call failed */
#define VNERR_SELECT_SYS       70  /* A select system call failed */
#define VNERR_EOF              71  /* End of file */
#define VNERR_ACCT_FORMAT      72  /* Invalid accounting record format */
#define VNERR_BAD_TIME         73  /* Invalid time specification */
#define VNERR_FORK             74  /* Unable to fork child */
#define VNERR_PIPE             75  /* Failed to setup pipe */
#define VNERR_SITE_PROGRAM     76  /* Unable to access esub/eexec file */
#define VNERR_AUTH_FAILED      77  /* Authentication failed */
#define VNERR_NO_FILE          78  /* Cannot open file */
#define VNERR_NO_CHAN          79  /* Out of communication channels */
#define VNERR_BAD_CHAN         80  /* Invalid communication channel */
#define VNERR_INTERNAL         81  /* Internal library error */
#define VNERR_PROTOCOL         82  /* Protocol error with server */
#define VNERR_MISC_SYS         83  /* A system call failed */
#define VNERR_RES_RUSAGE       84  /* Failed to get rusage */
#define VNERR_NO_RESOURCE      85  /* No shared resources */
#define VNERR_BAD_RESOURCE     86  /* Invalid resource name */
#define VNERR_RES_PARENT       87  /* Failed to contact VNEXE parent */
#define VNERR_I18N_SETLC       88  /* i18n setlocale failed */
#define VNERR_I18N_CATOPEN     89  /* i18n catopen failed */
#define VNERR_I18N_NOMEM       90  /* i18n malloc failed */
#define VNERR_CANNOT_ALLOC     91  /* Cannot allocate memory */
#define VNERR_FILE_CLOSE       92  /* Close a NULL-FILE pointer */
#define VNERR_VNLS_CONF_NOTRDY 93  /* Slave VNLS configuration is not ready yet */
#define VNERR_MASTER_VNLS_DOWN 94  /* Master VNLS is down; try later */
#define VNERR_BAD_HOSTNAME     95  /* The host name is invalid */
#define VNERR_HOST_NOT_ALLOWED 96  /* The hostname is not allowedper configuration */
#define VNERR_HOST_REJECTED    97  /* The host is rejected by /etc/rhost.conf */
#define VNERR_HOST_EXISTS      98  /* The host exists already */

/* The base library's error number: 0 means no error. A failing function stores
 * a row number of vnErrMsg here and returns -1 or a null pointer; a successful
 * one leaves it unchanged. */
extern int vnerrno;

/* The constant message table, indexed by error number, and its size
 * (VNERR_NERR). */
#define VNERR_NERR 99
extern const char *const vnErrMsg[];
extern const int vnNerr;

/* Text of the current vnerrno. Rows that name a failed system call get the
 * system's text for errno appended. Out-of-range numbers give "Error %d".
 * The result is owned by the library and overwritten by the next call. */
const char *vnSysMsg(void);

/* Writes usrMsg and ": " (when usrMsg is not null), the vnSysMsg text and a
 * newline to standard error. */
void vnPerror(const char *usrMsg);

#ifdef __cplusplus
}
#endif

#endif
