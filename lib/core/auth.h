// Request authentication: filling the vnAuth record of a request on the
// client side and checking a received one on the server side, with the
// external authentication program VN_SERVERDIR/vnauth making and checking
// the tokens when VN_AUTH is "vnauth".
#ifndef VORN_CORE_AUTH_H
#define VORN_CORE_AUTH_H

#include <netinet/in.h>

#include "vorn/wire.h"

extern "C" {

// Fills auth for a request to host: the real user and group ids, the user's
// login name and the credential VN_AUTH chooses ("ident": CLIENT_IDENT;
// "vnauth": CLIENT_AUTH with the token that "vnauth -c host" prints, run as
// the calling user; anything else or unset: CLIENT_SETUID). 0, or -1 with
// vnerrno 29 (the user has no name) or 77 (no token: the program is missing,
// failed, printed nothing or more than 4096 bytes, or its path does not fit
// 4095 characters). The token itself is never logged.
int getClientAuthTokens(struct vnAuth *auth, const char *host);

// Set the variables VN_AUTH_CLIENT, VN_AUTH_SERVER, VN_AUTH_AUX_DATA and
// VN_AUTH_AUX_STATUS (renamed through VN_ENV_PREFIX) that the authentication
// program reads, to value or, for null, to the empty text. Each variable's
// text lives in a library buffer of 4128 bytes. 0; -1 when the environment
// cannot be changed; -2, with nothing set, when name, "=" and value do not fit.
int putAuthClientEnvVar(const char *client);
int putAuthServerEnvVar(const char *server);
int putAuthAuxDataEnvVar(const char *value);
int putAuthAuxStatusEnvVar(const char *value);

// Checks on the server side a record received from the IPv4 address and port
// in from: 0 when the checker ("vnauth -s", one process kept for the whole
// process and run as the primary administrator) accepts it, else -1 (logged).
// Refused without asking the checker: VN_AUTH other than "vnauth", a kind
// other than CLIENT_AUTH or a token length outside 1 .. 4096, an empty user
// name or one with blanks or control characters, a variable value with them,
// a request line over 255 characters, a program path over 4095 characters
// (vnerrno 77). A checker that has gone away is waited for and replaced at
// the next check; the token is never logged.
int verifyAuthTokens(struct vnAuth *auth, struct sockaddr_in *from);

}  // extern "C"

#endif
