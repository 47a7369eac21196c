/*
 * Node and zone set-up at boot: the node masks and counts, and the early
 * look-ups of holes and of a frame's node in the boot allocator's map.
 */
#include <kovra/kernel.h>
#include <kovra/init.h>
#include <kovra/memblock.h>
#include <kovra/mmzone.h>
#include <kovra/spinlock.h>

KOVRA_BEGIN_DECLS

nodemask_t node_states[NR_NODE_STATES] = {
	NODE_MASK_ALL,		/* possible */
	{ { 1UL } },		/* online */
	{ { 1UL } },		/* with memory */
	{ { 1UL } },		/* with processors */
};
int nr_node_ids = MAX_NUMNODES;
int nr_online_nodes = 1;
DEFINE_PER_CPU(int, numa_node);

void setup_nr_node_ids(void)
{
	unsigned int highest = 0;
	int node;

	for_each_node_mask(node, node_possible_map)
		highest = node;
	nr_node_ids = highest + 1;
}

/* Frames of [start_pfn, end_pfn) that no memory range of the node covers
 * (MAX_NUMNODES: of any node). */
unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn,
				      unsigned long range_end_pfn)
{
	unsigned long nr_absent = range_end_pfn - range_start_pfn;
	unsigned long start_pfn, end_pfn;
	int i;

	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
		start_pfn = clamp(start_pfn, range_start_pfn, range_end_pfn);
		end_pfn = clamp(end_pfn, range_start_pfn, range_end_pfn);
		nr_absent -= end_pfn - start_pfn;
	}
	return nr_absent;
}

unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return __absent_pages_in_range(MAX_NUMNODES, start_pfn, end_pfn);
}

/* The range and node of the last look-up, since callers walk frames in
 * order. */
struct mminit_pfnnid_cache {
	unsigned long last_start;
	unsigned long last_end;
	int last_nid;
};

static struct mminit_pfnnid_cache early_pfnnid_cache;
static DEFINE_SPINLOCK(early_pfn_lock);

int __early_pfn_to_nid(unsigned long pfn, struct mminit_pfnnid_cache *state)
{
	unsigned long start_pfn, end_pfn;
	int nid;

	if (state->last_start <= pfn && pfn < state->last_end)
		return state->last_nid;

	nid = memblock_search_pfn_nid(pfn, &start_pfn, &end_pfn);
	if (nid != -1) {
		state->last_start = start_pfn;
		state->last_end = end_pfn;
		state->last_nid = nid;
	}
	return nid;
}

int early_pfn_to_nid(unsigned long pfn)
{
	int nid;

	spin_lock(&early_pfn_lock);
	nid = __early_pfn_to_nid(pfn, &early_pfnnid_cache);
	if (nid < 0)
		nid = first_node(node_online_map);
	spin_unlock(&early_pfn_lock);
	return nid;
}

KOVRA_END_DECLS
