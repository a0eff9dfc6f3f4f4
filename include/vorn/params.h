/* Parameter tables: the library's start-up settings as rows of named strings,
 * filled once per process from vn.conf, the built-in defaults, the YAML
 * configuration and the environment, in that order. */
#ifndef VORN_PARAMS_H
#define VORN_PARAMS_H

#ifdef __cplusplus
extern "C" {
#endif

/* One row of a parameter table. paramValue is the table's own heap copy, or
 * null while the parameter is unset (an empty string is a set value). A table
 * ends with a row whose paramName is null. */
typedef struct config_param {
    const char *paramName;
    char *paramValue;
} config_param;

/* Index of each row of genParams_. */
enum {
    VN_CONFDIR,
    VN_SERVERDIR,
    VN_LS_DEBUG,
    VN_EXE_DEBUG,
    VN_STRIP_DOMAIN,
    VN_LS_PORT,
    VN_EXE_PORT,
    VN_LOG_MASK,
    VN_SERVER_HOSTS,
    VN_AUTH,
    VN_USE_HOSTEQUIV,
    VN_ID_PORT,
    VN_EXE_TIMEOUT,
    VN_API_CONNTIMEOUT,
    VN_API_RECVTIMEOUT,
    VN_AM_OPTIONS,
    VN_TMPDIR,
    VN_LOGDIR,
    VN_INTERACTIVE_STDERR,
    NO_HOSTS_FILE,
    VN_SHAREDIR,
    CGROUP_ROOT,
    CGROUP_CPU,
    CGROUP_MEM,
    CGROUP_GPU,
    TT_RWAIT_SELECT,
    VN_NORESREQ_CHECK,
    VN_ENV_PREFIX,
    VN_PORTS,
    CGROUP_ACCT,
    VN_LIMIT_VIEW
};

/* The base library's table: 31 rows and the closing null row. */
extern config_param genParams_[];

/* The temporary directory chosen by the first fill (null before it). */
extern char *vnTmpDir_;
/* Physical line number of the first bad line of the last vn.conf read; 0 when
 * there was none. */
extern int errLineNum_;
/* The own host's floating-client name "ip-a-b-c-d", or null. */
extern char *myIPHostname;

/* Fills genParams_ on the first call of the process and, on every call, the
 * caller's table userEnv (all of whose values must be unset; null for none).
 * The configuration directory is VN_ENVDIR, else VN_CONFDIR from the
 * environment, else pathname, else "/vorntop/etc". Returns 0, or -1 with
 * vnerrno set: 25 when VN_CONFDIR or VN_SERVERDIR has no value in the end, 23
 * when an environment value cannot be copied. A failure on userEnv is
 * reported after genParams_ is complete. Environment variables of the rows'
 * names override every other source, so a program with raised privileges
 * must not rely on these values; the library ignores the environment in
 * such a process (secure_getenv). */
int initenv_(config_param *userEnv, const char *pathname);

/* Fills paramList from confPath/vn.conf and then with the defaults, without
 * counting as the first fill of genParams_. Always 0. */
int vnReadConfEnv(config_param *paramList, const char *confPath);

/* Reads confPath/vn.conf (with no confPath, that of VN_ENVDIR or of
 * "/vorntop/etc") into up to two tables, either of which may be null; every
 * row of both must be unset (else vnerrno 3). Bad lines are skipped, the
 * good ones applied; then -1 with the first bad line's error number and
 * errLineNum_ set. A file that cannot be opened gives -1 with vnerrno 0. */
int readconfenv_(config_param *pList1, config_param *pList2, const char *confPath);

/* Copies every environment variable named like a row of table into that row.
 * 0, or -1 with vnerrno 23 when a copy cannot be made. */
int doEnvParams_(config_param *table);

/* Fills unset rows of genParams_ with their defaults and takes the values of
 * the YAML configuration; then gives the unset rows of useEnv (may be null)
 * the defaults every caller's table receives by row name. */
void setDefaultEnv(config_param *useEnv, const char *envpath);

/* Sets CGROUP_MEM, CGROUP_CPU, CGROUP_GPU and CGROUP_ACCT to "y" for the
 * words mem, cpu, gpu and acct (any case) of a blank-separated text; logs a
 * text with none of them. Null does nothing. */
void setCgroup(const char *cgroupStr);

/* The library's temporary directory: VN_TMPDIR, else TMPDIR, when it names a
 * directory; else "/tmp". Computed once; owned by the library. */
char *getTempDir_(void);

/* Switches of VN_ENVDIR/tolbarin.yaml, read afresh on each call: bit 1 the
 * tolbarin service, bit 2 the vncrond service; 2 when there is no file. */
int enabledServices(void);

#ifdef __cplusplus
}
#endif

#endif
