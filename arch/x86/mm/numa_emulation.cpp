/*
 * NUMA emulation ("numa=fake="): the memory of each physical node is
 * carved into several emulated nodes, so that NUMA code can be exercised
 * on a machine that has one node.  Emulated nodes keep the physical node
 * they were carved from, which decides their CPUs and default distances.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cmdline.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/kstrtox.h>
#include <kovra/memblock.h>
#include <kovra/mm.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <asm/numa.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <asm/topology.h>

KOVRA_BEGIN_DECLS

static constexpr u64 FAKE_NODE_MIN_SIZE = 32ULL << 20;
static constexpr u64 FAKE_NODE_MIN_HASH_MASK = ~(FAKE_NODE_MIN_SIZE - 1);
/* The end of the 32-bit DMA zone. */
static constexpr u64 DMA32_END = 4ULL << 30;

struct nid_map {
	int map[MAX_NUMNODES];
};

static constexpr struct nid_map identity_nids(void)
{
	struct nid_map m{};

	for (int i = 0; i < MAX_NUMNODES; i++)
		m.map[i] = i;
	return m;
}

static struct nid_map emu_nids = identity_nids();
int *const emu_nid_to_phys = emu_nids.map;

/* Bytes of the pages in [start, end) that hold no RAM. */
static u64 mem_hole_size(u64 start, u64 end)
{
	unsigned long start_pfn = PFN_UP(start);
	unsigned long end_pfn = PFN_DOWN(end);

	if (start_pfn < end_pfn)
		return PFN_PHYS(absent_pages_in_range(start_pfn, end_pfn));
	return 0;
}

/* RAM in [start, end): the holes do not count. */
static u64 mem_in(u64 start, u64 end)
{
	return end - start - mem_hole_size(start, end);
}

static int emu_find_memblk_by_nid(int nid, const struct numa_meminfo *mi)
{
	for (int i = 0; i < mi->nr_blks; i++)
		if (mi->blk[i].nid == nid)
			return i;
	return -ENOENT;
}

/* Hands the first size bytes of physical block phys_blk to emulated
 * node nid. */
static int emu_setup_memblk(struct numa_meminfo *ei, struct numa_meminfo *pi, int *nid_to_phys,
			    int nid, int phys_blk, u64 size)
{
	struct numa_memblk *eb = &ei->blk[ei->nr_blks];
	struct numa_memblk *pb = &pi->blk[phys_blk];

	if (ei->nr_blks >= NR_NODE_MEMBLKS) {
		pr_err("NUMA: Too many emulated memblks, failing emulation\n");
		return -EINVAL;
	}

	ei->nr_blks++;
	eb->start = pb->start;
	eb->end = pb->start + size;
	eb->nid = nid;

	if (nid_to_phys[nid] == NUMA_NO_NODE)
		nid_to_phys[nid] = pb->nid;

	pb->start += size;
	if (pb->start >= pb->end) {
		WARN_ON_ONCE(pb->start > pb->end);
		numa_remove_memblk_from(phys_blk, pi);
	}

	printk(KERN_INFO "Faking node %d at [mem %#018Lx-%#018Lx] (%LuMB)\n", nid,
	       (unsigned long long)eb->start, (unsigned long long)eb->end - 1,
	       (unsigned long long)((eb->end - eb->start) >> 20));
	return 0;
}

static nodemask_t physnodes_of(const struct numa_meminfo *pi)
{
	nodemask_t mask = NODE_MASK_NONE;

	for (int i = 0; i < pi->nr_blks; i++)
		node_set(pi->blk[i].nid, mask);
	return mask;
}

/*
 * Takes one emulated node's share from the front of each physical node in
 * turn until every physical node is used up.  extra_below gives the
 * running numbers that start 32 MiB larger.
 */
static int emu_carve(struct numa_meminfo *ei, struct numa_meminfo *pi, int *nid_to_phys,
		     u64 size, int nr_ids, int extra_below)
{
	nodemask_t physnode_mask = physnodes_of(pi);
	int nid = 0;
	int i;

	while (!nodes_empty(physnode_mask)) {
		for_each_node_mask(i, physnode_mask) {
			int phys_blk = emu_find_memblk_by_nid(i, pi);
			u64 start, limit, end;
			int ret;

			if (phys_blk < 0) {
				node_clear(i, physnode_mask);
				continue;
			}
			start = pi->blk[phys_blk].start;
			limit = pi->blk[phys_blk].end;

			end = start + size;
			if (nid < extra_below)
				end += FAKE_NODE_MIN_SIZE;
			/* Holes do not count towards a node's size. */
			while (mem_in(start, min(end, limit)) < size && end < limit)
				end += FAKE_NODE_MIN_SIZE;
			if (end > limit)
				end = limit;

			/* The next node should not start with a sliver of
			 * the 32-bit DMA zone. */
			if (end < DMA32_END && mem_in(end, DMA32_END) < FAKE_NODE_MIN_SIZE)
				end = DMA32_END;
			/* Nor should a remainder too small for a node be left. */
			if (end >= limit || mem_in(end, limit) < size)
				end = limit;

			ret = emu_setup_memblk(ei, pi, nid_to_phys, nid++ % nr_ids, phys_blk,
					       min(end, limit) - start);
			if (ret < 0)
				return ret;
		}
	}
	return 0;
}

static int split_nodes_interleave(struct numa_meminfo *ei, struct numa_meminfo *pi,
				  int *nid_to_phys, u64 max_addr, long nr_nodes)
{
	u64 size;
	int big;

	if (nr_nodes <= 0)
		return -EINVAL;
	if (nr_nodes > MAX_NUMNODES) {
		pr_info("numa=fake=%d too large, reducing to %d\n", (int)nr_nodes, MAX_NUMNODES);
		nr_nodes = MAX_NUMNODES;
	}

	size = (mem_in(0, max_addr) / PAGE_SIZE / nr_nodes) * PAGE_SIZE;
	/* How many nodes can take a whole extra 32 MiB from what rounding
	 * down leaves over. */
	big = (int)(((size & ~FAKE_NODE_MIN_HASH_MASK) * nr_nodes) / FAKE_NODE_MIN_SIZE);
	size &= FAKE_NODE_MIN_HASH_MASK;
	if (!size) {
		pr_err("Not enough memory for each node.  NUMA emulation disabled.\n");
		return -EINVAL;
	}
	return emu_carve(ei, pi, nid_to_phys, size, (int)nr_nodes, big);
}

static int split_nodes_size_interleave(struct numa_meminfo *ei, struct numa_meminfo *pi,
				       int *nid_to_phys, u64 max_addr, u64 size)
{
	u64 min_size;

	if (!size)
		return -EINVAL;

	/* No more nodes than node ids. */
	min_size = max(mem_in(0, max_addr) / MAX_NUMNODES, FAKE_NODE_MIN_SIZE);
	min_size = round_up(min_size, FAKE_NODE_MIN_SIZE);
	if (size < min_size) {
		pr_err("Fake node size %LuMB too small, increasing to %LuMB\n",
		       (unsigned long long)(size >> 20), (unsigned long long)(min_size >> 20));
		size = min_size;
	}
	size &= FAKE_NODE_MIN_HASH_MASK;
	return emu_carve(ei, pi, nid_to_phys, size, MAX_NUMNODES, 0);
}

int numa_emu_split(struct numa_meminfo *ei, struct numa_meminfo *pi, int *nid_to_phys,
		   char **opt, u64 max_addr)
{
	char *s = *opt;
	int ret;

	for (int i = 0; i < MAX_NUMNODES; i++)
		nid_to_phys[i] = NUMA_NO_NODE;
	memset(ei, 0, sizeof(*ei));

	/* A size carries a unit; a plain number is a node count. */
	if (strchr(s, 'M') || strchr(s, 'G'))
		ret = split_nodes_size_interleave(ei, pi, nid_to_phys, max_addr, memparse(s, &s));
	else
		ret = split_nodes_interleave(ei, pi, nid_to_phys, max_addr, simple_strtol(s, &s, 0));
	if (*s == ':')
		s++;
	*opt = s;
	return ret;
}

static struct numa_meminfo emu_ei;
static struct numa_meminfo emu_pi;

void __init numa_emulation(struct numa_meminfo *numa_meminfo, int numa_dist_cnt)
{
	const u64 max_addr = PFN_PHYS(max_pfn);
	u8 *phys_dist = nullptr;
	size_t phys_size = (size_t)numa_dist_cnt * numa_dist_cnt;
	int max_emu_nid, dfl_phys_nid;
	char *opt = emu_cmdline;
	int i, j;

	if (!opt)
		goto no_emu;

	emu_pi = *numa_meminfo;
	if (numa_emu_split(&emu_ei, &emu_pi, emu_nid_to_phys, &opt, max_addr) < 0)
		goto no_emu;

	if (numa_cleanup_meminfo(&emu_ei) < 0) {
		pr_warn("NUMA: Warning: constructed meminfo invalid, disabling emulation\n");
		goto no_emu;
	}

	/* The physical distances decide those of the emulated nodes, and
	 * the table is about to be rebuilt. */
	if (numa_dist_cnt) {
		phys_addr_t phys = memblock_find_in_range(0, PFN_PHYS(max_pfn_mapped), phys_size,
							  PAGE_SIZE);

		if (!phys) {
			pr_warn("NUMA: Warning: can't allocate copy of distance table, disabling emulation\n");
			goto no_emu;
		}
		memblock_reserve(phys, phys_size);
		phys_dist = (u8 *)__va(phys);
		memcpy(phys_dist, numa_distance_table(), phys_size);
	}

	max_emu_nid = 0;
	dfl_phys_nid = NUMA_NO_NODE;
	for (i = 0; i < MAX_NUMNODES; i++) {
		if (emu_nid_to_phys[i] == NUMA_NO_NODE)
			continue;
		max_emu_nid = i;
		if (dfl_phys_nid == NUMA_NO_NODE)
			dfl_phys_nid = emu_nid_to_phys[i];
	}
	if (dfl_phys_nid == NUMA_NO_NODE) {
		pr_warn("NUMA: Warning: can't determine default physical node, disabling emulation\n");
		goto no_emu_free;
	}

	*numa_meminfo = emu_ei;

	/* Processors go to the first emulated node of their physical one. */
	for (i = 0; i < MAX_LOCAL_APIC; i++) {
		if (__apicid_to_node[i] == NUMA_NO_NODE)
			continue;
		for (j = 0; j < MAX_NUMNODES; j++)
			if (__apicid_to_node[i] == emu_nid_to_phys[j])
				break;
		__apicid_to_node[i] = (s16)(j < MAX_NUMNODES ? j : 0);
	}

	for (i = 0; i < MAX_NUMNODES; i++)
		if (emu_nid_to_phys[i] == NUMA_NO_NODE)
			emu_nid_to_phys[i] = dfl_phys_nid;

	numa_reset_distance();
	for (i = 0; i < max_emu_nid + 1; i++) {
		for (j = 0; j < max_emu_nid + 1; j++) {
			int physi = emu_nid_to_phys[i];
			int physj = emu_nid_to_phys[j];
			int dist;

			/* A listed distance counts only when a comma ends it. */
			if (get_option(&opt, &dist) == 2)
				;
			else if (physi >= numa_dist_cnt || physj >= numa_dist_cnt)
				dist = physi == physj ? LOCAL_DISTANCE : REMOTE_DISTANCE;
			else
				dist = phys_dist[physi * numa_dist_cnt + physj];

			numa_set_distance(i, j, dist);
		}
	}

	if (phys_dist)
		memblock_free(__pa(phys_dist), phys_size);
	return;

no_emu_free:
	if (phys_dist)
		memblock_free(__pa(phys_dist), phys_size);
no_emu:
	for (i = 0; i < MAX_NUMNODES; i++)
		emu_nid_to_phys[i] = i;
}

KOVRA_END_DECLS
