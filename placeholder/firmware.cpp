/* The raw firmware memory map for /sys/firmware/memmap: not built yet.
 * The entries are kept in a fixed table until the sysfs side exists. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/firmware-map.h>
#include <asm/bootparam.h>

KOVRA_BEGIN_DECLS

struct firmware_map_standin_entry {
	u64 start;
	u64 end;		/* inclusive */
	const char *type;
};

static struct firmware_map_standin_entry firmware_map_entries[E820_X_MAX];
static unsigned int firmware_map_count;

int firmware_map_add_early(u64 start, u64 end, const char *type)
{
	if (firmware_map_count >= ARRAY_SIZE(firmware_map_entries))
		return -ENOMEM;
	firmware_map_entries[firmware_map_count].start = start;
	firmware_map_entries[firmware_map_count].end = end;
	firmware_map_entries[firmware_map_count].type = type;
	firmware_map_count++;
	return 0;
}

KOVRA_END_DECLS
