/* Start of the cluster-information client. Library-internal. */
#ifndef VORN_LSCLIENT_LSCLIENT_H
#define VORN_LSCLIENT_LSCLIENT_H

namespace vorn {

/* Routes the base's questions to the daemon (names the system cannot
 * resolve, the cluster's name and summaries for the administrator tests)
 * through this client. The client calls it before its first request and the
 * batch API at its start; a program that resolves names through the base
 * before either calls it itself. Later calls do nothing. */
void lsClientInit();

}  // namespace vorn

#endif
