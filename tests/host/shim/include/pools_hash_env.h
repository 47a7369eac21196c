/* Host stand-ins for the hash-table sizing tests. */
#ifndef HOST_POOLS_HASH_ENV_H
#define HOST_POOLS_HASH_ENV_H

#include <string>
#include <vector>

namespace kovra {

struct hash_host_call {
	std::string who;		/* "memblock", "vmalloc" or "exact" */
	unsigned long size;
	unsigned long gfp;
};

struct hash_host_state {
	unsigned long memblock_limit, vmalloc_limit, exact_limit;
	std::vector<hash_host_call> calls;
	std::vector<void *> live;
};

extern hash_host_state hash_host;
void hash_host_reset();

} // namespace kovra

#endif
