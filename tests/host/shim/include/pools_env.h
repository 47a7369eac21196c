/* Host stand-ins for the pool tests: what the tests read and steer. */
#ifndef HOST_POOLS_ENV_H
#define HOST_POOLS_ENV_H

#include <functional>
#include <map>
#include <string>
#include <vector>
#include <kovra/types.h>
#include <kovra/gfp.h>

struct device;
struct device_attribute;

/* A slab cache is an object size with counts. */
struct kmem_cache {
	size_t size;
	int allocs;
	int frees;
};

namespace kovra {

struct pools_host_state {
	/* Sleeping: each timed sleep runs the hook (another task's work). */
	std::function<void()> sleep_hook;
	std::vector<long> sleeps;
	int wakeups;
	int resched_points;

	/* Coherent DMA memory: device address -> kernel address. */
	bool fail_coherent;
	std::map<dma_addr_t, void *> coherent;
	std::vector<gfp_t> coherent_gfp;
	int coherent_frees;
	dma_addr_t next_dma;

	/* Attribute files and managed resources. */
	int file_creates, file_removes;
	int fail_file_create;
	const struct device_attribute *last_file;
};

extern pools_host_state pools_host;
extern std::string host_log;
extern int host_warn_count;

void pools_host_reset();
/* Frees every coherent allocation still outstanding. */
void pools_host_release_coherent();

} // namespace kovra

#endif
