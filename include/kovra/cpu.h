/* CPU hot-plug: holding CPUs online. */
#ifndef KOVRA_CPU_H
#define KOVRA_CPU_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* Holds off CPU hot-plug: no CPU comes or goes until the release. */
void get_online_cpus(void);
void put_online_cpus(void);
KOVRA_END_DECLS

#endif
