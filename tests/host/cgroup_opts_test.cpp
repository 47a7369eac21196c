/* Control groups: the option words of a "cgroup" mount, the words written
 * to "cgroup.subtree_control", and the order of pid listings. */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <stdlib.h>
#include <kovra/cgroup-defs.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include "../../kernel/cgroup/cgroup-internal.h"

using namespace kovra;

namespace {

const char *const legacy[] = { "cpuset", "cpu", "cpuacct", "blkio", "memory", "devices",
			       "freezer", "net_cls", "perf_event", "net_prio", "pids" };
const char *const names[] = { "cpuset", "cpu", "cpuacct", "io", "memory", "devices",
			      "freezer", "net_cls", "perf_event", "net_prio", "pids" };
constexpr u16 ALL = 0x7ff;

struct Parsed {
	int ret = 0;
	cgroup_sb_opts opts = {};
	~Parsed()
	{
		kfree(opts.release_agent);
		kfree(opts.name);
	}
};

void parse(const char *text, Parsed &p, u16 usable = ALL)
{
	std::string s(text ? text : "");

	kfree(p.opts.release_agent);
	kfree(p.opts.name);
	p.opts = {};
	p.ret = cgroup_parse_options(text ? s.data() : nullptr, &p.opts, legacy, 11, usable);
}

TEST(CgroupOpts, Errors)
{
	struct {
		const char *text;
		u16 usable;
		int ret;
	} cases[] = {
		{ "name=a/b", ALL, -EINVAL },
		{ "name=", ALL, -EINVAL },
		{ "none,name=x,name=y", ALL, -EINVAL },
		{ "noprefix,memory", ALL, -EINVAL },
		{ "noprefix,cpuset", ALL, 0 },
		{ "cpu,all", ALL, -EINVAL },
		{ "all,cpu", ALL, -EINVAL },
		{ "cpu,none", ALL, -EINVAL },
		{ "cpu,,cpuacct", ALL, -EINVAL },
		{ "bogus", ALL, -ENOENT },
		{ "io", ALL, -ENOENT },	/* v1 knows it as blkio */
		{ "freezer", 0, -ENOENT },	/* cgroup_no_v1=all */
		{ "", ALL, -EINVAL },		/* an empty item */
		{ "none", 0, -EINVAL },		/* nothing usable and no name */
		{ "release_agent=/a,release_agent=/b", ALL, -EINVAL },
	};
	for (auto &c : cases) {
		Parsed p;

		parse(c.text, p, c.usable);
		EXPECT_EQ(p.ret, c.ret) << c.text;
	}
}

TEST(CgroupOpts, Masks)
{
	Parsed p;

	parse(nullptr, p);
	EXPECT_EQ(p.ret, 0);
	EXPECT_EQ(p.opts.subsys_mask, ALL);	/* no options: every usable one */
	parse("cpu,cpuacct,blkio", p);
	EXPECT_EQ(p.opts.subsys_mask, 0x0e);
	parse("none,name=x", p);
	EXPECT_EQ(p.ret, 0);
	EXPECT_EQ(p.opts.subsys_mask, 0);
	EXPECT_TRUE(p.opts.none);
	EXPECT_STREQ(p.opts.name, "x");
	parse("name=only", p);	/* a name alone binds nothing new */
	EXPECT_EQ(p.opts.subsys_mask, 0);
	parse("all,xattr,clone_children,release_agent=/sbin/agent", p);
	EXPECT_EQ(p.opts.subsys_mask, ALL);
	EXPECT_EQ(p.opts.flags, (unsigned)CGRP_ROOT_XATTR);
	EXPECT_TRUE(p.opts.cpuset_clone_children);
	EXPECT_STREQ(p.opts.release_agent, "/sbin/agent");
}

TEST(CgroupOpts, LongNameKeeps63)
{
	std::string o = "none,name=" + std::string(70, 'n');
	Parsed p;

	parse(o.c_str(), p);
	ASSERT_EQ(p.ret, 0);
	EXPECT_EQ(strlen(p.opts.name), 63u);
}

TEST(CgroupSubtreeControl, LastWordWins)
{
	struct {
		const char *text;
		int ret;
		u16 enable, disable;
	} cases[] = {
		{ "+pids -pids", 0, 0, 0x400 },
		{ "-pids +pids", 0, 0x400, 0 },
		{ "  +io  +memory\n", 0, 0x18, 0 },
		{ "+io -memory", 0, 0x8, 0x10 },
		{ "pids", -EINVAL, 0, 0 },
		{ "+blkio", -EINVAL, 0, 0 },
		{ "+freezer", -EINVAL, 0, 0 },	/* not recognised: no v2 files */
		{ "", 0, 0, 0 },
	};
	for (auto &c : cases) {
		std::string s(c.text);
		u16 en, dis;
		int ret = cgroup_parse_subtree_control(s.data(), names, 11, 0x418, &en, &dis);

		EXPECT_EQ(ret, c.ret) << c.text;
		if (!ret) {
			EXPECT_EQ(en, c.enable) << c.text;
			EXPECT_EQ(dis, c.disable) << c.text;
		}
	}
}

TEST(CgroupPidlist, DefaultHierarchyOrderIsFried)
{
	std::vector<int> a = { 3, 1, 2 };
	int n = cgroup_pidlist_sort(a.data(), 3, true, true);

	ASSERT_EQ(n, 3);
	EXPECT_EQ(a, (std::vector<int>{ 2, 1, 3 }));
	std::vector<int> b = { 3, 1, 2, 2, 1 };
	n = cgroup_pidlist_sort(b.data(), 5, false, true);
	b.resize((size_t)n);
	EXPECT_EQ(b, (std::vector<int>{ 1, 2, 3 }));	/* procs: one per process */
	std::vector<int> c = { 2, 1, 2 };
	EXPECT_EQ(cgroup_pidlist_sort(c.data(), 3, false, false), 3);	/* tasks keep duplicates */
}

}
