/* The processor caches from the deterministic cache leaves (CPUID 4, or
 * 0x8000001d on AMD, or synthesised from AMD's legacy leaves) and from the
 * legacy CPUID 2 descriptors. */
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/cacheinfo.h>
#include <kovra/cpumask.h>
#include <kovra/smp.h>
#include <asm/topology.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include "cpu.h"

KOVRA_BEGIN_DECLS

#define LVL_1_INST	1
#define LVL_1_DATA	2
#define LVL_2		3
#define LVL_3		4
#define LVL_TRACE	5

struct _cache_table {
	unsigned char descriptor;
	char cache_type;
	short size;
};

static const struct _cache_table cache_table[] = {
	{ 0x06, LVL_1_INST, 8 },	{ 0x08, LVL_1_INST, 16 },	{ 0x09, LVL_1_INST, 32 },
	{ 0x0a, LVL_1_DATA, 8 },	{ 0x0c, LVL_1_DATA, 16 },	{ 0x0d, LVL_1_DATA, 16 },
	{ 0x0e, LVL_1_DATA, 24 },	{ 0x21, LVL_2, 256 },		{ 0x22, LVL_3, 512 },
	{ 0x23, LVL_3, 1024 },		{ 0x25, LVL_3, 2048 },		{ 0x29, LVL_3, 4096 },
	{ 0x2c, LVL_1_DATA, 32 },	{ 0x30, LVL_1_INST, 32 },	{ 0x39, LVL_2, 128 },
	{ 0x3a, LVL_2, 192 },		{ 0x3b, LVL_2, 128 },		{ 0x3c, LVL_2, 256 },
	{ 0x3d, LVL_2, 384 },		{ 0x3e, LVL_2, 512 },		{ 0x3f, LVL_2, 256 },
	{ 0x41, LVL_2, 128 },		{ 0x42, LVL_2, 256 },		{ 0x43, LVL_2, 512 },
	{ 0x44, LVL_2, 1024 },		{ 0x45, LVL_2, 2048 },		{ 0x46, LVL_3, 4096 },
	{ 0x47, LVL_3, 8192 },		{ 0x48, LVL_2, 3072 },		{ 0x49, LVL_3, 4096 },
	{ 0x4a, LVL_3, 6144 },		{ 0x4b, LVL_3, 8192 },		{ 0x4c, LVL_3, 12288 },
	{ 0x4d, LVL_3, 16384 },		{ 0x4e, LVL_2, 6144 },		{ 0x60, LVL_1_DATA, 16 },
	{ 0x66, LVL_1_DATA, 8 },	{ 0x67, LVL_1_DATA, 16 },	{ 0x68, LVL_1_DATA, 32 },
	{ 0x70, LVL_TRACE, 12 },	{ 0x71, LVL_TRACE, 16 },	{ 0x72, LVL_TRACE, 32 },
	{ 0x73, LVL_TRACE, 64 },	{ 0x78, LVL_2, 1024 },		{ 0x79, LVL_2, 128 },
	{ 0x7a, LVL_2, 256 },		{ 0x7b, LVL_2, 512 },		{ 0x7c, LVL_2, 1024 },
	{ 0x7d, LVL_2, 2048 },		{ 0x7f, LVL_2, 512 },		{ 0x80, LVL_2, 512 },
	{ 0x82, LVL_2, 256 },		{ 0x83, LVL_2, 512 },		{ 0x84, LVL_2, 1024 },
	{ 0x85, LVL_2, 2048 },		{ 0x86, LVL_2, 512 },		{ 0x87, LVL_2, 1024 },
	{ 0xd0, LVL_3, 512 },		{ 0xd1, LVL_3, 1024 },		{ 0xd2, LVL_3, 2048 },
	{ 0xd6, LVL_3, 1024 },		{ 0xd7, LVL_3, 2048 },		{ 0xd8, LVL_3, 4096 },
	{ 0xdc, LVL_3, 2048 },		{ 0xdd, LVL_3, 4096 },		{ 0xde, LVL_3, 8192 },
	{ 0xe2, LVL_3, 2048 },		{ 0xe3, LVL_3, 4096 },		{ 0xe4, LVL_3, 8192 },
	{ 0xea, LVL_3, 12288 },		{ 0xeb, LVL_3, 18432 },		{ 0xec, LVL_3, 24576 },
	{ 0x00, 0, 0 },
};
static_assert(ARRAY_SIZE(cache_table) == 73);

enum _cache_type {
	CTYPE_NULL = 0,
	CTYPE_DATA = 1,
	CTYPE_INST = 2,
	CTYPE_UNIFIED = 3,
};

#define EAX_TYPE(eax)		((eax) & 0x1f)
#define EAX_LEVEL(eax)		(((eax) >> 5) & 0x7)
#define EAX_SHARING(eax)	(((eax) >> 14) & 0xfff)
#define EBX_LINE(ebx)		((ebx) & 0xfff)
#define EBX_PARTS(ebx)		(((ebx) >> 12) & 0x3ff)
#define EBX_WAYS(ebx)		(((ebx) >> 22) & 0x3ff)

u16 num_cache_leaves;

/* AMD's legacy associativity codes in ways; 0xffff is fully associative. */
static const unsigned short assocs[16] = {
	0, 1, 2, 0, 4, 0, 8, 0, 16, 0, 32, 48, 64, 96, 128, 0xffff,
};
static const unsigned char levels[] = { 1, 1, 2, 3 };
static const unsigned char types[] = { 1, 2, 3, 3 };

static void amd_cpuid4(int leaf, u32 *eax, u32 *ebx, u32 *ecx)
{
	u32 dummy, l1d, l1i, l2, l3;
	unsigned int line_size, lines_per_tag, assoc, size_in_kb;
	unsigned int ways;
	bool halve = false;

	*eax = *ebx = *ecx = 0;
	cpuid_regs(0x80000005, &dummy, &dummy, &l1d, &l1i);
	cpuid_regs(0x80000006, &dummy, &dummy, &l2, &l3);

	switch (leaf) {
	case 0:
	case 1: {
		u32 l1 = leaf == 0 ? l1d : l1i;

		if (!l1)
			return;
		line_size = l1 & 0xff;
		lines_per_tag = (l1 >> 8) & 0xff;
		assoc = (l1 >> 16) & 0xff;
		size_in_kb = l1 >> 24;
		break;
	}
	case 2:
		if (!l2)
			return;
		line_size = l2 & 0xff;
		lines_per_tag = (l2 >> 8) & 0xf;
		assoc = (l2 >> 12) & 0xf;
		size_in_kb = (unsigned int)cpu_data(smp_processor_id()).x86_cache_size;
		break;
	case 3:
		if (!l3)
			return;
		line_size = l3 & 0xff;
		lines_per_tag = (l3 >> 8) & 0xf;
		assoc = (l3 >> 12) & 0xf;
		size_in_kb = (l3 >> 18) * 512;
		/* Each node of the package has half of the L3. */
		if (boot_cpu_has(X86_FEATURE_AMD_DCM)) {
			size_in_kb = size_in_kb >> 1;
			halve = true;
		}
		break;
	default:
		return;
	}

	/* A zero line size does not occur on real processors; a leaf that
	 * claims one describes nothing. */
	if (!line_size)
		return;

	ways = assocs[assoc & 0xf];
	if (halve)
		ways >>= 1;
	*eax = 1u << 8 | (u32)types[leaf] | (u32)levels[leaf] << 5 |
	       (u32)(cpu_data(smp_processor_id()).x86_max_cores - 1) << 26;
	if (ways == 0xffff)
		*eax |= 1u << 9;
	*ebx = (line_size - 1) | (lines_per_tag - 1) << 12 | ((ways - 1) & 0x3ff) << 22;
	*ecx = (u32)(size_in_kb * 1024 / line_size / (((ways - 1) & 0x3ff) + 1) - 1);
}

int cpuid4_cache_lookup_regs(int index, struct _cpuid4_info_regs *this_leaf)
{
	u32 eax, ebx, ecx, edx;

	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD) {
		if (boot_cpu_has(X86_FEATURE_TOPOEXT))
			cpuid_count_regs(0x8000001d, (u32)index, &eax, &ebx, &ecx, &edx);
		else
			amd_cpuid4(index, &eax, &ebx, &ecx);
		/* No northbridge is known, so no L3 gets one. */
		this_leaf->nb = nullptr;
	} else {
		cpuid_count_regs(4, (u32)index, &eax, &ebx, &ecx, &edx);
	}

	if (EAX_TYPE(eax) == CTYPE_NULL)
		return -EIO;

	this_leaf->eax = eax;
	this_leaf->ebx = ebx;
	this_leaf->ecx = ecx;
	this_leaf->size = (unsigned long)(ecx + 1) * (EBX_LINE(ebx) + 1) * (EBX_PARTS(ebx) + 1) *
			  (EBX_WAYS(ebx) + 1);
	return 0;
}

int find_num_cache_leaves(struct cpuinfo_x86 *c)
{
	unsigned int eax, ebx, ecx, edx, op;
	int i = -1;

	op = c->x86_vendor == X86_VENDOR_AMD ? 0x8000001d : 4;
	do {
		++i;
		cpuid_count_regs(op, (u32)i, &eax, &ebx, &ecx, &edx);
	} while (EAX_TYPE(eax) != CTYPE_NULL);
	return i;
}

void init_amd_cacheinfo(struct cpuinfo_x86 *c)
{
	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		num_cache_leaves = (u16)find_num_cache_leaves(c);
	} else if (c->extended_cpuid_level >= 0x80000006) {
		if (cpuid_reg_edx(0x80000006) & 0xf000)
			num_cache_leaves = 4;
		else
			num_cache_leaves = 3;
	}
}

unsigned int init_intel_cacheinfo(struct cpuinfo_x86 *c)
{
	unsigned int trace = 0, l1i = 0, l1d = 0, l2 = 0, l3 = 0;
	unsigned int new_l1d = 0, new_l1i = 0, new_l2 = 0, new_l3 = 0;
	unsigned int l2_id = 0, l3_id = 0;
	int cpu = smp_processor_id();

	if (c->cpuid_level > 3) {
		/* Counted on the first processor that has the leaf. */
		if (!num_cache_leaves)
			num_cache_leaves = (u16)find_num_cache_leaves(c);

		for (int i = 0; i < num_cache_leaves; i++) {
			struct _cpuid4_info_regs this_leaf = {};
			unsigned int num_threads_sharing, index_msb;

			if (cpuid4_cache_lookup_regs(i, &this_leaf))
				continue;
			switch (EAX_LEVEL(this_leaf.eax)) {
			case 1:
				if (EAX_TYPE(this_leaf.eax) == CTYPE_DATA)
					new_l1d = (unsigned int)(this_leaf.size / 1024);
				else if (EAX_TYPE(this_leaf.eax) == CTYPE_INST)
					new_l1i = (unsigned int)(this_leaf.size / 1024);
				break;
			case 2:
				new_l2 = (unsigned int)(this_leaf.size / 1024);
				num_threads_sharing = 1 + EAX_SHARING(this_leaf.eax);
				index_msb = cpu_order(num_threads_sharing);
				l2_id = c->apicid & ~((1u << index_msb) - 1);
				break;
			case 3:
				new_l3 = (unsigned int)(this_leaf.size / 1024);
				num_threads_sharing = 1 + EAX_SHARING(this_leaf.eax);
				index_msb = cpu_order(num_threads_sharing);
				l3_id = c->apicid & ~((1u << index_msb) - 1);
				break;
			default:
				break;
			}
		}
	}

	/* The legacy descriptors: only the trace cache on family 15 when
	 * leaf 4 answered. */
	if ((num_cache_leaves == 0 || c->x86 == 15) && c->cpuid_level > 1) {
		u32 regs[4];
		unsigned char *dp = (unsigned char *)regs;
		int n = (int)(cpuid_reg_eax(2) & 0xFF);

		for (int i = 0; i < n; i++) {
			cpuid_regs(2, &regs[0], &regs[1], &regs[2], &regs[3]);
			for (int j = 0; j < 4; j++)
				if (regs[j] & (1u << 31))
					regs[j] = 0;
			for (int j = 1; j < 16; j++) {
				unsigned char des = dp[j];
				const struct _cache_table *t;

				if (!des)
					continue;
				for (t = cache_table; t->descriptor; t++)
					if (t->descriptor == des)
						break;
				if (!t->descriptor)
					continue;
				if (num_cache_leaves != 0 && c->x86 == 15)
					continue;
				switch (t->cache_type) {
				case LVL_1_INST:
					l1i += t->size;
					break;
				case LVL_1_DATA:
					l1d += t->size;
					break;
				case LVL_2:
					l2 += t->size;
					break;
				case LVL_3:
					l3 += t->size;
					break;
				case LVL_TRACE:
					trace += t->size;
					break;
				default:
					break;
				}
			}
		}
	}

	if (new_l1d)
		l1d = new_l1d;
	if (new_l1i)
		l1i = new_l1i;
	if (new_l2) {
		l2 = new_l2;
		per_cpu(cpu_llc_id, cpu) = (u16)l2_id;
	}
	if (new_l3) {
		l3 = new_l3;
		per_cpu(cpu_llc_id, cpu) = (u16)l3_id;
	}
	if (per_cpu(cpu_llc_id, cpu) == BAD_APICID)
		per_cpu(cpu_llc_id, cpu) = c->phys_proc_id;

	c->x86_cache_size = (int)(l3 ? l3 : (l2 ? l2 : (l1i + l1d)));
	return l2;
}

/* ------------------------------------------- the per-CPU cache records */

static const enum cache_type cache_type_map[] = {
	CACHE_TYPE_NOCACHE,	/* CTYPE_NULL */
	CACHE_TYPE_DATA,	/* CTYPE_DATA */
	CACHE_TYPE_INST,	/* CTYPE_INST */
	CACHE_TYPE_UNIFIED,	/* CTYPE_UNIFIED */
};

static bool has_cache_records(unsigned int cpu)
{
	struct cpu_cacheinfo *ci = get_cpu_cacheinfo(cpu);

	return ci && ci->info_list;
}

static struct cacheinfo *leaf_of(unsigned int cpu, int index)
{
	return &get_cpu_cacheinfo(cpu)->info_list[index];
}

/* The CPUs sharing an AMD leaf: by APIC id with the topology leaves, by
 * the last-level-cache map for the L3 without them.  False when the
 * generic rule applies. */
static bool cache_shared_amd_cpu_map_setup(unsigned int cpu, int index,
					   const struct _cpuid4_info_regs *base)
{
	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		unsigned int apicid, nshared, first, last;
		unsigned int i, sibling;

		nshared = EAX_SHARING(base->eax) + 1;
		apicid = cpu_data(cpu).apicid;
		first = apicid - (apicid % nshared);
		last = first + nshared - 1;

		for_each_online_cpu(i) {
			apicid = cpu_data(i).apicid;
			if (apicid < first || apicid > last || !has_cache_records(i))
				continue;
			for_each_online_cpu(sibling) {
				apicid = cpu_data(sibling).apicid;
				if (apicid < first || apicid > last)
					continue;
				cpumask_set_cpu(sibling, &leaf_of(i, index)->shared_cpu_map);
			}
		}
		return true;
	}
	if (index == 3) {
		unsigned int i, sibling;

		for_each_cpu(i, cpu_llc_shared_mask(cpu)) {
			if (!has_cache_records(i))
				continue;
			for_each_cpu(sibling, cpu_llc_shared_mask(cpu)) {
				if (!cpu_online(sibling))
					continue;
				cpumask_set_cpu(sibling, &leaf_of(i, index)->shared_cpu_map);
			}
		}
		return true;
	}
	return false;
}

static void cache_shared_cpu_map_setup(unsigned int cpu, int index,
				       const struct _cpuid4_info_regs *base)
{
	struct cacheinfo *this_leaf = leaf_of(cpu, index);
	unsigned int num_threads_sharing;

	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD &&
	    cache_shared_amd_cpu_map_setup(cpu, index, base))
		return;

	cpumask_set_cpu(cpu, &this_leaf->shared_cpu_map);
	num_threads_sharing = 1 + EAX_SHARING(base->eax);
	if (num_threads_sharing == 1)
		return;

	unsigned int index_msb = cpu_order(num_threads_sharing);
	unsigned int i;

	for_each_online_cpu(i) {
		if (i == cpu || !has_cache_records(i))
			continue;
		if (cpu_data(i).apicid >> index_msb != cpu_data(cpu).apicid >> index_msb)
			continue;
		cpumask_set_cpu(i, &this_leaf->shared_cpu_map);
		cpumask_set_cpu(cpu, &leaf_of(i, index)->shared_cpu_map);
	}
}

static void ci_leaf_init(struct cacheinfo *this_leaf, const struct _cpuid4_info_regs *base)
{
	this_leaf->level = EAX_LEVEL(base->eax);
	this_leaf->type = cache_type_map[EAX_TYPE(base->eax) & 3];
	this_leaf->coherency_line_size = EBX_LINE(base->ebx) + 1;
	this_leaf->ways_of_associativity = EBX_WAYS(base->ebx) + 1;
	this_leaf->size = (unsigned int)base->size;
	this_leaf->number_of_sets = base->ecx + 1;
	this_leaf->physical_line_partition = EBX_PARTS(base->ebx) + 1;
	this_leaf->priv = base->nb;
}

struct cache_work {
	unsigned int cpu;
	int ret;
};

static void __init_cache_level(void *arg)
{
	struct cache_work *w = (struct cache_work *)arg;
	struct cpu_cacheinfo *ci = get_cpu_cacheinfo(w->cpu);

	if (!num_cache_leaves) {
		w->ret = -ENOENT;
		return;
	}
	if (!ci) {
		w->ret = -EINVAL;
		return;
	}
	ci->num_levels = 3;
	ci->num_leaves = num_cache_leaves;
	w->ret = 0;
}

static void __populate_cache_leaves(void *arg)
{
	struct cache_work *w = (struct cache_work *)arg;
	struct cpu_cacheinfo *ci = get_cpu_cacheinfo(w->cpu);

	w->ret = 0;
	for (unsigned int idx = 0; idx < ci->num_leaves; idx++) {
		struct _cpuid4_info_regs id4_regs = {};

		w->ret = cpuid4_cache_lookup_regs((int)idx, &id4_regs);
		if (w->ret)
			return;
		ci_leaf_init(&ci->info_list[idx], &id4_regs);
		cache_shared_cpu_map_setup(w->cpu, (int)idx, &id4_regs);
	}
}

/* Each runs on the CPU it describes, so that CPUID answers for it. */
int init_cache_level(unsigned int cpu)
{
	struct cache_work w = { cpu, 0 };
	int ret = smp_call_function_single((int)cpu, __init_cache_level, &w, 1);

	return ret ? ret : w.ret;
}

int populate_cache_leaves(unsigned int cpu)
{
	struct cache_work w = { cpu, 0 };
	int ret = smp_call_function_single((int)cpu, __populate_cache_leaves, &w, 1);

	return ret ? ret : w.ret;
}

KOVRA_END_DECLS
