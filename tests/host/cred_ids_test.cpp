/* Supplementary-group lists (the sort done once at install, the binary
 * search of every membership test) and id translation through the maps of
 * a user namespace. */
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <vector>
#include <stdlib.h>
#include <kovra/cred.h>
#include <kovra/user_namespace.h>

using namespace kovra;

namespace {

struct GroupsDeleter {
	void operator()(group_info *gi) const { groups_free(gi); }
};
using GroupsPtr = std::unique_ptr<group_info, GroupsDeleter>;

GroupsPtr make_groups(const std::vector<u32> &ids)
{
	GroupsPtr gi(groups_alloc((int)ids.size()));
	EXPECT_NE(gi, nullptr);
	EXPECT_EQ(gi->usage.read(), 1);
	EXPECT_EQ(gi->ngroups, (int)ids.size());
	for (size_t i = 0; i < ids.size(); i++)
		gi->gid[i] = kgid_t{ ids[i] };
	return gi;
}

std::vector<u32> ids_of(const group_info *gi)
{
	std::vector<u32> v;
	for (int i = 0; i < gi->ngroups; i++)
		v.push_back(gi->gid[i].val);
	return v;
}

TEST(CredGroups, SortIsAscendingUnsignedAndKeepsDuplicates)
{
	std::vector<u32> big;
	srand(7);
	for (int i = 0; i < 5000; i++)
		big.push_back((u32)rand() * 2654435761u);
	const std::vector<std::vector<u32>> cases = {
		{},
		{ 42 },
		{ 2, 1 },
		{ 5, 4, 3, 2, 1, 0 },
		{ 7, 7, 1, 7, 1 },
		/* Ids above 2^31 sort as unsigned values, after the small ones. */
		{ 0xfffffffeu, 0x80000000u, 1, 0x7fffffffu, 0 },
		big,
	};
	for (const auto &c : cases) {
		GroupsPtr gi = make_groups(c);
		groups_sort(gi.get());
		std::vector<u32> want = c;
		std::sort(want.begin(), want.end());
		EXPECT_EQ(ids_of(gi.get()), want) << "size " << c.size();
	}
}

TEST(CredGroups, SearchFindsEveryMemberAndNothingElse)
{
	EXPECT_EQ(groups_search(nullptr, kgid_t{ 0 }), 0);
	GroupsPtr empty = make_groups({});
	EXPECT_EQ(groups_search(empty.get(), kgid_t{ 0 }), 0);

	const std::vector<u32> ids = { 0, 3, 3, 10, 11, 500, 0x80000000u, 0xfffffffeu };
	for (size_t n = 1; n <= ids.size(); n++) {
		std::vector<u32> sub(ids.begin(), ids.begin() + (long)n);
		GroupsPtr gi = make_groups(sub);
		for (u32 id : sub)
			EXPECT_EQ(groups_search(gi.get(), kgid_t{ id }), 1) << id << " of " << n;
		for (u32 id : { 1u, 2u, 4u, 12u, 499u, 501u, 0x7fffffffu, 0xffffffffu })
			EXPECT_EQ(groups_search(gi.get(), kgid_t{ id }), 0) << id << " of " << n;
	}
}

TEST(CredGroups, LargeListsAllocateAndFree)
{
	GroupsPtr gi(groups_alloc(NGROUPS_MAX));
	ASSERT_NE(gi, nullptr);
	EXPECT_EQ(gi->ngroups, NGROUPS_MAX);
	gi->gid[NGROUPS_MAX - 1] = kgid_t{ 9 };
}

/* A namespace whose maps hold the given extents. */
struct ns_fixture {
	user_namespace ns = {};

	explicit ns_fixture(std::initializer_list<uid_gid_extent> extents)
	{
		for (const auto &e : extents) {
			ns.uid_map.extent[ns.uid_map.nr_extents] = e;
			ns.gid_map.extent[ns.gid_map.nr_extents++] = e;
			ns.uid_map.nr_extents = ns.gid_map.nr_extents;
		}
	}
};

TEST(CredIdMaps, TranslatesBothWaysAtExtentEdges)
{
	/* inside 0..9 -> 100000..100009, inside 1000 -> 1000, inside
	 * 4294967290..4294967294 -> 50..54 */
	ns_fixture f({ { 0, 100000, 10 }, { 1000, 1000, 1 }, { 4294967290u, 50, 5 } });
	struct {
		u32 inside;
		u32 global;	/* -1: no mapping */
	} cases[] = {
		{ 0, 100000 }, { 9, 100009 }, { 10, (u32)-1 }, { 999, (u32)-1 }, { 1000, 1000 },
		{ 1001, (u32)-1 }, { 4294967290u, 50 }, { 4294967294u, 54 }, { 4294967295u, (u32)-1 },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(make_kuid(&f.ns, c.inside).val, c.global) << c.inside;
		EXPECT_EQ(make_kgid(&f.ns, c.inside).val, c.global) << c.inside;
		if (c.global != (u32)-1) {
			EXPECT_EQ(from_kuid(&f.ns, kuid_t{ c.global }), c.inside);
			EXPECT_EQ(from_kgid_munged(&f.ns, kgid_t{ c.global }), c.inside);
		}
	}
	/* Global ids that no extent covers read as -1, or the overflow ids. */
	for (u32 global : { 0u, 99999u, 100010u, 49u, 55u }) {
		EXPECT_EQ(from_kuid(&f.ns, kuid_t{ global }), (u32)-1) << global;
		EXPECT_EQ(from_kuid_munged(&f.ns, kuid_t{ global }), 65534u) << global;
		EXPECT_EQ(from_kgid_munged(&f.ns, kgid_t{ global }), 65534u) << global;
		EXPECT_FALSE(kuid_has_mapping(&f.ns, kuid_t{ global }));
	}
	EXPECT_TRUE(kuid_has_mapping(&f.ns, kuid_t{ 100005 }));
}

TEST(CredIdMaps, UnwrittenMapMapsNothing)
{
	ns_fixture f({});
	EXPECT_EQ(make_kuid(&f.ns, 0).val, (u32)-1);
	EXPECT_EQ(from_kgid(&f.ns, kgid_t{ 0 }), (u32)-1);
	EXPECT_EQ(from_kprojid_munged(&f.ns, kprojid_t{ 0 }), 65534u);
}

TEST(CredIdMaps, InitialNamespaceIsIdentityButForMinusOne)
{
	ns_fixture f({ { 0, 0, 4294967295u } });
	for (u32 id : { 0u, 1u, 65534u, 0x80000000u, 4294967294u })
		EXPECT_EQ(make_kuid(&f.ns, id).val, id);
	EXPECT_EQ(make_kuid(&f.ns, 4294967295u).val, (u32)-1);
	EXPECT_EQ(from_kuid(&f.ns, kuid_t{ 4294967295u }), (u32)-1);
}

} // namespace
