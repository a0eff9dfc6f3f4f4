/* Library-internal helpers of the parameter tables, and the seams through
 * which the own host's name and address are found. */
#ifndef VORN_CORE_PARAMS_H
#define VORN_CORE_PARAMS_H

#include <cstddef>

#include "vorn/params.h"
#include "vorn/yamlconf.h"

extern "C" {

/* Splits one vn.conf line KEY=VALUE. 0 with *keyPtr and *valuePtr pointing
 * into the parser's buffers (valid until the next line), or -1 with vnerrno
 * 25 (line too long), 67 (bad syntax) or the value reader's error. */
int parseLine(const char *line, char **keyPtr, char **valuePtr);

/* 1 when table (may be null) has a row named name, else 0. */
int matchEnv(const char *name, config_param *table);

/* Stores a copy of value (null: the empty string) into every row of table
 * named name. 0, or -1 with vnerrno 23. */
int setConfEnv(const char *name, const char *value, config_param *table);

/* Fills VN_SERVER_HOSTS, when it is unset, from the server hosts of conf. */
void enableClients(vornConf *conf);
}

namespace vorn {

/* The own host's name into buf of size bytes; 0 on success. Defaults to
 * gethostname. */
extern int (*ownHostName)(char *buf, std::size_t size);

/* The first IPv4 address of name, network order, into addr; 0 on success.
 * Defaults to a plain system look-up. */
extern int (*resolveIPv4)(const char *name, unsigned char addr[4]);

}  // namespace vorn

#endif
