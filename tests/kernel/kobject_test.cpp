/* Self-test of kernel objects in the image: a set with members below
 * /sys/kernel, lookups by name, paths, and releases when the last
 * references go; their events, numbered with no listener to hear them. */
#include <kovra/kernel.h>
#include <kovra/kselftest.h>
#include <kovra/kobject.h>
#include <kovra/errno.h>
#include <kovra/slab.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static int kt_kobj_released;

static void kt_kobj_release(struct kobject *kobj)
{
	kt_kobj_released++;
	kfree(kobj);
}

static const struct kobj_type kt_kobj_ktype = { .release = kt_kobj_release };

KSELFTEST(kobject_set_members_paths_and_release)
{
	struct kset *set = kset_create_and_add("kt_set", nullptr, kernel_kobj);
	struct kobject *a, *b, *found;
	char *path;

	KT_EXPECT(set);
	if (!set)
		return;
	kt_kobj_released = 0;
	a = (struct kobject *)kzalloc(sizeof(*a), GFP_KERNEL);
	b = (struct kobject *)kzalloc(sizeof(*b), GFP_KERNEL);
	KT_EXPECT(a && b);
	if (!a || !b)
		return;
	kobject_init(a, &kt_kobj_ktype);
	kobject_init(b, &kt_kobj_ktype);
	a->kset = set;
	b->kset = set;
	KT_EXPECT_EQ(kobject_add(a, nullptr, "a/%d", 1), 0);
	KT_EXPECT_EQ(kobject_add(b, a, "b"), 0);
	KT_EXPECT_STREQ(a->name, "a!1");
	KT_EXPECT(a->parent == &set->kobj);

	path = kobject_get_path(b, GFP_KERNEL);
	KT_EXPECT(path);
	if (path)
		KT_EXPECT_STREQ(path, "/kernel/kt_set/a!1/b");
	kfree(path);

	found = kset_find_obj(set, "b");
	KT_EXPECT(found == b);
	kobject_put(found);
	KT_EXPECT(!kset_find_obj(set, "c"));

	/* a stays while b holds it as parent. */
	kobject_put(a);
	KT_EXPECT_EQ(kt_kobj_released, 0);
	kobject_put(b);
	KT_EXPECT_EQ(kt_kobj_released, 2);
	KT_EXPECT(list_empty(&set->list));
	kset_unregister(set);
}

KSELFTEST(kobject_uevents_numbered_suppressed_and_limited)
{
	struct kset *set;
	struct kobject *k;
	char *extra[30];
	char var[] = "K=v";
	u64 before = uevent_seqnum;

	/* A set below /sys/kernel belongs to no set: its own event has no
	 * subsystem to go out under. */
	set = kset_create_and_add("kt_uevents", nullptr, kernel_kobj);
	KT_EXPECT(set);
	if (!set)
		return;
	KT_EXPECT_EQ(uevent_seqnum, before);
	KT_EXPECT_EQ(kobject_uevent(&set->kobj, KOBJ_CHANGE), -EINVAL);

	k = kobject_create();
	KT_EXPECT(k);
	if (!k) {
		kset_unregister(set);
		return;
	}
	k->kset = set;
	KT_EXPECT_EQ(kobject_add(k, nullptr, "member"), 0);

	k->uevent_suppress = 1;
	before = uevent_seqnum;
	KT_EXPECT_EQ(kobject_uevent(k, KOBJ_ADD), 0);
	KT_EXPECT_EQ(uevent_seqnum, before);
	KT_EXPECT(!k->state_add_uevent_sent);
	k->uevent_suppress = 0;

	/* 29 extras leave no slot for the number. */
	for (int i = 0; i < 29; i++)
		extra[i] = var;
	extra[29] = nullptr;
	KT_EXPECT_WARNING("lib/kobject_uevent");
	KT_EXPECT_EQ(kobject_uevent_env(k, KOBJ_CHANGE, extra), -ENOMEM);
	extra[28] = nullptr;
	before = uevent_seqnum;
	KT_EXPECT_EQ(kobject_uevent_env(k, KOBJ_CHANGE, extra), 0);
	KT_EXPECT_EQ(uevent_seqnum, before + 1);

	/* A member's events are numbered though nobody hears them. */
	before = uevent_seqnum;
	KT_EXPECT_EQ(kobject_uevent(k, KOBJ_ADD), 0);
	KT_EXPECT_EQ(uevent_seqnum, before + 1);
	KT_EXPECT(k->state_add_uevent_sent);
	/* The last reference sends the remove event the add called for. */
	before = uevent_seqnum;
	kobject_put(k);
	KT_EXPECT_EQ(uevent_seqnum, before + 1);
	kset_unregister(set);
}

KOVRA_END_DECLS
