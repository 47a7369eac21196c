/* Dentry cookies.  A cookie is the address of the entry; the entry and its
 * mount stay pinned while any user is registered, so the number stays
 * valid for a later lookup.  Cookies are freed only all at once, when the
 * last user leaves. */
#include <kovra/dcookies.h>
#include <kovra/capability.h>
#include <kovra/dcache.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/gfp.h>
#include <kovra/mm.h>
#include <kovra/mount.h>
#include <kovra/mutex.h>
#include <kovra/fs.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>

KOVRA_BEGIN_DECLS

struct dcookie_struct {
	struct path path;
	struct list_head hash_list;
};

static LIST_HEAD(dcookie_users);
static DEFINE_MUTEX(dcookie_mutex);
static struct kmem_cache *dcookie_cache;
static struct list_head *dcookie_hashtable;
static size_t hash_size;

static bool is_live(void)
{
	return !list_empty(&dcookie_users);
}

static unsigned long dcookie_value(const struct dcookie_struct *dcs)
{
	return (unsigned long)dcs->path.dentry;
}

static struct list_head *dcookie_bucket(unsigned long cookie)
{
	return dcookie_hashtable + ((cookie >> 6) & (hash_size - 1));
}

static struct dcookie_struct *find_dcookie(unsigned long cookie)
{
	struct dcookie_struct *dcs;

	list_for_each_entry(dcs, dcookie_bucket(cookie), hash_list) {
		if (dcookie_value(dcs) == cookie)
			return dcs;
	}
	return nullptr;
}

/* Without d_lock: the bit is set and cleared only with dcookie_mutex held,
 * as it is here. */
static bool d_has_cookie(struct dentry *d) __must_hold(dcookie_mutex) __no_thread_safety_analysis
{
	return d->d_flags & DENTRY_HAS_COOKIE;
}

static struct dcookie_struct *alloc_dcookie(const struct path *path)
{
	struct dcookie_struct *dcs;
	struct dentry *d;

	dcs = (struct dcookie_struct *)kmem_cache_alloc(dcookie_cache, GFP_KERNEL);
	if (!dcs)
		return nullptr;
	d = path->dentry;
	spin_lock(&d->d_lock);
	d->d_flags |= DENTRY_HAS_COOKIE;
	spin_unlock(&d->d_lock);
	dcs->path = *path;
	path_get(path);
	list_add(&dcs->hash_list, dcookie_bucket(dcookie_value(dcs)));
	return dcs;
}

int get_dcookie(const struct path *path, unsigned long *cookie)
{
	struct dcookie_struct *dcs;
	int err = 0;

	mutex_lock(&dcookie_mutex);
	if (!is_live()) {
		err = -EINVAL;
		goto out;
	}
	if (d_has_cookie(path->dentry)) {
		dcs = find_dcookie((unsigned long)path->dentry);
	} else {
		dcs = alloc_dcookie(path);
		if (!dcs) {
			err = -ENOMEM;
			goto out;
		}
	}
	*cookie = dcookie_value(dcs);
out:
	mutex_unlock(&dcookie_mutex);
	return err;
}

/* The path of the cookie is built under the mutex, so the last user
 * leaving cannot unpin it meanwhile; the copy-out happens outside. */
long sys_lookup_dcookie(u64 cookie64, char __user *buf, size_t len)
{
	unsigned long cookie = (unsigned long)cookie64;
	struct dcookie_struct *dcs;
	char *kbuf, *path;
	size_t pathlen;
	long err = -EINVAL;

	/* Path names could leak to users without read permission on the
	 * directories on the way. */
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;

	mutex_lock(&dcookie_mutex);
	if (!is_live())
		goto out;
	dcs = find_dcookie(cookie);
	if (!dcs)
		goto out;
	err = -ENOMEM;
	kbuf = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!kbuf)
		goto out;
	path = d_path(&dcs->path, kbuf, PAGE_SIZE);
	mutex_unlock(&dcookie_mutex);

	if (IS_ERR(path)) {
		err = PTR_ERR(path);
		goto out_free;
	}
	err = -ERANGE;
	pathlen = (size_t)(kbuf + PAGE_SIZE - path);
	if (pathlen <= len) {
		err = (long)pathlen;
		if (copy_to_user(buf, path, pathlen))
			err = -EFAULT;
	}
out_free:
	kfree(kbuf);
	return err;
out:
	mutex_unlock(&dcookie_mutex);
	return err;
}

long compat_sys_lookup_dcookie(u32 w0, u32 w1, char __user *buf, u32 len)
{
	return sys_lookup_dcookie(((u64)w1 << 32) | w0, buf, len);
}

static int dcookie_init(void)
{
	dcookie_cache = kmem_cache_create("dcookie_cache", sizeof(struct dcookie_struct), 0, 0,
					  nullptr);
	if (!dcookie_cache)
		return -ENOMEM;
	dcookie_hashtable = (struct list_head *)kmalloc(PAGE_SIZE, GFP_KERNEL);
	if (!dcookie_hashtable) {
		kmem_cache_destroy(dcookie_cache);
		dcookie_cache = nullptr;
		return -ENOMEM;
	}
	hash_size = PAGE_SIZE / sizeof(struct list_head);
	for (size_t i = 0; i < hash_size; i++)
		INIT_LIST_HEAD(&dcookie_hashtable[i]);
	return 0;
}

static void free_dcookie(struct dcookie_struct *dcs)
{
	struct dentry *d = dcs->path.dentry;

	spin_lock(&d->d_lock);
	d->d_flags &= ~DENTRY_HAS_COOKIE;
	spin_unlock(&d->d_lock);
	path_put(&dcs->path);
	kmem_cache_free(dcookie_cache, dcs);
}

static void dcookie_exit(void)
{
	for (size_t i = 0; i < hash_size; i++) {
		struct dcookie_struct *dcs, *n;

		list_for_each_entry_safe(dcs, n, &dcookie_hashtable[i], hash_list) {
			list_del(&dcs->hash_list);
			free_dcookie(dcs);
		}
	}
	kfree(dcookie_hashtable);
	dcookie_hashtable = nullptr;
	kmem_cache_destroy(dcookie_cache);
	dcookie_cache = nullptr;
}

struct dcookie_user *dcookie_register(void)
{
	struct dcookie_user *user;

	mutex_lock(&dcookie_mutex);
	user = (struct dcookie_user *)kmalloc(sizeof(*user), GFP_KERNEL);
	if (!user)
		goto out;
	if (!is_live() && dcookie_init()) {
		kfree(user);
		user = nullptr;
		goto out;
	}
	list_add(&user->next, &dcookie_users);
out:
	mutex_unlock(&dcookie_mutex);
	return user;
}

void dcookie_unregister(struct dcookie_user *user)
{
	mutex_lock(&dcookie_mutex);
	list_del(&user->next);
	kfree(user);
	if (!is_live())
		dcookie_exit();
	mutex_unlock(&dcookie_mutex);
}

KOVRA_END_DECLS
