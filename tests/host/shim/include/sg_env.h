/* Host stand-ins for the scatter-gather and B+ tree tests: slab caches
 * and mempools that count what they hand out (by cache name), and a log
 * of printk. */
#ifndef HOST_SG_ENV_H
#define HOST_SG_ENV_H

#include <map>
#include <string>

namespace kovra {

struct sg_host_state {
	/* Objects out per cache name, and the gfp flags of the last pool
	 * allocation. */
	std::map<std::string, int> out;
	unsigned last_gfp;
	/* Fail the creation of this cache, or of the mempool on it. */
	std::string fail_cache, fail_pool;
	/* Fail every mempool allocation after this many (-1: never). */
	int pool_allocs_left = -1;
	int caches, pools;
	int pagefault_depth;
};

extern sg_host_state sg_host;
extern std::string host_log;
extern int host_warn_count;

void sg_host_reset();

} // namespace kovra

#endif
