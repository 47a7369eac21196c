/* Host stand-ins for the inet-peer tests (inetpeer_env.cpp). */
#ifndef TESTS_HOST_SHIM_INETPEER_ENV_H
#define TESTS_HOST_SHIM_INETPEER_ENV_H

#include <kovra/types.h>

struct delayed_work;

namespace kovra {
/* The collector's work item once queued; null when none. */
extern struct delayed_work *inetpeer_env_work;
/* Objects given back to the cache. */
extern int inetpeer_env_frees;
/* Runs every RCU callback posted so far. */
void inetpeer_env_grace_period(void);
/* Runs the queued work item; false when none is queued. */
bool inetpeer_env_run_work(void);
}

#endif
