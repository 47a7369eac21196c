/* The memory-type tracking's host environment (shim/pat_env.cpp). */
#ifndef HOST_PAT_ENV_H
#define HOST_PAT_ENV_H

#include <kovra/types.h>
#include <asm/pgtable_types.h>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

/* Frames with page descriptors. */
#define HOST_PAT_PAGES 0x400

namespace kovra {

struct host_change_attr_call {
	unsigned long vaddr;
	unsigned long size;
	enum page_cache_mode pcm;
};

extern u8 host_mtrr_type;
extern std::vector<std::pair<unsigned long, unsigned long>> host_ram;
extern std::vector<host_change_attr_call> host_change_attr_calls;
extern int host_change_attr_ret;
extern int __pat_enabled;
extern int pat_debug_enable;
extern void *high_memory;

void host_pat_reset(void);
unsigned long host_page_flags(unsigned long pfn);
void host_set_page_flags(unsigned long pfn, unsigned long flags);

} // namespace kovra

#endif
