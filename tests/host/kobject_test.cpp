/* Kernel objects and sets: names, paths, set membership, duplicate names,
 * the release sequence and its order, lookups in a set, rename and move,
 * and the namespace type table. */
#include <gtest/gtest.h>
#include "kobject_env.h"
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <string>
#include <vector>

using namespace kovra;

namespace {

/* An embedding record whose release is logged, to see order and timing. */
struct rec {
	struct kobject kobj;
	std::vector<std::string> *log;
};

/* What the last release saw of its object. */
bool dir_at_release, in_set_at_release;
size_t events_at_release;

void rec_release(struct kobject *kobj)
{
	struct rec *r = container_of(kobj, struct rec, kobj);

	r->log->push_back(kobj->name ? kobj->name : "?");
	dir_at_release = kobject_host_dir_exists(kobj);
	in_set_at_release = !list_empty(&kobj->entry);
	events_at_release = kobject_host.events.size();
	delete r;
}

const struct kobj_type rec_ktype = { .release = rec_release };

struct rec *new_rec(std::vector<std::string> *log)
{
	struct rec *r = new rec{};
	r->log = log;
	kobject_init(&r->kobj, &rec_ktype);
	return r;
}

class Kobject : public ::testing::Test {
protected:
	void SetUp() override
	{
		kobject_host_reset();
		host_log.clear();
		host_warn_count = 0;
		base_nodes = kobject_host.live_nodes;
	}
	void TearDown() override
	{
		/* Every directory node made by a test is gone with its objects. */
		EXPECT_EQ(kobject_host.live_nodes, base_nodes);
	}
	int base_nodes;
	std::vector<std::string> released;
};

TEST_F(Kobject, NamesAreFormattedAndSlashesReplaced)
{
	struct {
		const char *fmt;
		const char *arg;
		const char *stored;
	} cases[] = {
		{ "%s", "a/b", "a!b" },
		{ "%s", "plain", "plain" },
		{ "dev-%s", "x/y/z", "dev-x!y!z" },
		{ "no-directive", nullptr, "no-directive" },
	};
	for (auto &c : cases) {
		struct kobject *k = kobject_create();
		ASSERT_NE(k, nullptr);
		ASSERT_EQ(kobject_set_name(k, c.fmt, c.arg), 0);
		EXPECT_STREQ(k->name, c.stored) << c.fmt;
		/* A null format leaves a name as it is. */
		EXPECT_EQ(kobject_set_name(k, nullptr), 0);
		EXPECT_STREQ(k->name, c.stored);
		kobject_put(k);
	}
}

TEST_F(Kobject, PathsRunFromTheOutermostAncestor)
{
	struct kobject *p = kobject_create_and_add("p", nullptr);
	struct kobject *c = kobject_create_and_add("c", p);
	ASSERT_NE(p, nullptr);
	ASSERT_NE(c, nullptr);

	char *path = kobject_get_path(p, GFP_KERNEL);
	EXPECT_STREQ(path, "/p");
	kfree(path);
	path = kobject_get_path(c, GFP_KERNEL);
	EXPECT_STREQ(path, "/p/c");
	kfree(path);
	EXPECT_EQ(kobject_host_dir(c), "/p/c");

	/* An unnamed object on the way up gives no path. */
	struct kobject unnamed = {};
	struct kobject child = {};
	child.name = "child";
	child.parent = &unnamed;
	EXPECT_EQ(kobject_get_path(&child, GFP_KERNEL), nullptr);

	kobject_put(c);
	kobject_put(p);
}

TEST_F(Kobject, SetMemberWithoutParentLivesInTheSetsDirectory)
{
	struct kset *set = kset_create_and_add("set", nullptr, nullptr);
	ASSERT_NE(set, nullptr);
	unsigned int set_refs = kref_read(&set->kobj.kref);
	/* Registering a set announces it. */
	ASSERT_EQ(kobject_host.events.size(), 1u);
	EXPECT_EQ(kobject_host.events[0].action, KOBJ_ADD);

	struct rec *r = new_rec(&released);
	r->kobj.kset = set;
	ASSERT_EQ(kobject_add(&r->kobj, nullptr, "m%d", 1), 0);
	EXPECT_EQ(r->kobj.parent, &set->kobj);
	EXPECT_EQ(kobject_host_dir(&r->kobj), "/set/m1");
	/* One reference as the parent, one as the set. */
	EXPECT_EQ(kref_read(&set->kobj.kref), set_refs + 2);
	EXPECT_EQ(set->list.next, &r->kobj.entry);

	struct kobject *found = kset_find_obj(set, "m1");
	EXPECT_EQ(found, &r->kobj);
	kobject_put(found);
	EXPECT_EQ(kset_find_obj(set, "m2"), nullptr);

	kobject_del(&r->kobj);
	EXPECT_TRUE(list_empty(&set->list));
	EXPECT_EQ(kref_read(&set->kobj.kref), set_refs);
	kobject_put(&r->kobj);
	kset_unregister(set);
	EXPECT_EQ(released, std::vector<std::string>{ "m1" });
}

TEST_F(Kobject, DuplicateNameIsRefusedAndLeftOutOfTheSet)
{
	struct kset *set = kset_create_and_add("dup", nullptr, nullptr);
	ASSERT_NE(set, nullptr);
	struct rec *a = new_rec(&released);
	struct rec *b = new_rec(&released);
	a->kobj.kset = set;
	b->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, nullptr, "same"), 0);
	unsigned int set_refs = kref_read(&set->kobj.kref);

	EXPECT_EQ(kobject_add(&b->kobj, nullptr, "same"), -EEXIST);
	EXPECT_NE(std::string(host_last_warning).find("with -EEXIST, don't try to register"),
		  std::string::npos)
		<< host_last_warning;
	EXPECT_EQ(b->kobj.parent, nullptr);
	EXPECT_FALSE(b->kobj.state_in_sysfs);
	EXPECT_TRUE(list_empty(&b->kobj.entry));
	EXPECT_EQ(set->list.next, &a->kobj.entry);
	EXPECT_EQ(set->list.next->next, &set->list);
	EXPECT_EQ(kref_read(&set->kobj.kref), set_refs);

	kobject_put(&b->kobj);
	kobject_put(&a->kobj);
	kset_unregister(set);
	EXPECT_EQ(released, (std::vector<std::string>{ "same", "same" }));
}

TEST_F(Kobject, AddRefusals)
{
	struct kobject *k = kobject_create();
	ASSERT_NE(k, nullptr);
	/* An empty name is refused with a warning. */
	EXPECT_EQ(kobject_add(k, nullptr, "%s", ""), -EINVAL);
	EXPECT_NE(std::string(host_last_warning).find("empty name"), std::string::npos);
	kobject_put(k);

	struct kobject raw = {};
	EXPECT_EQ(kobject_add(&raw, nullptr, "raw"), -EINVAL);
	EXPECT_NE(host_log.find("tried to add an uninitialized object"), std::string::npos);
	EXPECT_EQ(host_stack_dumps, 1);
	EXPECT_EQ(kobject_add(nullptr, nullptr, "x"), -EINVAL);

	/* A failing attribute file takes its directory away again. */
	static struct attribute good = { "good", 0444 }, bad = { "bad", 0444 };
	static struct attribute *attrs[] = { &good, &bad, nullptr };
	static const struct kobj_type attr_ktype = { .release = rec_release,
						     .default_attrs = attrs };
	struct rec *r = new rec{};
	r->log = &released;
	kobject_init(&r->kobj, &attr_ktype);
	kobject_host.fail_attr = "bad";
	struct kobject *p = kobject_create_and_add("parent", nullptr);
	unsigned int prefs = kref_read(&p->kref);
	EXPECT_EQ(kobject_add(&r->kobj, p, "attrs"), -ENOMEM);
	EXPECT_NE(std::string(host_last_warning).find("(error: -12 parent: parent)"),
		  std::string::npos)
		<< host_last_warning;
	EXPECT_EQ(r->kobj.sd, nullptr);
	EXPECT_EQ(kref_read(&p->kref), prefs);
	kobject_put(&r->kobj);
	kobject_put(p);
}

TEST_F(Kobject, LastPutAnnouncesRemovalAndDeletesBeforeRelease)
{
	struct kset *set = kset_create_and_add("ev", nullptr, nullptr);
	struct rec *r = new_rec(&released);
	r->kobj.kset = set;
	ASSERT_EQ(kobject_add(&r->kobj, nullptr, "obj"), 0);
	kobject_uevent(&r->kobj, KOBJ_ADD);
	kobject_host.events.clear();

	/* The owner never called kobject_del: the last put does the
	 * remove event, then the delete, then the release. */
	kobject_put(&r->kobj);
	ASSERT_EQ(released.size(), 1u);
	EXPECT_FALSE(dir_at_release);
	EXPECT_FALSE(in_set_at_release);
	EXPECT_EQ(events_at_release, 1u);
	ASSERT_EQ(kobject_host.events.size(), 1u);
	EXPECT_EQ(kobject_host.events[0].action, KOBJ_REMOVE);
	EXPECT_EQ(kobject_host.events[0].name, "obj");
	EXPECT_TRUE(kobject_host.events[0].in_sysfs);
	EXPECT_TRUE(list_empty(&set->list));

	/* Without an add event no remove event is made up. */
	kobject_host.events.clear();
	struct rec *q = new_rec(&released);
	q->kobj.kset = set;
	ASSERT_EQ(kobject_add(&q->kobj, nullptr, "quiet"), 0);
	kobject_put(&q->kobj);
	EXPECT_TRUE(kobject_host.events.empty());
	EXPECT_FALSE(dir_at_release);
	kset_unregister(set);
}

TEST_F(Kobject, ChildrenAreReleasedBeforeTheirParents)
{
	struct rec *p = new_rec(&released);
	struct rec *c = new_rec(&released);
	struct rec *g = new_rec(&released);
	ASSERT_EQ(kobject_add(&p->kobj, nullptr, "p"), 0);
	ASSERT_EQ(kobject_add(&c->kobj, &p->kobj, "c"), 0);
	ASSERT_EQ(kobject_add(&g->kobj, &c->kobj, "g"), 0);

	/* Owners drop their references top down; the parents stay until
	 * the last child is gone. */
	kobject_put(&p->kobj);
	kobject_put(&c->kobj);
	EXPECT_TRUE(released.empty());
	/* The child's release sequence deletes it first, which drops the
	 * parent's last reference: the ancestors' release operations run
	 * within it, outermost first, before the child's own. */
	kobject_put(&g->kobj);
	EXPECT_EQ(released, (std::vector<std::string>{ "p", "c", "g" }));
}

TEST_F(Kobject, FindInSetTakesTheFirstAndNeverRevivesADyingObject)
{
	struct kset *set = kset_create_and_add("find", nullptr, nullptr);
	struct kobject *p1 = kobject_create_and_add("p1", nullptr);
	struct kobject *p2 = kobject_create_and_add("p2", nullptr);
	struct rec *a = new_rec(&released);
	struct rec *b = new_rec(&released);
	a->kobj.kset = set;
	b->kobj.kset = set;
	ASSERT_EQ(kobject_add(&a->kobj, p1, "x"), 0);
	ASSERT_EQ(kobject_add(&b->kobj, p2, "x"), 0);

	struct kobject *found = kset_find_obj(set, "x");
	EXPECT_EQ(found, &a->kobj);
	EXPECT_EQ(kref_read(&a->kobj.kref), 2u);
	kobject_put(found);

	/* The first match is on its way out: nothing is returned, and its
	 * count stays zero. */
	a->kobj.kref.refcount.set(0);
	EXPECT_EQ(kset_find_obj(set, "x"), nullptr);
	EXPECT_EQ(kref_read(&a->kobj.kref), 0u);
	a->kobj.kref.refcount.set(1);

	kobject_put(&a->kobj);
	kobject_put(&b->kobj);
	kobject_put(p1);
	kobject_put(p2);
	kset_unregister(set);
}

TEST_F(Kobject, RenameNeedsAParentAndAnnouncesTheOldPath)
{
	struct kobject *top = kobject_create_and_add("top", nullptr);
	ASSERT_NE(top, nullptr);
	EXPECT_EQ(kobject_rename(top, "other"), -EINVAL);
	EXPECT_EQ(kref_read(&top->kref), 1u);
	EXPECT_STREQ(top->name, "top");
	EXPECT_EQ(kobject_rename(nullptr, "x"), -EINVAL);

	struct kobject *k = kobject_create_and_add("old", top);
	ASSERT_EQ(kobject_rename(k, "new"), 0);
	EXPECT_STREQ(k->name, "new");
	EXPECT_EQ(kobject_host_dir(k), "/top/new");
	ASSERT_EQ(kobject_host.events.size(), 1u);
	EXPECT_EQ(kobject_host.events[0].action, KOBJ_MOVE);
	EXPECT_EQ(kobject_host.events[0].envp, std::vector<std::string>{ "DEVPATH_OLD=/top/old" });

	/* A refused rename changes nothing. */
	struct kobject *sib = kobject_create_and_add("sib", top);
	EXPECT_EQ(kobject_rename(k, "sib"), -EEXIST);
	EXPECT_STREQ(k->name, "new");
	EXPECT_EQ(kref_read(&k->kref), 1u);

	kobject_put(sib);
	kobject_put(k);
	kobject_put(top);
}

TEST_F(Kobject, MoveHandsTheParentReferenceOver)
{
	struct kobject *a = kobject_create_and_add("a", nullptr);
	struct kobject *b = kobject_create_and_add("b", nullptr);
	struct kobject *k = kobject_create_and_add("k", a);
	ASSERT_EQ(kref_read(&a->kref), 2u);

	ASSERT_EQ(kobject_move(k, b), 0);
	EXPECT_EQ(k->parent, b);
	EXPECT_EQ(kref_read(&a->kref), 1u);
	EXPECT_EQ(kref_read(&b->kref), 2u);
	EXPECT_EQ(kref_read(&k->kref), 1u);
	EXPECT_EQ(kobject_host_dir(k), "/b/k");
	ASSERT_EQ(kobject_host.events.size(), 1u);
	EXPECT_EQ(kobject_host.events[0].envp, std::vector<std::string>{ "DEVPATH_OLD=/a/k" });
	EXPECT_EQ(kobject_move(nullptr, b), -EINVAL);

	kobject_put(k);
	kobject_put(a);
	kobject_put(b);
}

TEST_F(Kobject, ReferenceMisuseIsReportedAndTolerated)
{
	struct kobject *k = kobject_create();
	ASSERT_NE(k, nullptr);
	kobject_init(k, &dynamic_kobj_ktype);
	EXPECT_NE(host_log.find("tried to init an initialized object"), std::string::npos);
	EXPECT_EQ(host_stack_dumps, 1);
	EXPECT_EQ(kref_read(&k->kref), 1u);

	kobject_init(k, nullptr);
	EXPECT_NE(host_log.find("must have a ktype"), std::string::npos);

	struct kobject raw = {};
	raw.name = "raw";
	kref_init(&raw.kref);
	kref_get(&raw.kref);
	host_warn_count = 0;
	kobject_put(&raw);
	EXPECT_EQ(host_warn_count, 1);
	EXPECT_NE(std::string(host_last_warning).find("kobject_put() is being called"),
		  std::string::npos);
	EXPECT_EQ(kref_read(&raw.kref), 1u);
	kobject_put(k);
}

TEST_F(Kobject, SetCreationFailureFreesTheSet)
{
	struct kset *a = kset_create_and_add("twin", nullptr, nullptr);
	ASSERT_NE(a, nullptr);
	/* LeakSanitizer checks that the second set and its name are freed. */
	EXPECT_EQ(kset_create_and_add("twin", nullptr, nullptr), nullptr);
	EXPECT_EQ(kset_register(nullptr), -EINVAL);
	kset_unregister(a);
	kset_unregister(nullptr);
}

int ns_drops;
void *test_grab(void) { return (void *)0x1234; }
void test_drop(void *ns) { ns_drops++; }
bool test_may_mount(void) { return false; }

TEST(KobjectNs, TypeTable)
{
	static const struct kobj_ns_type_operations none = { .type = KOBJ_NS_TYPE_NONE };
	static const struct kobj_ns_type_operations beyond = { .type = KOBJ_NS_TYPES };
	static const struct kobj_ns_type_operations net = {
		.type = KOBJ_NS_TYPE_NET,
		.current_may_mount = test_may_mount,
		.grab_current_ns = test_grab,
		.drop_ns = test_drop,
	};

	EXPECT_TRUE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET));
	EXPECT_EQ(kobj_ns_grab_current(KOBJ_NS_TYPE_NET), nullptr);
	EXPECT_EQ(kobj_ns_type_register(&none), -EINVAL);
	EXPECT_EQ(kobj_ns_type_register(&beyond), -EINVAL);
	EXPECT_EQ(kobj_ns_type_registered(KOBJ_NS_TYPE_NET), 0);
	EXPECT_EQ(kobj_ns_type_register(&net), 0);
	EXPECT_EQ(kobj_ns_type_register(&net), -EBUSY);
	EXPECT_EQ(kobj_ns_type_registered(KOBJ_NS_TYPE_NET), 1);
	EXPECT_EQ(kobj_ns_type_registered(KOBJ_NS_TYPES), 0);
	EXPECT_FALSE(kobj_ns_current_may_mount(KOBJ_NS_TYPE_NET));
	EXPECT_EQ(kobj_ns_grab_current(KOBJ_NS_TYPE_NET), (void *)0x1234);
	EXPECT_EQ(kobj_ns_initial(KOBJ_NS_TYPES), nullptr);
	kobj_ns_drop(KOBJ_NS_TYPE_NET, nullptr);
	kobj_ns_drop(KOBJ_NS_TYPE_NONE, nullptr);
	EXPECT_EQ(ns_drops, 1);
}

} // namespace
