/* Path names copied in from user or kernel space.  A name and its record
 * share one names-cache object unless the name is too long for the room
 * the record leaves; then the whole object holds the name and the record
 * is allocated apart. */
#include <kovra/namei.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/audit.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/bug.h>

KOVRA_BEGIN_DECLS

static inline struct filename *alloc_name_object(void)
{
	return (struct filename *)kmem_cache_alloc(names_cachep, GFP_KERNEL);
}

/* The separate record of a long name: the fields and one byte of iname. */
static inline struct filename *alloc_long_record(gfp_t gfp)
{
	return (struct filename *)kmalloc(offsetof(struct filename, iname) + 1, gfp);
}

struct filename *getname_flags(const char __user *filename, int flags, int *empty)
{
	struct filename *result;
	char *kname;
	long len;

	if (!audit_dummy_context()) {
		result = __audit_reusename(filename);
		if (result)
			return result;
	}

	result = alloc_name_object();
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);

	kname = result->iname;
	result->name = kname;

	len = strncpy_from_user(kname, filename, EMBEDDED_NAME_MAX);
	if (unlikely(len < 0)) {
		kmem_cache_free(names_cachep, result);
		return (struct filename *)ERR_PTR(len);
	}

	/* No NUL in the room left by the record: copy again into the whole
	 * object, with the record apart. */
	if (unlikely(len == (long)EMBEDDED_NAME_MAX)) {
		kname = (char *)result;
		result = alloc_long_record(GFP_KERNEL | __GFP_ZERO);
		if (unlikely(!result)) {
			kmem_cache_free(names_cachep, kname);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		result->name = kname;
		len = strncpy_from_user(kname, filename, PATH_MAX);
		if (unlikely(len < 0)) {
			kmem_cache_free(names_cachep, kname);
			kfree(result);
			return (struct filename *)ERR_PTR(len);
		}
		if (unlikely(len == PATH_MAX)) {
			kmem_cache_free(names_cachep, kname);
			kfree(result);
			return (struct filename *)ERR_PTR(-ENAMETOOLONG);
		}
	}

	result->refcnt = 1;
	if (unlikely(!len)) {
		if (empty)
			*empty = 1;
		if (!(flags & LK_EMPTY)) {
			putname(result);
			return (struct filename *)ERR_PTR(-ENOENT);
		}
	}

	result->uptr = filename;
	result->aname = nullptr;
	if (!audit_dummy_context())
		__audit_getname(result);
	return result;
}

struct filename *getname(const char __user *filename)
{
	return getname_flags(filename, 0, nullptr);
}

struct filename *getname_kernel(const char *filename)
{
	struct filename *result;
	size_t len = strlen(filename) + 1;

	result = alloc_name_object();
	if (unlikely(!result))
		return (struct filename *)ERR_PTR(-ENOMEM);

	if (len <= EMBEDDED_NAME_MAX) {
		result->name = result->iname;
	} else if (len <= PATH_MAX) {
		struct filename *tmp = alloc_long_record(GFP_KERNEL);

		if (unlikely(!tmp)) {
			kmem_cache_free(names_cachep, result);
			return (struct filename *)ERR_PTR(-ENOMEM);
		}
		tmp->name = (char *)result;
		result = tmp;
	} else {
		kmem_cache_free(names_cachep, result);
		return (struct filename *)ERR_PTR(-ENAMETOOLONG);
	}
	memcpy((char *)result->name, filename, len);
	result->uptr = nullptr;
	result->aname = nullptr;
	result->refcnt = 1;
	if (!audit_dummy_context())
		__audit_getname(result);
	return result;
}

void putname(struct filename *name)
{
	BUG_ON(name->refcnt <= 0);

	if (--name->refcnt > 0)
		return;

	if (name->name != name->iname) {
		kmem_cache_free(names_cachep, (void *)name->name);
		kfree(name);
	} else {
		kmem_cache_free(names_cachep, name);
	}
}

KOVRA_END_DECLS
