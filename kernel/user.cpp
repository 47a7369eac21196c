/* The initial user namespace and the per-user accounting records, kept in
 * a small hash by uid. */
#include <kovra/sched_user.h>
#include <kovra/user_namespace.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/list.h>
#include <kovra/key.h>
#include <kovra/export.h>
#include <kovra/init.h>

KOVRA_BEGIN_DECLS

#define WHOLE_RANGE { 1, { { 0, 0, 4294967295U } } }

struct user_namespace init_user_ns = {
	.uid_map = WHOLE_RANGE,
	.gid_map = WHOLE_RANGE,
	.projid_map = WHOLE_RANGE,
	.count = { 3 },
	.owner = GLOBAL_ROOT_UID,
	.group = GLOBAL_ROOT_GID,
	.ns = { .stashed = { 0 }, .ops = &userns_operations, .inum = PROC_USER_INIT_INO },
	.flags = USERNS_SETGROUPS_ALLOWED,
};
EXPORT_SYMBOL(init_user_ns);

#define UIDHASH_BITS 7
#define UIDHASH_SZ (1 << UIDHASH_BITS)
#define UIDHASH_MASK (UIDHASH_SZ - 1)
#define __uidhashfn(uid) ((((uid) >> UIDHASH_BITS) + (uid)) & UIDHASH_MASK)

static struct kmem_cache *uid_cachep;
static struct hlist_head uidhash_table[UIDHASH_SZ];
/* Taken with interrupts off: the last reference may go from a context
 * that has them off (a signal's queue record freed in an interrupt). */
static DEFINE_SPINLOCK(uidhash_lock);

struct user_struct root_user = {
	.__count = { 1 },
	.processes = { 1 },
	.uid = GLOBAL_ROOT_UID,
};

static struct hlist_head *uidhashentry(kuid_t uid)
{
	return &uidhash_table[__uidhashfn(uid.val)];
}

static struct user_struct *uid_hash_find(kuid_t uid, struct hlist_head *hashent)
{
	struct user_struct *user;

	hlist_for_each_entry(user, hashent, uidhash_node) {
		if (uid_eq(user->uid, uid)) {
			get_uid(user);
			return user;
		}
	}
	return nullptr;
}

struct user_struct *find_user(kuid_t uid)
{
	struct user_struct *ret;
	unsigned long flags;

	spin_lock_irqsave(&uidhash_lock, flags);
	ret = uid_hash_find(uid, uidhashentry(uid));
	spin_unlock_irqrestore(&uidhash_lock, flags);
	return ret;
}

void free_uid(struct user_struct *up)
{
	unsigned long flags;

	if (!up)
		return;
	local_irq_save(flags);
	if (atomic_dec_and_lock(&up->__count, &uidhash_lock)) {
		hlist_del_init(&up->uidhash_node);
		spin_unlock_irqrestore(&uidhash_lock, flags);
		key_put(up->uid_keyring);
		key_put(up->session_keyring);
		kmem_cache_free(uid_cachep, up);
		return;
	}
	local_irq_restore(flags);
}
EXPORT_SYMBOL(free_uid);

struct user_struct *alloc_uid(kuid_t uid)
{
	struct hlist_head *hashent = uidhashentry(uid);
	struct user_struct *up, *new_;

	spin_lock_irq(&uidhash_lock);
	up = uid_hash_find(uid, hashent);
	spin_unlock_irq(&uidhash_lock);
	if (up)
		return up;

	new_ = (struct user_struct *)kmem_cache_zalloc(uid_cachep, GFP_KERNEL);
	if (!new_)
		return nullptr;
	new_->uid = uid;
	new_->__count.set_relaxed(1);

	/* Another task may have made the record while we allocated. */
	spin_lock_irq(&uidhash_lock);
	up = uid_hash_find(uid, hashent);
	if (up) {
		spin_unlock_irq(&uidhash_lock);
		key_put(new_->uid_keyring);
		key_put(new_->session_keyring);
		kmem_cache_free(uid_cachep, new_);
		return up;
	}
	hlist_add_head(&new_->uidhash_node, hashent);
	spin_unlock_irq(&uidhash_lock);
	return new_;
}

int __init uid_cache_init(void)
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_struct), 0,
				       SLAB_CACHELINE_ALIGN | SLAB_PANIC_ON_FAIL, nullptr);
	for (int n = 0; n < UIDHASH_SZ; ++n)
		INIT_HLIST_HEAD(uidhash_table + n);
	spin_lock_irq(&uidhash_lock);
	hlist_add_head(&root_user.uidhash_node, uidhashentry(GLOBAL_ROOT_UID));
	spin_unlock_irq(&uidhash_lock);
	return 0;
}
core_initcall(uid_cache_init);

KOVRA_END_DECLS
