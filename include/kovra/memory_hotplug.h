/* Memory hot-add and hot-remove: readers hold the set of online memory
 * steady. */
#ifndef KOVRA_MEMORY_HOTPLUG_H
#define KOVRA_MEMORY_HOTPLUG_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* No memory goes online or offline until the release. */
void get_online_mems(void);
void put_online_mems(void);
KOVRA_END_DECLS

#endif
