/* Host lists as commands and configuration give them: a blank-separated list
 * checked against the cluster, ranges such as node[01-16] expanded to names,
 * and names condensed back into ranges. Library-internal. */
#ifndef VORN_CORE_HOSTLIST_H
#define VORN_CORE_HOSTLIST_H

extern "C" {

/* Splits the blank-separated words of optarg (null: none), each cut to 127
 * characters, into an array owned by the library until the next call, handed
 * back in *askedHosts with its count in *numAskedHosts. With checkHost not 0,
 * every word that is not the cluster's name must resolve: the index of the
 * first that does not goes to *invalidIdx (0 when all resolve) and the result
 * is -1 with vnerrno 46, the whole list still handed back. 0 on success; -1
 * with vnerrno 23, a null array and a count of 0 when memory runs out. */
int getAskedHosts_(char *optarg, char ***askedHosts, int *numAskedHosts, int *invalidIdx, int checkHost);

/* The names of a blank-separated list with its ranges expanded: a word
 * prefix[first-last]suffix whose bounds are decimal numbers of the same width,
 * first not above last, stands for one name per number, zero-padded to that
 * width; any other word stands for itself. The array belongs to the library
 * until the next call; its count goes to *n. Null with *n 0 and vnerrno 3
 * when a name would pass 79 characters or the names joined by blanks 262143,
 * or with vnerrno 23 when memory runs out. A null list gives no names. */
char **expandCompactHost(const char *name, int *n);

/* The same names joined by single blanks, in a static buffer overwritten by
 * the next call; frees str (which must come from malloc). A null or wordless
 * str gives the empty text. Null, with vnerrno as for expandCompactHost, when
 * the list is refused. */
char *expandCompactHostStr(char *str);

/* Sorts the n names of hname in place by byte value and condenses runs of
 * names that share a prefix ending in a letter, "~", "_" or "-" and carry
 * consecutive numbers of one width into prefix[first-last]; other names stay
 * as they are. node03 node01 node02 node05 x gives "node[01-03] node05 x".
 * The text lives in a static buffer until the next call; null with vnerrno 3
 * when it would pass 262143 characters (23 when memory runs out). */
char *condenseHostList(char **hname, int n);

/* condenseHostList of the blank-separated words of list; a null or empty list
 * gives the empty text. */
char *condenseHostListStr(const char *list);

}  // extern "C"

#endif
