/* The raw firmware memory map as the firmware handed it over, kept for
 * /sys/firmware/memmap. */
#ifndef KOVRA_FIRMWARE_MAP_H
#define KOVRA_FIRMWARE_MAP_H

#include <kovra/types.h>

KOVRA_BEGIN_DECLS
/* [start, end] inclusive; 0 or -ENOMEM. */
int firmware_map_add_early(u64 start, u64 end, const char *type);
/* Memory added or removed at run time: [start, end) exclusive; 0, or
 * -ENOMEM / -EINVAL. */
int firmware_map_add_hotplug(u64 start, u64 end, const char *type);
int firmware_map_remove(u64 start, u64 end, const char *type);
KOVRA_END_DECLS

#endif
