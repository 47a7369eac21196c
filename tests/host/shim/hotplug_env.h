/* Host stand-ins for the hot-plug mapping tests (see hotplug_env.cpp). */
#ifndef HOST_HOTPLUG_ENV_H
#define HOST_HOTPLUG_ENV_H

#include <kovra/types.h>

struct page;
struct zone;

/* Descriptors for the real part of the fake memory (32 MiB). */
#define HOST_NR_PAGES 8192

namespace kovra {

struct host_hp_env {
	unsigned long mapped_start, mapped_end;
	int add_calls, remove_calls, add_result, remove_result;
	unsigned long add_pfn, add_nr, remove_pfn, remove_nr;
	struct zone *add_zone;
	int section_info, mix_section_info, put_bootmem;
	unsigned long last_info;
	unsigned long freed_reserved;
};

extern struct host_hp_env host_hp;
extern struct page host_pages[HOST_NR_PAGES];
extern unsigned long memory_block_size_probed;

/* Clears the recorders, the descriptors and the sections (section 0
 * valid), and sets PSE. */
void host_hp_reset(void);

} // namespace kovra

#endif
