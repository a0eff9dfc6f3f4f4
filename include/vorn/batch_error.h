/* Error reporting of the batch client: its process-wide error number, separate
 * from the base library's vnerrno, and the message table that renders it. */
#ifndef VORN_BATCH_ERROR_H
#define VORN_BATCH_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* The batch error numbers: rows of vnSErrMsg, named after their text. A batch
 * reply's status code is one of these too. */
#define SE_NO_ERROR              0   /* No error */
#define SE_NO_JOB                1   /* Cannot find the matching job */
#define SE_NOT_STARTED           2   /* Job has not started yet */
#define SE_JOB_STARTED           3   /* Job has already started */
#define SE_JOB_FINISH            4   /* Job has already finished */
#define SE_RESERVED_5            5   /* Error 5 */
#define SE_DEPEND_SYNTAX         6   /* Dependency condition syntax error */
#define SE_EXCLUSIVE             7   /* Queue does not accept exclusive jobs */
#define SE_ROOT                  8   /* Job submission by root user is disabled */
#define SE_MIGRATION             9   /* Job is already being migrated */
#define SE_J_UNCHKPNTABLE        10  /* Job is not checkpointable */
#define SE_NO_OUTPUT             11  /* There has been no output so far */
#define SE_NO_JOBID              12  /* No job Id can be used now */
#define SE_ONLY_INTERACTIVE      13  /* Queue only accepts interactive jobs */
#define SE_NO_INTERACTIVE        14  /* Queue does not accept interactive jobs */
#define SE_NO_USER               15  /* No user is defined in the system */
#define SE_BAD_USER              16  /* User is unknown */
#define SE_PERMISSION            17  /* User permission denied */
#define SE_NO_QUEUE              18  /* No such queue */
#define SE_QUEUE_NAME            19  /* Queue name must be specified */
#define SE_QUEUE_CLOSED          20  /* Queue has been closed */
#define SE_QUEUE_WINDOW          21  /* Not activated because queue windows are closed */
#define SE_QUEUE_USE             22  /* User cannot use the queue */
#define SE_BAD_HOST              23  /* Invalid host name, host group name or cluster name */
#define SE_PROC_NUM              24  /* Too many processors are requested */
#define SE_RESERVE1              25  /* Reserved for future use */
#define SE_RESERVE2              26  /* Reserved for future use */
#define SE_NO_GROUP              27  /* No user or host group are defined in the system */
#define SE_BAD_GROUP             28  /* No such user group or host group */
#define SE_QUEUE_HOST            29  /* Host or host group is not used by the queue */
#define SE_UJOB_LIMIT            30  /* Queue does not have enough per-user job slots */
#define SE_NO_HOST               31  /* No execution host is found */
#define SE_BAD_CHKLOG            32  /* Checkpoint log is not found or is corrupted */
#define SE_PJOB_LIMIT            33  /* Queue does not have enough per-processor job slots */
#define SE_FOREIGN_HOST          34  /* Requests from non QEL host are rejected */
#define SE_BAD_ARG               35  /* Invalid argument */
#define SE_BAD_TIME              36  /* Invalid time specification */
#define SE_START_TIME            37  /* Job start time is later than termination time */
#define SE_BAD_LIMIT             38  /* Invalid CPU limit specification */
#define SE_OVER_LIMIT            39  /* Cannot exceed queue's hard limit(s) */
#define SE_BAD_CMD               40  /* Job is empty */
#define SE_BAD_SIGNAL            41  /* Signal not supported */
#define SE_BAD_JOB_NAME          42  /* Invalid job name */
#define SE_QJOB_LIMIT            43  /* The destination queue has reached its job limit */
#define SE_UNKNOWN_EVENT         44  /* Unknown event */
#define SE_EVENT_FORMAT          45  /* Invalid event format */
#define SE_EOF                   46  /* End of file */
#define SE_SCHED_INTERNAL        47  /* VNSCHED internal error */
#define SE_JM_INTERNAL           48  /* VNJM internal error */
#define SE_LIB_INTERNAL          49  /* QEL library internal error */
#define SE_LIB_CALL              50  /* Failed in an QEL library call */
#define SE_SYS_CALL              51  /* Failed in a system call */
#define SE_NO_MEM                52  /* Failed to allocate memory */
#define SE_SERVICE               53  /* QEL service not registered */
#define SE_NO_ENV                54  /* VN_SHAREDIR not defined */
#define SE_CHKPNT_CALL           55  /* Checkpoint system call failed */
#define SE_NO_FORK               56  /* Failed to fork */
#define SE_PROTOCOL              57  /* Protocol error */
#define SE_XDR                   58  /* RPC encode or decode error */
#define SE_PORT                  59  /* Fail to bind to port number */
#define SE_TIME_OUT              60  /* Contacting QEL daemon: Communication timeout */
#define SE_CONN_TIMEOUT          61  /* Timeout on connect call to server */
#define SE_CONN_REFUSED          62  /* Connection refused by server */
#define SE_CONN_EXIST            63  /* Server connection already exists */
#define SE_CONN_NONEXIST         64  /* Server is not connected */
#define SE_EXEC_UNREACH          65  /* Unable to contact execution host */
#define SE_OP_RETRY              66  /* Operation is in progress */
#define SE_USER_JLIMIT           67  /* User or one of user's groups does not have enough job slots */
#define SE_JOB_MODIFY            68  /* Job parameters cannot be changed now; non-repetitive job is running */
#define SE_MODIFY_UNUSED         69  /* Modified parameters have not been used */
#define SE_J_UNREPETITIVE        70  /* Job cannot be run more than once */
#define SE_BAD_CLUSTER           71  /* Unknown cluster name or cluster master */
#define SE_MODIFY_IN_USE         72  /* Modified parameters are being used */
#define SE_HJOB_LIMIT            73  /* Queue does not have enough per-host job slots */
#define SE_NO_JOBMSG             74  /* VNSCHED could not find the message that VNJM mentions about */
#define SE_BAD_RESREQ            75  /* Invalid resource spec syntax */
#define SE_NO_ENOUGH_HOST        76  /* Cannot find enough eligible hosts */
#define SE_CONF_FATAL            77  /* Configuration fatal error */
#define SE_CONF_WARNING          78  /* Configuration warning */
#define SE_NO_RESOURCE           79  /* No resource defined */
#define SE_BAD_RESOURCE          80  /* Invalid resource name */
#define SE_INTERACTIVE_RERUN     81  /* Interactive job cannot be rerunnable */
#define SE_PTY_INFILE            82  /* Input file is not allowed with pseudo-terminal */
#define SE_NO_SUBHOST            83  /* Cannot find job's submission host and host type */
#define SE_LOCK_JOB              84  /* Job is locked */
#define SE_UGROUP_MEMBER         85  /* User is not in the specified user group */
#define SE_OVER_RUSAGE           86  /* Cannot exceed queue's resource reservation */
#define SE_BAD_HOST_SPEC         87  /* Invalid host specification */
#define SE_BAD_UGROUP_NAME       88  /* Invalid user group name */
#define SE_ESUB_ABORT            89  /* Request is aborted by esub */
#define SE_EXCEPT_ACTION         90  /* Invalid or invalid action specification */
#define SE_JOB_DEP               91  /* Has dependent jobs */
#define SE_JGRP_NULL             92  /* Job group does not exist */
#define SE_JGRP_BAD              93  /* Invalid or empty job group name */
#define SE_JOB_ARRAY             94  /* Cannot operate on job array */
#define SE_JOB_SUSP              95  /* Operation not supported for a stopped job */
#define SE_JOB_FORW              96  /* Operation not supported for a forwarded job */
#define SE_BAD_IDX               97  /* Job array index error */
#define SE_BIG_IDX               98  /* Job array index too large */
#define SE_ARRAY_NULL            99  /* Job array does not exist */
#define SE_JOB_EXIST             100 /* Job already exists */
#define SE_JOB_ELEMENT           101 /* Cannot operate on a job element */
#define SE_BAD_JOBID             102 /* Invalid job Id */
#define SE_MOD_JOB_NAME          103 /* Change job name is not allowed for job array */
#define SE_CHILD_DIED            104 /* Child process has died */
#define SE_BAD_PROJECT_GROUP     105 /* Invoker is not in specified project group */
#define SE_NO_HOST_GROUP         106 /* No host group is defined in the system */
#define SE_NO_USER_GROUP         107 /* No user group is defined in the system */
#define SE_INDEX_FORMAT          108 /* Invalid job Id index file format */
#define SE_SP_SRC_NOT_SEEN       109 /* Source file for spooling does not exist */
#define SE_SP_FAILED_HOSTS_LIM   110 /* Max number of failed spool hosts has been reached */
#define SE_SP_COPY_FAILED        111 /* Spool copy failed for this host */
#define SE_SP_FORK_FAILED        112 /* Fork for spooling failed */
#define SE_SP_CHILD_DIES         113 /* Status of spool child is not available */
#define SE_SP_CHILD_FAILED       114 /* Spool child has exited with failure */
#define SE_SP_FIND_HOST_FAILED   115 /* Failed to find a host for spooling */
#define SE_SP_SPOOLDIR_FAILED    116 /* Cannot get $JOB_SPOOL_DIR for this host */
#define SE_SP_DELETE_FAILED      117 /* Cannot delete spool file for this host */
#define SE_BAD_USER_PRIORITY     118 /* Invalid user priority */
#define SE_NO_JOB_PRIORITY       119 /* Job priority control is undefined */
#define SE_JOB_REQUEUED          120 /* Job has already been requeued */
#define SE_MULTI_FIRST_HOST      121 /* Multiple first execution hosts are specified */
#define SE_HG_FIRST_HOST         122 /* Host group is specified as first execution host */
#define SE_HP_FIRST_HOST         123 /* Host partition is specified as first execution host */
#define SE_OTHERS_FIRST_HOST     124 /* "Others" is specified as first execution host */
#define SE_PROC_LESS             125 /* Too few processors are requested */
#define SE_MOD_MIX_OPTS          126 /* Only the following parameters can be used to modify a running job: ... */
#define SE_MOD_CPULIMIT          127 /* VN_JOB_CPULIMIT must be set in the system to modify the CPU limit o... */
#define SE_MOD_MEMLIMIT          128 /* VN_JOB_MEMLIMIT must be set in the system to modify the memory limi... */
#define SE_MOD_ERRFILE           129 /* Cannot change error file name because no error file is specified fo... */
#define SE_LOCKED_MASTER         130 /* The host is locked by master VNLS */
#define SE_DEP_ARRAY_SIZE        131 /* Dependent arrays do not have the same size */
#define SE_JGRP_EXIST            132 /* Job group already exits */
#define SE_JOB_NO_DEP            133 /* Job has no dependencies */
#define SE_JGRP_HAS_JOB          134 /* The job group is not empty */
#define SE_JGRP_BAD_LIMIT        135 /* Invalid job group limit */
#define SE_RESIZE_NOT_SMALLER    136 /* Requested number of slot cannot be equal or increased for a running job */
#define SE_QUEUE_SLOTS           137 /* Number of requested job slots not allowed in this queue */
#define SE_BAD_SLOT_RANGE        138 /* Invalid minimum and maximum slot requested */
#define SE_NO_INTERACTIVE_OUTPUT 139 /* Cannot view output of an unfinished interactive job that has no out... */
#define SE_OUTPUT_NULL           140 /* Job output has been redirected to /dev/null */
#define SE_GROUP_EXIST           141 /* The group already exists */
#define SE_NO_RESIZE_NOTIFY      142 /* Job has no resize notification defined */
#define SE_JOB_PART_PENDING      143 /* The job or part of the job has not started yet */
#define SE_SINGLE_SLOT           144 /* Single slot job cannot be reduced */
#define SE_BAD_REDUCE_SPEC       145 /* Invalid slot spec for job reduce */
#define SE_NO_POWER_POLICY       146 /* No power policy is configured */
#define SE_POWER_NOT_ALLOWED     147 /* Power action not allowed by configuration */
#define SE_POWER_TOO_OFTEN       148 /* Power cycling too often */
#define SE_SINGLE_HOST_SLOTS     149 /* Single host job with slot resource reservation can't define minimum... */
#define SE_GROUP_HAS_JOBS        150 /* Group has pending or running jobs */
#define SE_REMOTE_HOST           151 /* Operation not supported for remote host */
#define SE_USER_ACTIVE_IN_GROUP  152 /* User has active jobs. Cannot be removed from the group */
#define SE_NO_PASSWORD           153 /* User password not in the scheduler database */
#define SE_SAVE_PASSWORD         154 /* Error saving password to the scheduler database */
#define SE_GROUP_IN_QUEUE        155 /* Group exists in queue configuration */
#define SE_NO_HGROUP             156 /* Host group does not exist */
#define SE_NO_CONF               157 /* No configuration file found, or configuration parameter invalid */
#define SE_GROUP_IN_LIMIT        158 /* Group exists in limit configuration */
#define SE_QUEUE_EXIST           159 /* Queue exists in the system */
#define SE_QUEUE_ACTIVE          160 /* Queue has active jobs */
#define SE_QUEUE_IN_LIMIT        161 /* Queue exists in limit configuration */
#define SE_DEFAULT_QUEUE         162 /* Cannot delete default queue */
#define SE_USER_ACTIVE           163 /* User has active jobs */
#define SE_NOT_SUPPORTED         164 /* Feature not supported */
#define SE_UPEND_LIMIT           165 /* User has too many pending jobs */
#define SE_SYSTEM_GROUP          166 /* Group members are from the system and cannot be changed */
#define SE_DEDICATED_HOSTS       167 /* Dedicated queue hostlist error, either missing or overlapping with ... */
#define SE_HOST_ACTIVE           168 /* Host has active jobs */
#define SE_RESERVED_169          169 /* Unknown batch system error number 169 */
#define SE_DEFAULT_ULIMIT        170 /* Cannot exceed "default" user limit */
#define SE_RESREQ_CONFLICT       171 /* Resource requirement conflicts with the value configured in the queue */
#define SE_TOLBARIN_BUSY         172 /* Tolbarin is busy serving kjobs */
#define SE_BAD_LIMIT_NAME        173 /* Limit name does not exist or invalid */
#define SE_LIMIT_NOT_CONF        174 /* Limit not configured, so value not modified */
#define SE_LIMIT_WINDOWS         175 /* Limit with time windows cannot be modified by command */
#define SE_LIMIT_REMOVE          176 /* Removing limit is not supported */
#define SE_BAD_RERUN_EXIT        177 /* Invalid rerun exit values */

/* Number of rows of vnSErrMsg. */
#define SE_NERR 178

/* The batch error number of the last failure: 0 means no error. A failing batch
 * function stores a row number of vnSErrMsg here before it returns its failure
 * value; a success leaves it unchanged. A batch reply's status code is such a
 * number too. */
extern int vnserrno;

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
