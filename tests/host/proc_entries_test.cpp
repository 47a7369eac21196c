/* Registered /proc entries: name order, the names the root refuses,
 * modes and link counts, listing positions and removal of subtrees. */
#include "proc_env.h"
#include <gtest/gtest.h>
#include <kovra/idr.h>
#include <kovra/readdir.h>
#include <string>
#include <vector>

using namespace kovra;

namespace {

const struct file_operations dummy_fops = {};

struct listing {
	struct dir_context ctx;
	std::vector<std::string> names;
	size_t room;
};

int collect(struct dir_context *ctx, const char *name, int len, loff_t pos, u64 ino,
	    unsigned int type)
{
	auto *l = reinterpret_cast<listing *>(ctx);
	if (l->names.size() >= l->room)
		return 1;
	l->names.emplace_back(name, (size_t)len);
	return 0;
}

/* Lists de's directory from pos with room for `room` names. */
std::vector<std::string> list_dir(struct proc_dir_entry *de, loff_t pos, size_t room = 100,
				  int *result = nullptr, loff_t *end = nullptr)
{
	struct inode inode = {};
	struct dentry dentry = {};
	struct file file = {};

	inode.i_ino = de->low_ino;
	dentry.d_inode = &inode;
	dentry.d_parent = &dentry;
	file.f_path.dentry = &dentry;
	listing l{ { collect, pos }, {}, room };
	int r = proc_readdir_de(de, &file, &l.ctx);
	if (result)
		*result = r;
	if (end)
		*end = l.ctx.pos;
	return l.names;
}

class ProcEntries : public ::testing::Test {
protected:
	struct proc_dir_entry *dir = nullptr;

	void SetUp() override
	{
		static bool inited;
		if (!inited) {
			idr_init_cache();
			inited = true;
		}
		proc_host.rundown_order.clear();
		dir = proc_mkdir("test", nullptr);
		ASSERT_NE(dir, nullptr);
	}
	void TearDown() override
	{
		proc_remove(dir);
	}
};

TEST_F(ProcEntries, ChildrenListShortestNameFirstThenBytewise)
{
	for (const char *n : { "b", "aa", "a" })
		ASSERT_NE(proc_create(n, 0, dir, &dummy_fops), nullptr) << n;
	EXPECT_EQ(list_dir(dir, 0), (std::vector<std::string>{ ".", "..", "a", "b", "aa" }));
}

TEST_F(ProcEntries, ListingResumesAtItsPositionAndEndsPastTheLastChild)
{
	for (const char *n : { "x", "y", "z" })
		ASSERT_NE(proc_create(n, 0, dir, &dummy_fops), nullptr);
	int result;
	loff_t end;
	/* A full consumer stops the listing with 0; the next call resumes. */
	EXPECT_EQ(list_dir(dir, 0, 3, &result, &end), (std::vector<std::string>{ ".", "..", "x" }));
	EXPECT_EQ(result, 0);
	EXPECT_EQ(list_dir(dir, end, 100, &result, &end), (std::vector<std::string>{ "y", "z" }));
	EXPECT_EQ(result, 1);
	EXPECT_EQ(end, 5);
	EXPECT_TRUE(list_dir(dir, 5, 100, &result).empty());
	EXPECT_EQ(result, 0);
	EXPECT_TRUE(list_dir(dir, 9, 100, &result).empty());
	EXPECT_EQ(result, 0);
}

struct root_name_case {
	const char *name;
	bool created;
};

TEST_F(ProcEntries, DirectlyUnderTheRootNamesThatReadAsProcessNumbersAreRefused)
{
	const root_name_case cases[] = {
		{ "123", false }, { "0", false }, { "429496727", false },
		{ "0123", true }, { "12a", true }, { "4294967295", true }, { "4294967296", true },
	};
	for (const auto &c : cases) {
		struct proc_dir_entry *de = proc_create(c.name, 0, nullptr, &dummy_fops);
		EXPECT_EQ(de != nullptr, c.created) << c.name;
		if (de)
			remove_proc_entry(c.name, nullptr);
	}
	/* Below the root such a name is an ordinary one. */
	EXPECT_NE(proc_create("123", 0, dir, &dummy_fops), nullptr);
}

TEST_F(ProcEntries, NameLengthsOutsideOneTo255AreRefused)
{
	std::string longest(255, 'n'), too_long(256, 'n');
	EXPECT_NE(proc_create(longest.c_str(), 0, dir, &dummy_fops), nullptr);
	EXPECT_EQ(proc_create(too_long.c_str(), 0, dir, &dummy_fops), nullptr);
	EXPECT_EQ(proc_create("test/", 0, nullptr, &dummy_fops), nullptr);
	EXPECT_EQ(proc_create("", 0, dir, &dummy_fops), nullptr);
	/* A missing intermediate directory. */
	EXPECT_EQ(proc_create("nodir/x", 0, nullptr, &dummy_fops), nullptr);
	EXPECT_EQ(list_dir(dir, 2), (std::vector<std::string>{ longest }));
}

TEST_F(ProcEntries, PathsReachIntoExistingDirectories)
{
	ASSERT_NE(proc_mkdir("sub", dir), nullptr);
	ASSERT_NE(proc_create("test/sub/f", 0, nullptr, &dummy_fops), nullptr);
	EXPECT_EQ(list_dir(dir, 2), (std::vector<std::string>{ "sub" }));
	EXPECT_EQ(remove_proc_subtree("test/sub", nullptr), 0);
	EXPECT_EQ(proc_host.rundown_order, (std::vector<std::string>{ "f", "sub" }));
}

TEST_F(ProcEntries, FileModesTakeTheRegularTypeAndDefaultPermissions)
{
	struct proc_dir_entry *a = proc_create("a", 0, dir, &dummy_fops);
	struct proc_dir_entry *b = proc_create("b", 0600, dir, &dummy_fops);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(a->mode, S_IFREG | 0444);
	EXPECT_EQ(b->mode, S_IFREG | 0600);
	EXPECT_EQ(a->nlink, 1u);
	/* Any other type is refused. */
	EXPECT_EQ(proc_create("c", S_IFDIR | 0555, dir, &dummy_fops), nullptr);
	struct proc_dir_entry *d = proc_mkdir("d", dir);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->mode, S_IFDIR | 0555);
	struct proc_dir_entry *l = proc_symlink("l", dir, "target");
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->mode, S_IFLNK | 0777);
	EXPECT_EQ(l->size, 6);
	EXPECT_STREQ((const char *)l->data, "target");
}

TEST_F(ProcEntries, SubdirectoriesCountInTheParentsLinks)
{
	EXPECT_EQ(dir->nlink, 2u);
	ASSERT_NE(proc_mkdir("d", dir), nullptr);
	EXPECT_EQ(dir->nlink, 3u);
	/* A failed registration gives the link back. */
	EXPECT_EQ(proc_mkdir("d", dir), nullptr);
	EXPECT_EQ(dir->nlink, 3u);
	remove_proc_entry("d", dir);
	EXPECT_EQ(dir->nlink, 2u);
}

TEST_F(ProcEntries, ADuplicateLeavesTheFirstAndFreesItsInodeNumber)
{
	int data1 = 1, data2 = 2;
	struct proc_dir_entry *first = proc_create_data("f", 0, dir, &dummy_fops, &data1);
	ASSERT_NE(first, nullptr);
	unsigned int probe;
	ASSERT_EQ(proc_alloc_inum(&probe), 0);
	proc_free_inum(probe);
	EXPECT_EQ(proc_create_data("f", 0, dir, &dummy_fops, &data2), nullptr);
	EXPECT_EQ(first->data, &data1);
	unsigned int again;
	ASSERT_EQ(proc_alloc_inum(&again), 0);
	EXPECT_EQ(again, probe);
	proc_free_inum(again);
}

TEST_F(ProcEntries, RemovingASubtreeGoesDeepestFirst)
{
	struct proc_dir_entry *a = proc_mkdir("a", dir);
	ASSERT_NE(a, nullptr);
	struct proc_dir_entry *b = proc_mkdir("b", a);
	ASSERT_NE(b, nullptr);
	ASSERT_NE(proc_create("c", 0, b, &dummy_fops), nullptr);
	ASSERT_NE(proc_create("d", 0, a, &dummy_fops), nullptr);
	EXPECT_EQ(remove_proc_subtree("a", dir), 0);
	EXPECT_EQ(proc_host.rundown_order, (std::vector<std::string>{ "c", "b", "d", "a" }));
	EXPECT_EQ(dir->nlink, 2u);
	EXPECT_TRUE(list_dir(dir, 2).empty());
	EXPECT_EQ(remove_proc_subtree("a", dir), -ENOENT);
	EXPECT_EQ(remove_proc_subtree("missing/x", dir), -ENOENT);
	proc_remove(nullptr);
}

TEST_F(ProcEntries, AMountPointStaysEmpty)
{
	struct proc_dir_entry *mp = proc_create_mount_point("test/mp");
	ASSERT_NE(mp, nullptr);
	EXPECT_TRUE(is_empty_pde(mp));
	EXPECT_EQ(dir->nlink, 3u);
	EXPECT_EQ(proc_create("test/mp/x", 0, nullptr, &dummy_fops), nullptr);
	EXPECT_EQ(proc_mkdir("x", mp), nullptr);
}

TEST(ProcNames, ProcessNumbers)
{
	struct {
		const char *name;
		unsigned int value;
	} cases[] = {
		{ "0", 0 }, { "1", 1 }, { "123", 123 }, { "429496727", 429496727 },
		{ "4294967295", ~0U }, { "0123", ~0U }, { "12a", ~0U }, { "-1", ~0U }, { "", ~0U },
	};
	for (const auto &c : cases) {
		struct qstr q = QSTR_INIT(c.name, (u32)strlen(c.name));
		EXPECT_EQ(name_to_int(&q), c.value) << c.name;
	}
}

} // namespace
