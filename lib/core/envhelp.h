// Environment helpers of the library: variable names renamed through
// VN_ENV_PREFIX for the programs the library talks to, the display rewrite
// for remote processes, the logging settings a child process inherits, and a
// small number derived from the host name.
#ifndef VORN_CORE_ENVHELP_H
#define VORN_CORE_ENVHELP_H

extern "C" {

// env with its leading "VN" replaced by the value of VN_ENV_PREFIX when that
// parameter is set (even to the empty text) and env begins with "VN"; else
// env itself. A renamed name lives in a library-owned buffer of 4096 bytes
// that the next call overwrites (a longer name is cut).
char *chEnvPre(const char *env);

// Sets the variable chEnvPre(env) (putVNEnv) or env (putEnv) to val,
// replacing an existing value; a null val sets the empty text. Returns the
// result of setenv: 0, or -1 with errno set.
int putVNEnv(const char *env, const char *val);
int putEnv(const char *env, const char *val);

// Sets HOME to the home directory of user id user when it is 0 or more and
// the user database knows it; otherwise does nothing.
void setUserHomeEnv(int user);

// disp is a whole entry "DISPLAY=value". A value naming this host's display
// (":0.0", "unix:0", "localhost:10.0") comes back as "DISPLAY=" followed by
// this host's address, or its name when it does not resolve, and the part
// from the colon on, in a library-owned buffer of 74 bytes that the next call
// overwrites. Any other value, an unknown own host name and a rewrite longer
// than 73 characters give disp itself.
char *chDisplay_(char *disp);

// Chooses the log of a process started on behalf of the batch system from the
// DYN_DBG_ variables: DYN_DBG_LOGCLASS sets logclass, DYN_DBG_LOGLEVEL the
// mask name in *confLogMaskPtr (see putMaskLevel), DYN_DBG_LOGFILENAME the
// file name (with "c" appended, except for the remote-execution daemon's own
// child "vnexe"; a name over 4095 characters is ignored), DYN_DBG_LOGDIR the
// directory; unset or empty variables leave defLogFileName and confLogDir.
// Then opens the log with vnOpenLog.
void openChildLog(const char *defLogFileName, const char *confLogDir, int use_stderr,
                  char **confLogMaskPtr);

// Sets each DYN_DBG_ variable that is present to the empty text, so that the
// children of a child start without them.
void cleanDynDbgEnv(void);

// For a level of 0 to 3, frees *para and stores an owned copy of "LOG_DEBUG",
// "LOG_DEBUG1", "LOG_DEBUG2" or "LOG_DEBUG3"; any other level leaves *para
// alone.
void putMaskLevel(int level, char **para);

// The sum of the bytes of the own host's name (as signed characters) brought
// into 0 .. 255; computed once and kept unless it is 0. 50 when the own host
// name is unknown.
int hostValue(void);

}  // extern "C"

#endif
