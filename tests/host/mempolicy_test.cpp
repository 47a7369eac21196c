/* Memory policies without a kernel: the policy text both ways, interleave
 * offsets, relative masks and rebinding, the order in which a node-to-node
 * migration moves its nodes, and the reader of user node masks. */
#include <gtest/gtest.h>
#include <kovra/errno.h>
#include <kovra/mempolicy.h>
#include <kovra/mmzone.h>
#include <asm/page.h>
#include <cstring>
#include <string>
#include <vector>

using namespace kovra;

namespace kovra {
extern const char *libds_fault_user_ptr;
}

namespace {

nodemask_t mask(std::initializer_list<int> nodes)
{
	nodemask_t m = NODE_MASK_NONE;
	for (int n : nodes)
		node_set(n, m);
	return m;
}

std::vector<int> nodes_of(const nodemask_t &m)
{
	std::vector<int> v;
	int n;
	for_each_node_mask(n, m)
		v.push_back(n);
	return v;
}

class PolicyText : public ::testing::Test {
protected:
	void SetUp() override { node_states[N_MEMORY] = mask({ 0, 1, 2, 3 }); }
};

struct TextCase {
	const char *text;
	bool ok;
	const char *printed;	/* what mpol_to_str gives back */
};

TEST_F(PolicyText, ParsesAndPrintsBack)
{
	static const TextCase cases[] = {
		{ "interleave", true, "interleave:0-3" },	/* every node with memory */
		{ "interleave:1,3", true, "interleave:1,3" },
		{ "bind=static:0-1", true, "bind=static:0-1" },
		{ "interleave=relative:0,2", true, "interleave=relative:0,2" },
		{ "prefer:1", true, "prefer:1" },
		{ "prefer", true, "local" },
		{ "local", true, "local" },
		{ "default", true, "default" },
		{ "default=static", true, "default" },	/* a flag is ignored */
		{ "prefer:1,2", false, nullptr },
		{ "prefer:1-2", false, nullptr },
		{ "local:1", false, nullptr },
		{ "bind", false, nullptr },
		{ "default:1", false, nullptr },
		{ "bind:7", false, nullptr },	/* node without memory */
		{ "bind=bogus:1", false, nullptr },
		{ "prefer=static", false, nullptr },	/* local has no nodes to pin */
		{ "binding:1", false, nullptr },
		{ "bind:x", false, nullptr },
	};
	for (const auto &c : cases) {
		char buf[64], out[64];
		struct mempolicy *pol = (struct mempolicy *)0x1;

		strcpy(buf, c.text);
		int ret = mpol_parse_str(buf, &pol);
		EXPECT_STREQ(buf, c.text) << "the text is restored";
		if (!c.ok) {
			EXPECT_EQ(ret, 1) << c.text;
			EXPECT_EQ(pol, (struct mempolicy *)0x1) << c.text;
			continue;
		}
		ASSERT_EQ(ret, 0) << c.text;
		mpol_to_str(out, sizeof(out), pol);
		EXPECT_STREQ(out, c.printed) << c.text;
		mpol_put(pol);
	}
}

TEST_F(PolicyText, DefaultIsNull)
{
	char buf[] = "default";
	struct mempolicy *pol = (struct mempolicy *)0x1;

	ASSERT_EQ(mpol_parse_str(buf, &pol), 0);
	EXPECT_EQ(pol, nullptr);
}

TEST_F(PolicyText, PrintingIsBoundedAndHidesPerNodeDefaults)
{
	char buf[] = "bind=static:0-1";
	struct mempolicy *pol = nullptr;
	char out[8];

	ASSERT_EQ(mpol_parse_str(buf, &pol), 0);
	memset(out, 'X', sizeof(out));
	mpol_to_str(out, sizeof(out), pol);
	EXPECT_STREQ(out, "bind=st");
	mpol_put(pol);

	/* The per-node policies of tasks without one are the default. */
	struct mempolicy node_default = {};
	node_default.mode = MPOL_PREFERRED;
	node_default.flags = MPOL_FL_MOVE_ON_FAULT | MPOL_FL_MOVE_TO_CPU_NODE;
	node_default.v.preferred_node = 2;
	char line[32];
	mpol_to_str(line, sizeof(line), &node_default);
	EXPECT_STREQ(line, "default");
	mpol_to_str(line, sizeof(line), nullptr);
	EXPECT_STREQ(line, "default");
}

TEST(Interleave, ByOffset)
{
	nodemask_t m = mask({ 1, 3, 4 });

	EXPECT_EQ(interleave_offset_node(&m, 0), 1);
	EXPECT_EQ(interleave_offset_node(&m, 1), 3);
	EXPECT_EQ(interleave_offset_node(&m, 2), 4);
	EXPECT_EQ(interleave_offset_node(&m, 3), 1);
	/* Only the low 32 bits of the offset count. */
	EXPECT_EQ(interleave_offset_node(&m, (1UL << 32) + 1), 3);

	/* An area mapped at page offset 5 starts its first page on node 4. */
	const unsigned long start = 0x700000000000UL;
	EXPECT_EQ(interleave_offset_node(&m, interleave_offset(5, start, start, PAGE_SHIFT)), 4);
	EXPECT_EQ(interleave_offset_node(&m, interleave_offset(5, start, start + PAGE_SIZE,
							       PAGE_SHIFT)), 1);

	/* Huge pages count in their own size: consecutive 2 MiB pages go to
	 * consecutive nodes. */
	for (unsigned long k = 0; k < 4; k++)
		EXPECT_EQ(interleave_offset(0, start, start + (k << 21) + 4096, 21), k);

	nodemask_t none = NODE_MASK_NONE;
	EXPECT_EQ(interleave_offset_node(&none, 7), NUMA_NO_NODE);
}

struct RebindCase {
	unsigned short mode, flags;
	std::initializer_list<int> user, allowed, onto;
	std::initializer_list<int> want;
};

TEST(Rebind, NodemaskOnce)
{
	static const RebindCase cases[] = {
		{ MPOL_BIND, MPOL_FL_STATIC, { 0, 1 }, {}, { 1, 2 }, { 1 } },
		/* an empty intersection is replaced by the new nodes */
		{ MPOL_BIND, MPOL_FL_STATIC, { 0, 1 }, {}, { 2, 3 }, { 2, 3 } },
		{ MPOL_INTERLEAVE, MPOL_FL_RELATIVE, { 0, 1 }, {}, { 4, 6, 7 }, { 4, 6 } },
		{ MPOL_INTERLEAVE, MPOL_FL_RELATIVE, { 3 }, {}, { 4, 6, 7 }, { 4 } },
		/* without a flag the nodes move with the allowed ones, by rank */
		{ MPOL_INTERLEAVE, 0, { 0, 1 }, { 0, 1 }, { 2, 3 }, { 2, 3 } },
		{ MPOL_BIND, 0, { 1 }, { 0, 1, 2 }, { 4, 5 }, { 5 } },
	};
	for (const auto &c : cases) {
		struct mempolicy pol = {};
		pol.mode = c.mode;
		pol.flags = c.flags;
		pol.v.nodes = mask(c.user);
		if (c.flags)
			pol.w.user_nodemask = mask(c.user);
		else
			pol.w.cpuset_mems_allowed = mask(c.allowed);
		nodemask_t onto = mask(c.onto);

		nodemask_t tmp = mpol_rebind_nodemask(&pol, &onto, MPOL_REBIND_ONCE);
		EXPECT_EQ(nodes_of(pol.v.nodes), std::vector<int>(c.want));
		EXPECT_EQ(nodes_of(tmp), std::vector<int>(c.want));
		if (!c.flags)
			EXPECT_TRUE(nodes_equal(pol.w.cpuset_mems_allowed, onto));
	}
}

TEST(Rebind, TwoStepsWidenThenNarrow)
{
	struct mempolicy pol = {};
	pol.mode = MPOL_BIND;
	pol.v.nodes = mask({ 0, 1 });
	pol.w.cpuset_mems_allowed = mask({ 0, 1 });
	nodemask_t onto = mask({ 2, 3 });

	mpol_rebind_nodemask(&pol, &onto, MPOL_REBIND_STEP1);
	EXPECT_EQ(nodes_of(pol.v.nodes), (std::vector<int>{ 0, 1, 2, 3 }));
	mpol_rebind_nodemask(&pol, &onto, MPOL_REBIND_STEP2);
	EXPECT_EQ(nodes_of(pol.v.nodes), (std::vector<int>{ 2, 3 }));
	EXPECT_TRUE(nodes_equal(pol.w.cpuset_mems_allowed, onto));
}

TEST(Rebind, Preferred)
{
	struct mempolicy pol = {};
	pol.mode = MPOL_PREFERRED;
	pol.flags = MPOL_FL_STATIC;
	pol.v.preferred_node = 2;
	pol.w.user_nodemask = mask({ 2 });

	nodemask_t without = mask({ 0, 1 });
	mpol_rebind_preferred(&pol, &without, MPOL_REBIND_ONCE);
	EXPECT_TRUE(pol.flags & MPOL_FL_LOCAL);
	nodemask_t with = mask({ 2, 3 });
	mpol_rebind_preferred(&pol, &with, MPOL_REBIND_ONCE);
	EXPECT_FALSE(pol.flags & MPOL_FL_LOCAL);
	EXPECT_EQ(pol.v.preferred_node, 2);

	struct mempolicy rel = {};
	rel.mode = MPOL_PREFERRED;
	rel.flags = MPOL_FL_RELATIVE;
	rel.w.user_nodemask = mask({ 1 });
	nodemask_t allowed = mask({ 4, 6, 7 });
	mpol_rebind_preferred(&rel, &allowed, MPOL_REBIND_ONCE);
	EXPECT_EQ(rel.v.preferred_node, 6);
}

/* The (source, destination) moves do_migrate_pages makes, in order. */
std::vector<std::pair<int, int>> migration_order(nodemask_t from, nodemask_t to)
{
	std::vector<std::pair<int, int>> moves;
	nodemask_t tmp = from;
	int s, d;

	while (!nodes_empty(tmp) && migrate_next_pair(&from, &to, &tmp, &s, &d)) {
		node_clear(s, tmp);
		moves.push_back({ s, d });
	}
	return moves;
}

TEST(MigrateOrder, NoPageMovesTwice)
{
	using moves = std::vector<std::pair<int, int>>;

	EXPECT_EQ(migration_order(mask({ 2, 3, 4 }), mask({ 3, 4, 5 })),
		  (moves{ { 4, 5 }, { 3, 4 }, { 2, 3 } }));
	/* Pages already on a destination node stay. */
	EXPECT_EQ(migration_order(mask({ 0, 1, 2, 3, 4, 5, 6, 7 }), mask({ 3, 4, 5 })),
		  (moves{ { 7, 4 }, { 6, 3 }, { 2, 5 }, { 1, 4 }, { 0, 3 } }));
	EXPECT_EQ(migration_order(mask({ 0 }), mask({ 1 })), (moves{ { 0, 1 } }));
	EXPECT_EQ(migration_order(mask({ 1 }), mask({ 1 })), moves{});
}

struct UserMaskCase {
	unsigned long maxnode;
	std::vector<unsigned long> words;	/* empty: a null mask */
	int err;
	std::vector<int> want;
};

TEST(UserMask, Reading)
{
	const UserMaskCase cases[] = {
		{ 32770, { 0 }, -EINVAL, {} },	/* more than a page of bits */
		{ 0, { 1 }, -EINVAL, {} },
		{ 1, { 0xff }, 0, {} },	/* zero bits */
		{ 5, {}, 0, {} },	/* null mask */
		{ 3, { 0xff }, 0, { 0, 1 } },	/* maxnode - 1 bits */
		{ 65, { 1UL | 1UL << 63 }, 0, { 0, 63 } },	/* one whole word */
		{ 128, { 1, 1UL << 6 }, -EINVAL, {} },	/* node 70 */
		{ 128, { 1, 0 }, 0, { 0 } },
		{ 66, { 1, 2 }, 0, { 0 } },	/* bits past maxnode are not read */
		{ 66, { 1, 1 }, -EINVAL, {} },	/* node 64 */
		{ 200, { 4, 0, 0, 0 }, 0, { 2 } },
		{ 200, { 4, 0, 1, 0 }, -EINVAL, {} },
	};
	for (const auto &c : cases) {
		nodemask_t nodes = mask({ 9 });
		std::vector<unsigned long> words = c.words;
		const unsigned long *user = words.empty() ? nullptr : words.data();

		EXPECT_EQ(get_nodes(&nodes, (const unsigned long __user *)user, c.maxnode), c.err)
			<< "maxnode " << c.maxnode;
		if (!c.err)
			EXPECT_EQ(nodes_of(nodes), c.want) << "maxnode " << c.maxnode;
	}
}

TEST(UserMask, FaultingWord)
{
	unsigned long words[2] = { 1, 0 };
	nodemask_t nodes;

	libds_fault_user_ptr = (const char *)&words[1];
	EXPECT_EQ(get_nodes(&nodes, (const unsigned long __user *)words, 128), -EFAULT);
	libds_fault_user_ptr = nullptr;
}

} // namespace
