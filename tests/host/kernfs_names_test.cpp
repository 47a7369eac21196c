/* kernfs tree helpers on nodes built by hand: hashes, sibling order and
 * duplicates, namespace checks of lookups, path walks, relative paths and
 * link texts. */
#include <gtest/gtest.h>
#include "../../fs/kernfs/kernfs-internal.h"
#include <kovra/errno.h>
#include <memory>
#include <string>
#include <vector>

namespace kovra {
extern std::string host_log;
extern int host_warn_count;
}

using namespace kovra;

namespace {

/* A hierarchy of hand-made nodes; directories carry the root record. */
struct tree {
	struct kernfs_root root {};
	std::vector<std::unique_ptr<struct kernfs_node>> nodes;

	tree() { root.kn = dir(nullptr, ""); }

	struct kernfs_node *node(struct kernfs_node *parent, const char *name, unsigned int type,
				 const void *ns = nullptr)
	{
		auto kn = std::make_unique<struct kernfs_node>();

		kn->name = name;
		kn->parent = parent;
		kn->ns = ns;
		kn->flags = type;
		kn->hash = kernfs_name_hash(name, ns);
		RB_CLEAR_NODE(&kn->rb);
		if (type == KERNFS_DIR)
			kn->dir.root = &root;
		nodes.push_back(std::move(kn));
		struct kernfs_node *p = nodes.back().get();
		if (parent)
			EXPECT_EQ(kernfs_link_sibling(p), 0) << name;
		return p;
	}
	struct kernfs_node *dir(struct kernfs_node *parent, const char *name)
	{
		return node(parent, name, KERNFS_DIR);
	}
	struct kernfs_node *top() { return root.kn; }
};

std::vector<std::string> children(struct kernfs_node *parent)
{
	std::vector<std::string> names;

	for (struct rb_node *rb = rb_first(&parent->dir.children); rb; rb = rb_next(rb))
		names.push_back(rb_entry(rb, struct kernfs_node, rb)->name);
	return names;
}

TEST(KernfsHash, KnownValuesAndReservedResults)
{
	/* The multiplier's inverse modulo 2^32 makes the raw results 1 and
	 * 0x7FFFFFFF; 2^31 makes it 0. */
	const unsigned long inv = 0xebb34377UL;
	const struct {
		const char *name;
		unsigned long ns;
		unsigned int hash;
	} cases[] = {
		{ "", 0, 2 },
		{ "", 1UL << 31, 2 },
		{ "", inv, 3 },
		{ "", 0x944cbc89UL, 0x7FFFFFFE },
		{ "a", 0, 0x222d3d1e },
		/* High bytes are signed: widened with their sign. */
		{ "\xff", 0, 0x1285ea23 },
		{ "kernel", 0, 0x04d934df },
		{ "uevent", 0x1000, 0x3990268b },
	};

	for (const auto &c : cases)
		EXPECT_EQ(kernfs_name_hash(c.name, (const void *)c.ns), c.hash)
			<< "'" << c.name << "' ns " << c.ns;
}

TEST(KernfsHash, NeverReservedPositions)
{
	char name[8] = {};

	for (unsigned int i = 0; i < 200000; i++) {
		snprintf(name, sizeof(name), "%x", i);
		unsigned int h = kernfs_name_hash(name, (const void *)(unsigned long)(i * 4099UL));
		ASSERT_GE(h, 2u) << name;
		ASSERT_LE(h, 0x7FFFFFFEu) << name;
	}
}

TEST(KernfsSiblings, OrderedByHashTagNameAndDuplicatesRefused)
{
	tree t;
	struct kernfs_node *d = t.dir(t.top(), "d");
	const char *names[] = { "power", "uevent", "subsystem", "dev", "a", "b", "ab" };

	for (const char *n : names)
		t.node(d, n, KERNFS_FILE);
	t.dir(d, "sub1");
	t.dir(d, "sub2");
	EXPECT_EQ(d->dir.subdirs, 2u);

	/* In-order equals ascending (hash, ns, name). */
	struct kernfs_node *prev = nullptr;
	for (struct rb_node *rb = rb_first(&d->dir.children); rb; rb = rb_next(rb)) {
		struct kernfs_node *kn = rb_entry(rb, struct kernfs_node, rb);

		if (prev) {
			EXPECT_LT(kernfs_name_compare(prev->hash, prev->name, prev->ns, kn), 0)
				<< prev->name << " before " << kn->name;
		}
		prev = kn;
	}
	EXPECT_EQ(children(d).size(), 9u);

	/* Same name and tag: refused; same name, another tag: a sibling. */
	struct kernfs_node dup {};
	dup.name = "dev";
	dup.parent = d;
	dup.flags = KERNFS_FILE;
	dup.hash = kernfs_name_hash("dev", nullptr);
	EXPECT_EQ(kernfs_link_sibling(&dup), -EEXIST);
	int tag;
	dup.ns = &tag;
	dup.hash = kernfs_name_hash("dev", &tag);
	EXPECT_EQ(kernfs_link_sibling(&dup), 0);
	EXPECT_TRUE(kernfs_unlink_sibling(&dup));
	EXPECT_FALSE(kernfs_unlink_sibling(&dup)) << "unlinking succeeds once";
	EXPECT_EQ(children(d).size(), 9u);
}

TEST(KernfsSiblings, SameHashOrdersByTagThenName)
{
	tree t;
	struct kernfs_node *d = t.dir(t.top(), "d");
	struct kernfs_node a {}, b {}, c {};
	int tags[2];

	/* Forced equal hashes: the tag decides, then the bytes (unsigned). */
	for (auto *kn : { &a, &b, &c }) {
		kn->parent = d;
		kn->flags = KERNFS_FILE;
		kn->hash = 100;
	}
	a.name = "z";
	a.ns = &tags[0];
	b.name = "\xe0";
	b.ns = &tags[1];
	c.name = "a";
	c.ns = &tags[1];
	for (auto *kn : { &b, &a, &c })
		ASSERT_EQ(kernfs_link_sibling(kn), 0);
	EXPECT_EQ(children(d), (std::vector<std::string>{ "z", "a", "\xe0" }));
}

TEST(KernfsFind, TagMismatchWarnsAndFindsNothing)
{
	tree t;
	struct kernfs_node *plain = t.dir(t.top(), "plain");
	struct kernfs_node *tagged = t.dir(t.top(), "tagged");
	int tag;

	tagged->flags |= KERNFS_NS;
	struct kernfs_node *x = t.node(tagged, "x", KERNFS_FILE, &tag);
	struct kernfs_node *y = t.node(plain, "y", KERNFS_FILE);

	EXPECT_EQ(kernfs_find_ns(tagged, "x", &tag), x);
	EXPECT_EQ(kernfs_find_ns(plain, "y", nullptr), y);
	EXPECT_EQ(kernfs_find_ns(plain, "nope", nullptr), nullptr);

	host_log.clear();
	EXPECT_EQ(kernfs_find_ns(tagged, "x", nullptr), nullptr);
	EXPECT_NE(host_log.find("kernfs: ns required in 'tagged' for 'x'"), std::string::npos)
		<< host_log;
	host_log.clear();
	EXPECT_EQ(kernfs_find_ns(plain, "y", &tag), nullptr);
	EXPECT_NE(host_log.find("kernfs: ns invalid in 'plain' for 'y'"), std::string::npos)
		<< host_log;
}

/* a/b, a/c/d and x/y below the top. */
struct paths : ::testing::Test {
	tree t;
	struct kernfs_node *a, *b, *c, *d, *x, *y;

	void SetUp() override
	{
		a = t.dir(t.top(), "a");
		b = t.dir(a, "b");
		c = t.dir(a, "c");
		d = t.node(c, "d", KERNFS_FILE);
		x = t.dir(t.top(), "x");
		y = t.node(x, "y", KERNFS_FILE);
	}
};

TEST_F(paths, WalkSkipsEmptyComponents)
{
	char buf[KERNFS_PATH_MAX];
	const struct {
		const char *path;
		struct kernfs_node *paths::*want;
	} cases[] = {
		{ "a/c/d", &paths::d }, { "a//c/d", &paths::d }, { "/a/c/", &paths::c },
		{ "a//b/", &paths::b }, { "x/y", &paths::y },
	};

	for (const auto &cs : cases)
		EXPECT_EQ(kernfs_walk_ns(t.top(), cs.path, nullptr, buf), this->*cs.want) << cs.path;
	EXPECT_EQ(kernfs_walk_ns(t.top(), "a/x", nullptr, buf), nullptr);
	EXPECT_EQ(kernfs_walk_ns(t.top(), "a/c/d/e", nullptr, buf), nullptr);
	EXPECT_EQ(kernfs_walk_ns(t.top(), "", nullptr, buf), t.top());

	/* 4095 bytes still fit the buffer with the terminator; 4096 do not. */
	std::string longest(4095, '/');
	longest.replace(0, 1, "a");
	EXPECT_EQ(kernfs_walk_ns(t.top(), longest.c_str(), nullptr, buf), a);
	std::string too_long(4096, '/');
	too_long.replace(0, 1, "a");
	EXPECT_EQ(kernfs_walk_ns(t.top(), too_long.c_str(), nullptr, buf), nullptr);
}

TEST_F(paths, RelativePaths)
{
	char buf[64];
	const struct {
		struct kernfs_node *paths::*to;
		struct kernfs_node *paths::*from;
		const char *text;
	} cases[] = {
		{ &paths::d, &paths::b, "/../c/d" },
		{ &paths::b, &paths::d, "/../../b" },
		{ &paths::c, &paths::a, "/c" },
		{ &paths::d, nullptr, "/a/c/d" },
		{ &paths::a, nullptr, "/a" },
		{ &paths::c, &paths::c, "/" },
		{ &paths::y, &paths::d, "/../../../x/y" },
	};

	for (const auto &cs : cases) {
		struct kernfs_node *from = cs.from ? this->*cs.from : nullptr;
		int n = kernfs_path_from_node_locked(this->*cs.to, from, buf, sizeof(buf));

		EXPECT_STREQ(buf, cs.text);
		EXPECT_EQ(n, (int)strlen(cs.text));
	}
	EXPECT_EQ(kernfs_path_from_node_locked(t.top(), nullptr, buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "/");
}

TEST_F(paths, ShortBufferKeepsFullLengthAndTerminates)
{
	char buf[6];

	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(kernfs_path_from_node_locked(d, b, buf, sizeof(buf)), 7);
	EXPECT_STREQ(buf, "/../c");
	EXPECT_EQ(kernfs_path_from_node_locked(d, nullptr, buf, 1), 6);
	EXPECT_STREQ(buf, "");
	/* No room at all: nothing written. */
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(kernfs_path_from_node_locked(d, nullptr, buf, 0), 6);
	EXPECT_EQ(buf[0], 'Z');

	EXPECT_EQ(kernfs_name_locked(t.top(), buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "/");
	EXPECT_EQ(kernfs_name_locked(d, buf, 2), 1);
	EXPECT_STREQ(buf, "d");
}

TEST_F(paths, OtherHierarchyIsInvalid)
{
	tree other;
	struct kernfs_node *o = other.dir(other.top(), "o");
	char buf[32];
	int warns = host_warn_count;

	EXPECT_EQ(kernfs_path_from_node_locked(o, d, buf, sizeof(buf)), -EINVAL);
	EXPECT_EQ(host_warn_count, warns + 1);
}

TEST_F(paths, LinkTexts)
{
	tree &tr = t;
	struct kernfs_node *top = tr.top();
	const struct {
		struct kernfs_node *dir;
		struct kernfs_node *target;
		const char *text;
	} cases[] = {
		{ b, d, "../c/d" },
		{ top, y, "x/y" },
		{ c, d, "d" },
		{ d->parent, a, "../../a" },
		{ x, b, "../a/b" },
	};

	for (const auto &cs : cases) {
		char path[KERNFS_PATH_MAX] = {};

		EXPECT_EQ(kernfs_get_target_path(cs.dir, cs.target, path), 0) << cs.text;
		EXPECT_STREQ(path, cs.text);
	}

	/* A link to a directory on its own path, or to the top, has no
	 * text. */
	char path[KERNFS_PATH_MAX] = {};
	EXPECT_EQ(kernfs_get_target_path(a, top, path), -EINVAL);
}

TEST(KernfsLinkText, TooLongForTheBuffer)
{
	tree t;
	std::vector<std::string> names;
	struct kernfs_node *p = t.top();

	/* 17 levels of 250-byte names: over 4096 bytes of text. */
	for (int i = 0; i < 17; i++)
		names.push_back(std::string(250, 'a' + i));
	for (auto &n : names)
		p = t.dir(p, n.c_str());
	char path[KERNFS_PATH_MAX] = {};
	EXPECT_EQ(kernfs_get_target_path(t.top(), p, path), -ENAMETOOLONG);

	/* 16 levels fit: 16 * 251 - 1 bytes. */
	char path2[KERNFS_PATH_MAX] = {};
	ASSERT_EQ(kernfs_get_target_path(t.top(), p->parent, path2), 0);
	EXPECT_EQ(strlen(path2), 16u * 251 - 1);
}

TEST(KernfsTraversal, PostOrderVisitsChildrenFirst)
{
	tree t;
	struct kernfs_node *a = t.dir(t.top(), "a");
	struct kernfs_node *b = t.dir(a, "b");
	t.node(b, "f1", KERNFS_FILE);
	t.node(a, "f2", KERNFS_FILE);
	t.dir(a, "empty");

	std::vector<struct kernfs_node *> seen;
	for (struct kernfs_node *pos = nullptr; (pos = kernfs_next_descendant_post(pos, a));)
		seen.push_back(pos);
	ASSERT_EQ(seen.size(), 5u);
	EXPECT_EQ(seen.back(), a);
	for (size_t i = 0; i < seen.size(); i++)
		for (size_t j = i + 1; j < seen.size(); j++)
			EXPECT_NE(seen[j]->parent, seen[i]) << "a parent came before its child";
	EXPECT_EQ(kernfs_leftmost_descendant(t.node(a, "leaf", KERNFS_FILE))->name,
		  std::string("leaf"));
}

} // namespace
