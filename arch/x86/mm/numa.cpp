/*
 * NUMA discovery at boot: the firmware's affinity tables, then the AMD
 * northbridge, then one node over all memory; each method fills the same
 * block table, which goes through one clean-up, optional emulation and
 * registration.  Afterwards: node data, distances and the CPU-to-node maps.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/cpumask.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/memblock.h>
#include <kovra/mmzone.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/acpi_numa.h>
#include <asm/numa.h>
#include <asm/page.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <kovra/mm.h>
#include <kovra/cache.h>
#include <asm/topology.h>


KOVRA_BEGIN_DECLS

int numa_off;
nodemask_t numa_nodes_parsed;
struct numa_meminfo numa_meminfo;
struct pglist_data *node_data[MAX_NUMNODES];
cpumask_var_t node_to_cpumask_map[MAX_NUMNODES];
s16 __apicid_to_node[MAX_LOCAL_APIC];

/* The text after "numa=fake=": node emulation reads it. */
char *emu_cmdline;

static int numa_distance_cnt;
static u8 *numa_distance;
/* Marks a table that could not be allocated: no further attempt until
 * the next reset. */
#define NUMA_DISTANCE_FAILED ((u8 *)1)

DEFINE_PER_CPU(int, x86_cpu_to_node_map) = NUMA_NO_NODE;

struct early_node_map {
	int map[NR_CPUS];
};

static constexpr struct early_node_map no_nodes(void)
{
	struct early_node_map m{};

	for (int &node : m.map)
		node = NUMA_NO_NODE;
	return m;
}

static struct early_node_map x86_cpu_to_node_map_early = no_nodes();
int *x86_cpu_to_node_map_early_ptr = x86_cpu_to_node_map_early.map;

static int __init numa_setup(char *opt)
{
	if (!opt)
		return -EINVAL;
	if (!strncmp(opt, "off", 3))
		numa_off = 1;
	if (!strncmp(opt, "fake=", 5))
		emu_cmdline = opt + 5;
	if (!strncmp(opt, "noacpi", 6))
		acpi_numa = -1;
	return 0;
}
early_param("numa", numa_setup);

/* ---------------------------------------------------- CPU-to-node maps */

int numa_cpu_node(int cpu)
{
	u16 apicid = x86_cpu_to_apicid_early_ptr ? x86_cpu_to_apicid_early_ptr[cpu]
						 : per_cpu(x86_cpu_to_apicid, cpu);

	if (apicid != BAD_APICID)
		return __apicid_to_node[apicid];
	return NUMA_NO_NODE;
}

void numa_set_node(int cpu, int node)
{
	if (x86_cpu_to_node_map_early_ptr) {
		x86_cpu_to_node_map_early_ptr[cpu] = node;
		return;
	}
	per_cpu(x86_cpu_to_node_map, cpu) = node;
	set_cpu_numa_node(cpu, node);
}

void numa_clear_node(int cpu)
{
	numa_set_node(cpu, NUMA_NO_NODE);
}

int early_cpu_to_node(int cpu)
{
	if (x86_cpu_to_node_map_early_ptr)
		return x86_cpu_to_node_map_early_ptr[cpu];
	return per_cpu(x86_cpu_to_node_map, cpu);
}

/* Every node's CPU mask is static, so there is nothing to allocate. */
void setup_node_to_cpumask_map(void)
{
	if (nr_node_ids == MAX_NUMNODES)
		setup_nr_node_ids();
	pr_debug("Node to cpumask map for %d nodes\n", nr_node_ids);
}

/* With emulation a CPU belongs to every emulated node carved from its
 * physical node. */
void numa_add_cpu(int cpu)
{
	int nid = early_cpu_to_node(cpu);
	int physnid, i;

	BUG_ON(nid == NUMA_NO_NODE || !node_online(nid));
	physnid = emu_nid_to_phys[nid];
	for_each_online_node(i)
		if (emu_nid_to_phys[i] == physnid)
			cpumask_set_cpu(cpu, node_to_cpumask_map[i]);
}

void numa_remove_cpu(int cpu)
{
	int nid;

	for_each_online_node(nid)
		cpumask_clear_cpu(cpu, node_to_cpumask_map[nid]);
}

/* ---------------------------------------------------- memory blocks */

static int numa_add_memblk_to(int nid, u64 start, u64 end, struct numa_meminfo *mi)
{
	if (start == end)
		return 0;

	if (start > end || nid < 0 || nid >= MAX_NUMNODES) {
		pr_warn("NUMA: Warning: invalid memblk node %d [mem %#010Lx-%#010Lx]\n", nid,
			(unsigned long long)start, (unsigned long long)end - 1);
		return 0;
	}
	if (mi->nr_blks >= NR_NODE_MEMBLKS) {
		pr_err("NUMA: too many memblk ranges\n");
		return -EINVAL;
	}
	mi->blk[mi->nr_blks].start = start;
	mi->blk[mi->nr_blks].end = end;
	mi->blk[mi->nr_blks].nid = nid;
	mi->nr_blks++;
	return 0;
}

int numa_add_memblk(int nid, u64 start, u64 end)
{
	return numa_add_memblk_to(nid, start, end, &numa_meminfo);
}

void numa_remove_memblk_from(int idx, struct numa_meminfo *mi)
{
	mi->nr_blks--;
	memmove(&mi->blk[idx], &mi->blk[idx + 1], (mi->nr_blks - idx) * sizeof(mi->blk[0]));
}

/* Whether any memory region of the boot allocator overlaps the range. */
static bool memory_overlaps(u64 start, u64 end)
{
	return memblock_overlaps_region(&memblock.memory, start, end - start);
}

int numa_cleanup_meminfo(struct numa_meminfo *mi)
{
	const u64 low = 0;
	const u64 high = PFN_PHYS(max_pfn);
	int i, j, k;

	/* Trim to the end of RAM; drop what is empty or holds no memory. */
	for (i = 0; i < mi->nr_blks; i++) {
		struct numa_memblk *bi = &mi->blk[i];

		bi->start = max(bi->start, low);
		bi->end = min(bi->end, high);
		if (bi->start >= bi->end || !memory_overlaps(bi->start, bi->end))
			numa_remove_memblk_from(i--, mi);
	}

	/* Report overlaps; join blocks of one node. */
	for (i = 0; i < mi->nr_blks; i++) {
		struct numa_memblk *bi = &mi->blk[i];

		for (j = i + 1; j < mi->nr_blks; j++) {
			struct numa_memblk *bj = &mi->blk[j];
			u64 start, end;

			if (bi->end > bj->start && bi->start < bj->end) {
				if (bi->nid != bj->nid) {
					pr_err("NUMA: node %d [mem %#010Lx-%#010Lx] overlaps with node %d [mem %#010Lx-%#010Lx]\n",
					       bi->nid, (unsigned long long)bi->start,
					       (unsigned long long)bi->end - 1, bj->nid,
					       (unsigned long long)bj->start,
					       (unsigned long long)bj->end - 1);
					return -EINVAL;
				}
				pr_warn("NUMA: Warning: node %d [mem %#010Lx-%#010Lx] overlaps with itself [mem %#010Lx-%#010Lx]\n",
					bi->nid, (unsigned long long)bi->start, (unsigned long long)bi->end - 1,
					(unsigned long long)bj->start, (unsigned long long)bj->end - 1);
			}

			if (bi->nid != bj->nid)
				continue;
			start = min(bi->start, bj->start);
			end = max(bi->end, bj->end);
			/* Not across a block of another node. */
			for (k = 0; k < mi->nr_blks; k++) {
				struct numa_memblk *bk = &mi->blk[k];

				if (bi->nid == bk->nid)
					continue;
				if (start < bk->end && end > bk->start)
					break;
			}
			if (k < mi->nr_blks)
				continue;
			pr_info("NUMA: Node %d [mem %#010Lx-%#010Lx] + [mem %#010Lx-%#010Lx] -> [mem %#010Lx-%#010Lx]\n",
				bi->nid, (unsigned long long)bi->start, (unsigned long long)bi->end - 1,
				(unsigned long long)bj->start, (unsigned long long)bj->end - 1,
				(unsigned long long)start, (unsigned long long)end - 1);
			bi->start = start;
			bi->end = end;
			numa_remove_memblk_from(j--, mi);
		}
	}

	/* The rest of the table is unused. */
	for (i = mi->nr_blks; i < NR_NODE_MEMBLKS; i++) {
		mi->blk[i].start = mi->blk[i].end = 0;
		mi->blk[i].nid = NUMA_NO_NODE;
	}
	return 0;
}

static void numa_nodemask_from_meminfo(nodemask_t *nodemask, const struct numa_meminfo *mi)
{
	for (int i = 0; i < NR_NODE_MEMBLKS; i++)
		if (mi->blk[i].start != mi->blk[i].end && mi->blk[i].nid != NUMA_NO_NODE)
			node_set(mi->blk[i].nid, *nodemask);
}

/* ---------------------------------------------------- distances */

void numa_reset_distance(void)
{
	size_t size = (size_t)numa_distance_cnt * numa_distance_cnt;

	/* The failure mark holds no memory. */
	if (numa_distance_cnt)
		memblock_free(__pa(numa_distance), size);
	numa_distance_cnt = 0;
	numa_distance = nullptr;
}

int numa_distance_count(void)
{
	return numa_distance_cnt;
}

const u8 *numa_distance_table(void)
{
	return numa_distance_cnt ? numa_distance : nullptr;
}

/* Sized for every node known so far: parsed ones and those with memory. */
static int numa_alloc_distance(void)
{
	nodemask_t nodes_parsed = numa_nodes_parsed;
	size_t size;
	phys_addr_t phys;
	int i, j, cnt = 0;

	numa_nodemask_from_meminfo(&nodes_parsed, &numa_meminfo);
	for_each_node_mask(i, nodes_parsed)
		cnt = i;
	cnt++;
	size = (size_t)cnt * cnt;

	phys = memblock_find_in_range(0, PFN_PHYS(max_pfn_mapped), size, PAGE_SIZE);
	if (!phys) {
		pr_warn("NUMA: Warning: can't allocate distance table!\n");
		numa_distance = NUMA_DISTANCE_FAILED;
		return -ENOMEM;
	}
	memblock_reserve(phys, size);

	numa_distance = (u8 *)__va(phys);
	numa_distance_cnt = cnt;
	for (i = 0; i < cnt; i++)
		for (j = 0; j < cnt; j++)
			numa_distance[i * cnt + j] = i == j ? LOCAL_DISTANCE : REMOTE_DISTANCE;
	pr_debug("NUMA: Initialized distance table, cnt=%d\n", cnt);
	return 0;
}

/* The table is deliberately left as the firmware wrote it, even when it
 * is not symmetric. */
void numa_set_distance(int from, int to, int distance)
{
	if (!numa_distance && numa_alloc_distance() < 0)
		return;

	if (from >= numa_distance_cnt || to >= numa_distance_cnt || from < 0 || to < 0) {
		pr_warn_once("NUMA: Warning: node ids are out of bound, from=%d to=%d distance=%d\n",
			     from, to, distance);
		return;
	}
	if ((u8)distance != distance || (from == to && distance != LOCAL_DISTANCE)) {
		pr_warn_once("NUMA: Warning: invalid distance parameter, from=%d to=%d distance=%d\n",
			     from, to, distance);
		return;
	}
	numa_distance[from * numa_distance_cnt + to] = (u8)distance;
}

int __node_distance(int from, int to)
{
	if (from >= numa_distance_cnt || to >= numa_distance_cnt)
		return from == to ? LOCAL_DISTANCE : REMOTE_DISTANCE;
	return numa_distance[from * numa_distance_cnt + to];
}

/* Hot-added memory goes to the node whose block holds it. */
int memory_add_physaddr_to_nid(u64 start)
{
	const struct numa_meminfo *mi = &numa_meminfo;
	int nid = mi->blk[0].nid;

	for (int i = 0; i < mi->nr_blks; i++)
		if (mi->blk[i].start <= start && mi->blk[i].end > start)
			nid = mi->blk[i].nid;
	return nid;
}

/* ---------------------------------------------------- nodes */

/* A node's pglist_data, from its own memory when there is some. */
static void __init alloc_node_data(int nid)
{
	const size_t nd_size = round_up(sizeof(pg_data_t), PAGE_SIZE);
	phys_addr_t nd_pa;
	int tnid;

	nd_pa = memblock_alloc_nid(nd_size, SMP_CACHE_BYTES, nid);
	if (!nd_pa)
		nd_pa = __memblock_alloc_base(nd_size, SMP_CACHE_BYTES, MEMBLOCK_ALLOC_ACCESSIBLE);
	if (!nd_pa) {
		pr_err("Cannot find %zu bytes in node %d\n", nd_size, nid);
		return;
	}

	printk(KERN_INFO "NODE_DATA(%d) allocated [mem %#010Lx-%#010Lx]\n", nid,
	       (unsigned long long)nd_pa, (unsigned long long)(nd_pa + nd_size - 1));
	tnid = early_pfn_to_nid(nd_pa >> PAGE_SHIFT);
	if (tnid != nid)
		printk(KERN_INFO "    NODE_DATA(%d) on node %d\n", nid, tnid);

	node_data[nid] = (pg_data_t *)__va(nd_pa);
	memset(NODE_DATA(nid), 0, sizeof(pg_data_t));
	node_set_online(nid);
}

/* Nodes with memory in the boot allocator's reserved ranges hold the
 * kernel: none of their memory may be hot-removed. */
static void __init numa_clear_kernel_node_hotplug(void)
{
	nodemask_t numa_kernel_nodes = NODE_MASK_NONE;
	struct memblock_region *r;

	for (int i = 0; i < numa_meminfo.nr_blks; i++) {
		struct numa_memblk *mb = &numa_meminfo.blk[i];

		WARN_ON(memblock_set_node(mb->start, mb->end - mb->start, &memblock.reserved, mb->nid));
	}

	for_each_memblock(reserved, r)
		if (r->nid != MAX_NUMNODES)
			node_set(r->nid, numa_kernel_nodes);

	for (int i = 0; i < numa_meminfo.nr_blks; i++) {
		struct numa_memblk *mb = &numa_meminfo.blk[i];

		if (!node_isset(mb->nid, numa_kernel_nodes))
			continue;
		WARN_ON_ONCE(memblock_clear_hotplug(mb->start, mb->end - mb->start));
	}
}

/* The blocks must cover all RAM but less than 1 MiB. */
static bool __init numa_meminfo_cover_memory(const struct numa_meminfo *mi)
{
	u64 numaram = 0, e820ram;

	for (int i = 0; i < mi->nr_blks; i++) {
		u64 s = mi->blk[i].start >> PAGE_SHIFT;
		u64 e = mi->blk[i].end >> PAGE_SHIFT;

		numaram += e - s;
		numaram -= __absent_pages_in_range(mi->blk[i].nid, s, e);
		if ((s64)numaram < 0)
			numaram = 0;
	}

	e820ram = max_pfn - absent_pages_in_range(0, max_pfn);
	if ((s64)(e820ram - numaram) >= (1 << (20 - PAGE_SHIFT))) {
		pr_err("NUMA: nodes only cover %LuMB of your %LuMB e820 RAM. Not used.\n",
		       (unsigned long long)((numaram << PAGE_SHIFT) >> 20),
		       (unsigned long long)((e820ram << PAGE_SHIFT) >> 20));
		return false;
	}
	return true;
}

static int __init numa_register_memblks(struct numa_meminfo *mi)
{
	int nid;

	/* Nodes with processors and no memory count too. */
	node_possible_map = numa_nodes_parsed;
	numa_nodemask_from_meminfo(&node_possible_map, mi);
	if (WARN_ON(nodes_empty(node_possible_map)))
		return -EINVAL;

	for (int i = 0; i < mi->nr_blks; i++) {
		struct numa_memblk *mb = &mi->blk[i];

		memblock_set_node(mb->start, mb->end - mb->start, &memblock.memory, mb->nid);
	}

	numa_clear_kernel_node_hotplug();

	if (!numa_meminfo_cover_memory(mi))
		return -EINVAL;

	for_each_node_mask(nid, node_possible_map) {
		u64 start = PFN_PHYS(max_pfn);
		u64 end = 0;

		for (int i = 0; i < mi->nr_blks; i++) {
			if (nid != mi->blk[i].nid)
				continue;
			start = min(mi->blk[i].start, start);
			end = max(mi->blk[i].end, end);
		}
		if (start >= end)
			continue;
		/* Too small to be worth a node of its own. */
		if (end && (end - start) < NODE_MIN_SIZE)
			continue;
		alloc_node_data(nid);
	}

	memblock_dump_all();
	return 0;
}

/* CPUs without a node take the online nodes in turn. */
static void __init numa_init_array(void)
{
	int rr = first_node(node_online_map);

	for (int i = 0; i < nr_cpu_ids; i++) {
		if (early_cpu_to_node(i) != NUMA_NO_NODE)
			continue;
		numa_set_node(i, rr);
		rr = next_node_in(rr, node_online_map);
	}
}

static int __init numa_init(int (*init_func)(void))
{
	int ret;

	for (int i = 0; i < MAX_LOCAL_APIC; i++)
		__apicid_to_node[i] = NUMA_NO_NODE;

	nodes_clear(numa_nodes_parsed);
	nodes_clear(node_possible_map);
	nodes_clear(node_online_map);
	nr_online_nodes = 0;
	memset(&numa_meminfo, 0, sizeof(numa_meminfo));
	WARN_ON(memblock_set_node(0, ~(phys_addr_t)0, &memblock.memory, MAX_NUMNODES));
	WARN_ON(memblock_set_node(0, ~(phys_addr_t)0, &memblock.reserved, MAX_NUMNODES));
	/* A failed firmware description may have left hot-plug marks. */
	WARN_ON(memblock_clear_hotplug(0, ~(phys_addr_t)0));
	numa_reset_distance();

	ret = init_func();
	if (ret < 0)
		return ret;
	ret = numa_cleanup_meminfo(&numa_meminfo);
	if (ret < 0)
		return ret;
	numa_emulation(&numa_meminfo, numa_distance_cnt);
	ret = numa_register_memblks(&numa_meminfo);
	if (ret < 0)
		return ret;

	for (int i = 0; i < nr_cpu_ids; i++) {
		int nid = early_cpu_to_node(i);

		if (nid == NUMA_NO_NODE)
			continue;
		if (!node_online(nid))
			numa_clear_node(i);
	}
	numa_init_array();
	return 0;
}

/* One node, 0, over all memory. */
static int __init dummy_numa_init(void)
{
	printk(KERN_INFO "%s\n", numa_off ? "NUMA turned off" : "No NUMA configuration found");
	printk(KERN_INFO "Faking a node at [mem %#018Lx-%#018Lx]\n", 0ULL,
	       (unsigned long long)PFN_PHYS(max_pfn) - 1);

	node_set(0, numa_nodes_parsed);
	numa_add_memblk(0, 0, PFN_PHYS(max_pfn));
	return 0;
}

/* The firmware tables count only when no entry disabled them. */
static int __init x86_acpi_numa_init(void)
{
	int ret = acpi_numa_init();

	if (ret < 0)
		return ret;
	return srat_disabled() ? -EINVAL : 0;
}

static int __init x86_numa_init(void)
{
	if (!numa_off) {
		if (!numa_init(x86_acpi_numa_init))
			return 0;
		if (!numa_init(amd_numa_init))
			return 0;
	}
	return numa_init(dummy_numa_init);
}

void __init initmem_init(void)
{
	x86_numa_init();
}

/* A node with processors and no memory still needs its node data and
 * (empty) zones. */
static void __init init_memory_less_node(int nid)
{
	unsigned long zones_size[MAX_NR_ZONES] = {};
	unsigned long zholes_size[MAX_NR_ZONES] = {};

	alloc_node_data(nid);
	free_area_init_node(nid, zones_size, 0, zholes_size);
}

void __init init_cpu_to_node(void)
{
	int cpu;

	BUG_ON(!x86_cpu_to_apicid_early_ptr);
	for_each_possible_cpu(cpu) {
		int node = numa_cpu_node(cpu);

		if (node == NUMA_NO_NODE)
			continue;
		if (!node_online(node))
			init_memory_less_node(node);
		numa_set_node(cpu, node);
	}
}

KOVRA_END_DECLS
