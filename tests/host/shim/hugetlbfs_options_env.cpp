/* Host stand-ins for what the huge-page file system's option parser asks
 * of the rest of the kernel: the pools (a 2 MiB default one, configured
 * with hugetlbfs_host_pages pages, and a 1 GiB one when
 * hugetlbfs_host_giga is set) and id maps in which 4242 has no mapping. */
#include <kovra/hugetlb.h>
#include <kovra/user_namespace.h>
#include "hugetlbfs_options_env.h"

namespace kovra {

struct hstate hstates[HUGE_MAX_HSTATE];
int hugetlb_max_hstate;
int default_hstate_idx;

void hugetlbfs_host_pools(unsigned long pages, bool giga)
{
	hstates[0] = {};
	hstates[0].order = 9;
	hstates[0].mask = ~((2UL << 20) - 1);
	hstates[0].max_huge_pages = pages;
	hstates[1] = {};
	hstates[1].order = 18;
	hstates[1].mask = ~((1UL << 30) - 1);
	hugetlb_max_hstate = giga ? 2 : 1;
	default_hstate_idx = 0;
}

struct hstate *size_to_hstate(unsigned long size)
{
	for (int i = 0; i < hugetlb_max_hstate; i++)
		if ((4096UL << hstates[i].order) == size)
			return &hstates[i];
	return nullptr;
}

struct user_namespace *current_user_ns(void)
{
	return nullptr;
}

kuid_t make_kuid(struct user_namespace *from, u32 uid)
{
	return kuid_t{ uid == HUGETLBFS_HOST_UNMAPPED_ID ? 0xffffffffu : uid };
}

kgid_t make_kgid(struct user_namespace *from, u32 gid)
{
	return kgid_t{ gid == HUGETLBFS_HOST_UNMAPPED_ID ? 0xffffffffu : gid };
}

} // namespace kovra
