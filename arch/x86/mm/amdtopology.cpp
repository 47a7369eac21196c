/*
 * NUMA discovery from the AMD K8 northbridge: its eight DRAM base/limit
 * register pairs say which physical range each node owns.  Used when the
 * firmware has no affinity table.
 */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/init.h>
#include <kovra/nodemask.h>
#include <kovra/printk.h>
#include <asm/apic.h>
#include <asm/numa.h>
#include <asm/pci-direct.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/setup_arch.h>
#include <asm/x86_init.h>

KOVRA_BEGIN_DECLS

static constexpr u32 AMD_VENDOR = 0x1022;
static constexpr u8 NB_NODE_ID = 0x60;
static constexpr u8 NB_DRAM_BASE = 0x40;
static constexpr u8 NB_DRAM_LIMIT = 0x44;

static unsigned char __initdata nodeids[8];

/* The device and its function 1 that make up a K8-family northbridge. */
static bool __init is_northbridge(u32 id0, u32 id1)
{
	static const u16 nb_dev[] = { 0x1100, 0x1200, 0x1300 };
	static const u16 map_dev[] = { 0x1101, 0x1201, 0x1301 };
	bool dev = false, map = false;

	if ((id0 & 0xffff) != AMD_VENDOR)
		return false;
	for (u16 d : nb_dev)
		dev |= (id0 >> 16) == d;
	for (u16 d : map_dev)
		map |= (id1 >> 16) == d;
	return dev && map;
}

static int __init find_northbridge(void)
{
	for (int num = 0; num < 32; num++)
		if (is_northbridge(read_pci_config(0, (u8)num, 0, 0x00),
				   read_pci_config(0, (u8)num, 1, 0x00)))
			return num;
	return -ENOENT;
}

int __init amd_numa_init(void)
{
	u64 start = PFN_PHYS(0);
	u64 end = PFN_PHYS(max_pfn);
	unsigned int numnodes;
	u64 prevbase;
	int i, j, nb;
	u32 nodeid, reg;
	unsigned int bits, cores, apicid_base;

	if (!early_pci_allowed())
		return -EINVAL;

	nb = find_northbridge();
	if (nb < 0)
		return nb;
	pr_info("Scanning NUMA topology in Northbridge %d\n", nb);

	reg = read_pci_config(0, (u8)nb, 0, NB_NODE_ID);
	numnodes = ((reg >> 4) & 0xf) + 1;
	if (numnodes <= 1)
		return -ENOENT;
	pr_info("Number of physical nodes %d\n", numnodes);

	prevbase = 0;
	for (i = 0; i < 8; i++) {
		u64 base, limit;

		base = read_pci_config(0, (u8)nb, 1, (u8)(NB_DRAM_BASE + i * 8));
		limit = read_pci_config(0, (u8)nb, 1, (u8)(NB_DRAM_LIMIT + i * 8));

		nodeids[i] = (unsigned char)(nodeid = (u32)(limit & 7));
		if ((base & 3) == 0) {
			if (i < (int)numnodes)
				pr_info("Skipping disabled node %d\n", i);
			continue;
		}
		if (nodeid >= numnodes) {
			pr_info("Ignoring excess node %d (%Lx:%Lx)\n", nodeid,
				(unsigned long long)base, (unsigned long long)limit);
			continue;
		}
		if (!limit) {
			pr_info("Skipping node entry %d (base %Lx)\n", i, (unsigned long long)base);
			continue;
		}
		if ((base >> 8) & 3 || (limit >> 8) & 3) {
			pr_err("Node %d using interleaving mode %Lx/%Lx\n", nodeid,
			       (unsigned long long)((base >> 8) & 3),
			       (unsigned long long)((limit >> 8) & 3));
			return -EINVAL;
		}
		if (node_isset(nodeid, numa_nodes_parsed)) {
			pr_info("Node %d already present, skipping\n", nodeid);
			continue;
		}

		limit >>= 16;
		limit++;
		limit <<= 24;
		if (limit > end)
			limit = end;
		if (limit <= base)
			continue;

		base >>= 16;
		base <<= 24;
		if (base < start)
			base = start;
		if (limit == base) {
			pr_err("Empty node %d\n", nodeid);
			continue;
		}
		if (limit < base) {
			pr_err("Node %d bogus settings %Lx-%Lx.\n", nodeid,
			       (unsigned long long)base, (unsigned long long)limit);
			continue;
		}
		/* The ranges must come in address order. */
		if (prevbase > base) {
			pr_err("Node map not sorted %Lx,%Lx\n", (unsigned long long)prevbase,
			       (unsigned long long)base);
			return -EINVAL;
		}

		pr_info("Node %d MemBase %016Lx Limit %016Lx\n", nodeid,
			(unsigned long long)base, (unsigned long long)limit);

		prevbase = base;
		numa_add_memblk((int)nodeid, base, limit);
		node_set(nodeid, numa_nodes_parsed);
	}

	if (nodes_empty(numa_nodes_parsed))
		return -ENOENT;

	/* Each node's cores have consecutive APIC ids, from the boot
	 * processor's on. */
	bits = boot_cpu_data.x86_coreid_bits;
	cores = 1U << bits;
	apicid_base = 0;

	x86_init.mpparse.get_smp_config(1);
	if (boot_cpu_physical_apicid > 0) {
		pr_info("BSP APIC ID: %02x\n", boot_cpu_physical_apicid);
		apicid_base = boot_cpu_physical_apicid;
	}

	for_each_node_mask(i, numa_nodes_parsed)
		for (j = (int)apicid_base; j < (int)(cores + apicid_base); j++) {
			unsigned int id = ((unsigned int)i << bits) + (unsigned int)j;

			if (id < MAX_LOCAL_APIC)
				__apicid_to_node[id] = (s16)i;
		}
	return 0;
}

KOVRA_END_DECLS
