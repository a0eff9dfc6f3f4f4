/* Bounds the library keeps on what comes from outside: the files it reads at
 * start or on every call, the programs it runs, and the name service it
 * asks. */
#ifndef VORN_BOUNDS_H
#define VORN_BOUNDS_H

/* Seconds a program the library runs (the authentication checker, a site
 * program) may take to write its output when the caller gives no time-out;
 * past them its process group is killed and the call fails as for a program
 * that could not be run. */
#define VN_CHILD_TIMEOUT 60

/* The largest configuration file read (vn.conf, hosts, vn.yaml and its side
 * files): 64 MiB. A larger one counts as unreadable, as does anything that is
 * not a regular file. */
#define VN_CONF_FILE_MAX (64u << 20)

/* The deepest nesting of collections in a YAML file that is read; a deeper
 * one is a bad file, as is one whose aliases stand for more nodes than the
 * file has bytes. */
#define VN_YAML_MAX_DEPTH 64

/* Threads that ask the system's resolver at once for the look-ups made under
 * a caller's deadline, each for a name of its own: a thread whose caller's
 * time ran out goes on until the resolver answers or gives up, and a later
 * look-up of the same name waits for it rather than asking again. Past them
 * a look-up of a name not already asked fails at once as timed out. As many
 * late answers are kept for the next look-up of their names. */
#define VN_RESOLVER_THREADS_MAX 8

#endif
