/* The vmalloc tests' fixture: the allocator set up once per program, and
 * after every test the whole window must be free again once everything
 * lazily kept is purged, with no page mapped and none leaked. */
#ifndef HOST_VMALLOC_FIXTURE_H
#define HOST_VMALLOC_FIXTURE_H

#include <gtest/gtest.h>

#include <kovra/cpumask.h>
#include <kovra/list.h>
#include <kovra/radix-tree.h>
#include <kovra/vmalloc.h>
#include "vmalloc_env.h"
#include "../../mm/vmalloc_internal.h"

using namespace kovra;

constexpr unsigned long PG = 4096;
constexpr unsigned long MB = 1UL << 20;

class Vmalloc : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool initialised;

		if (!initialised) {
			set_cpu_possible(0, true);
			set_cpu_online(0, true);
			radix_tree_init();
			vmalloc_init();
			initialised = true;
		}
		vmalloc_host_flushes.clear();
		vmalloc_host_log.clear();
		vmalloc_host_alloc_reports.clear();
		vmalloc_host_alloc_budget = -1;
		vmalloc_host_map_budget = -1;
		warns_before = host_warn_count;
	}

	void TearDown() override
	{
		vm_unmap_aliases();
		for (struct vmap_area *va = list_first_entry_or_null(&vmap_area_list, struct vmap_area, list);
		     va && &va->list != &vmap_area_list; va = list_next_entry(va, list))
			ADD_FAILURE() << "range left: " << std::hex << va->va_start << "-" << va->va_end;
		EXPECT_TRUE(list_empty(&vmap_area_list));
		EXPECT_TRUE(vmalloc_host_ptes.empty());
		EXPECT_EQ(vmalloc_host_pages_in_use, 0);
		EXPECT_TRUE(vmalloc_host_queued_work.empty());
		for (int cpu = 1; cpu < 8; cpu++)
			set_cpu_online(cpu, false);
	}

	int warnings() const { return host_warn_count - warns_before; }

	/* Whether any recorded flush covers [start, end). */
	static bool flushed(unsigned long start, unsigned long end)
	{
		for (auto &f : vmalloc_host_flushes)
			if (f.first <= start && f.second >= end)
				return true;
		return false;
	}

	int warns_before = 0;
};

#endif
