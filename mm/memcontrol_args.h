/* The memory controller's texts and small arithmetic: the boot option,
 * the notification registration line, threshold order and cache-ID
 * array sizes. */
#ifndef KOVRA_MM_MEMCONTROL_ARGS_H
#define KOVRA_MM_MEMCONTROL_ARGS_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* "cgroup.memory=": no socket or no kernel-memory accounting. */
extern bool cgroup_memory_nosocket;
extern bool cgroup_memory_nokmem;
int cgroup_memory(char *s);
/* "<event fd> <control fd> <args>": 0 or -EINVAL; args point into buf. */
int memcg_parse_event_control(char *buf, unsigned int *efd, unsigned int *cfd, char **args);
/* Length of the per-group arrays indexed by cache ID once ID id exists. */
int memcg_cache_id_array_size(int id);
KOVRA_END_DECLS

#endif
