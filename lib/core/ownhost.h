// The own host's name, as the log opening needs it.
#ifndef VORN_CORE_OWNHOST_H
#define VORN_CORE_OWNHOST_H

extern "C" {

// The own host's short name (cached), or null when the system has none.
char *vnGetHostName(void);

}  // extern "C"

#endif
