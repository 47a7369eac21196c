/* Per-namespace, per-user counts of the namespaces each user created, with
 * the limits of every namespace on the way up to the initial one. */
#include <kovra/user_namespace.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/list.h>
#include <kovra/bug.h>
#include <kovra/hash.h>

KOVRA_BEGIN_DECLS

#define UCOUNTS_HASHTABLE_BITS 10
static struct hlist_head ucounts_hashtable[1 << UCOUNTS_HASHTABLE_BITS];
static DEFINE_SPINLOCK(ucounts_lock);

static struct hlist_head *ucounts_hashentry(struct user_namespace *ns, kuid_t uid)
{
	u64 key = (u64)uid.val + (u64)(unsigned long)ns;

	return &ucounts_hashtable[hash_64(key, UCOUNTS_HASHTABLE_BITS)];
}

static struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid,
				    struct hlist_head *hashent)
{
	struct ucounts *ucounts;

	hlist_for_each_entry(ucounts, hashent, node) {
		if (uid_eq(ucounts->uid, uid) && ucounts->ns == ns)
			return ucounts;
	}
	return nullptr;
}

static struct ucounts *get_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct hlist_head *hashent = ucounts_hashentry(ns, uid);
	struct ucounts *ucounts, *new_;

	spin_lock_irq(&ucounts_lock);
	ucounts = find_ucounts(ns, uid, hashent);
	if (!ucounts) {
		spin_unlock_irq(&ucounts_lock);
		new_ = (struct ucounts *)kzalloc(sizeof(*new_), GFP_KERNEL);
		if (!new_)
			return nullptr;
		new_->ns = ns;
		new_->uid = uid;
		spin_lock_irq(&ucounts_lock);
		ucounts = find_ucounts(ns, uid, hashent);
		if (ucounts) {
			kfree(new_);
		} else {
			hlist_add_head(&new_->node, hashent);
			ucounts = new_;
		}
	}
	if (ucounts->count.read_relaxed() == 0x7FFFFFFF)
		ucounts = nullptr;
	else
		ucounts->count.inc_relaxed();
	spin_unlock_irq(&ucounts_lock);
	return ucounts;
}

static void put_ucounts(struct ucounts *ucounts)
{
	unsigned long flags;

	spin_lock_irqsave(&ucounts_lock, flags);
	if (ucounts->count.dec_and_test_relaxed())
		hlist_del_init(&ucounts->node);
	else
		ucounts = nullptr;
	spin_unlock_irqrestore(&ucounts_lock, flags);
	kfree(ucounts);
}

static bool atomic_inc_below(atomic_t *v, int u)
{
	int c = v->read_relaxed();

	for (;;) {
		if (c >= u)
			return false;
		if (v->try_cmpxchg_relaxed(&c, c + 1))
			return true;
	}
}

struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	struct ucounts *ucounts, *iter, *bad;

	ucounts = get_ucounts(ns, uid);
	for (iter = ucounts; iter; iter = iter->ns->ucounts) {
		int max = __atomic_load_n(&iter->ns->ucount_max[type], __ATOMIC_RELAXED);

		if (!atomic_inc_below(&iter->ucount[type], max))
			goto fail;
	}
	return ucounts;
fail:
	bad = iter;
	for (iter = ucounts; iter != bad; iter = iter->ns->ucounts)
		iter->ucount[type].dec_relaxed();
	put_ucounts(ucounts);
	return nullptr;
}

void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		int c = iter->ucount[type].read_relaxed();

		for (;;) {
			if (WARN_ON_ONCE(c <= 0))
				break;
			if (iter->ucount[type].try_cmpxchg_relaxed(&c, c - 1))
				break;
		}
	}
	put_ucounts(ucounts);
}

KOVRA_END_DECLS
