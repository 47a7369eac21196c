/* The CFQ host stand-ins' clock. */
#ifndef KOVRA_TESTS_HOST_CFQ_ENV_H
#define KOVRA_TESTS_HOST_CFQ_ENV_H

#include <kovra/types.h>

/* What ktime_get returns, in ns. */
extern u64 cfq_host_now;

#endif
