/* Self-tests of user namespaces: the nesting limit, the credentials a new
 * namespace gives, owners visible only from inside, and freeing a chain
 * of namespaces with its last credentials. */
#include <kovra/kselftest.h>
#include <kovra/cred.h>
#include <kovra/user_namespace.h>
#include <kovra/capability.h>
#include <kovra/workqueue.h>
#include <kovra/err.h>
#include <kovra/errno.h>

/* What writing "0 0 4294967295" to both maps would install. */
static void map_whole_range(struct user_namespace *ns)
{
	static const struct uid_gid_extent whole = { 0, 0, 4294967295U };

	ns->uid_map.extent[0] = whole;
	ns->gid_map.extent[0] = whole;
	__atomic_store_n(&ns->uid_map.nr_extents, 1, __ATOMIC_RELEASE);
	__atomic_store_n(&ns->gid_map.nr_extents, 1, __ATOMIC_RELEASE);
}

KSELFTEST(userns_nesting_and_owners)
{
	struct cred *c = prepare_creds();
	struct user_namespace *first = nullptr, *deepest;
	struct ns_common *owner;
	int level, err = 0;

	if (!KT_EXPECT(c))
		return;
	/* Each call moves the credentials one level down. */
	for (level = 1; level <= 34; level++) {
		err = create_user_ns(c);
		if (err)
			break;
		if (level == 1) {
			first = c->user_ns;
			/* The creator's ids must mean something in the
			 * parent: not yet in an unmapped one. */
			KT_EXPECT_EQ(create_user_ns(c), -EPERM);
		}
		map_whole_range(c->user_ns);
	}
	KT_EXPECT_EQ(level, 34);
	KT_EXPECT_EQ(err, -ENOSPC);
	deepest = c->user_ns;
	KT_EXPECT_EQ(deepest->level, 33);
	KT_EXPECT(first && first->parent == &init_user_ns && first->ns.ops == &userns_operations);
	KT_EXPECT(deepest->ns.inum != first->ns.inum && deepest->ns.inum >= 0xF0000000U);
	KT_EXPECT(cap_raised(c->cap_effective, CAP_SYS_ADMIN) &&
		  cap_raised(c->cap_bset, CAP_SETUID));
	KT_EXPECT_EQ(make_kuid(deepest, 7).val, 7u);

	/* From the initial namespace every owner on the chain is visible;
	 * the initial namespace's owner is nobody's. */
	owner = ns_get_owner(&deepest->ns);
	KT_EXPECT(!IS_ERR(owner) && owner == &deepest->parent->ns);
	if (!IS_ERR(owner))
		owner->ops->put(owner);
	owner = ns_get_owner(&init_user_ns.ns);
	KT_EXPECT_EQ(PTR_ERR(owner), -EPERM);

	/* The last credentials free all 33 levels from the work item. */
	put_cred(c);
	flush_workqueue(system_wq);
}
