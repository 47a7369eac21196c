/*
 * Copies of kernel strings and buffers, copies of user buffers and
 * strings into new kernel memory, and freeing memory of either allocator.
 * The allocations record the caller's return address, so that leak and
 * slab reports name the real user rather than these helpers.
 */
#include <kovra/kernel.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/mm_util.h>
#include <kovra/slab.h>
#include <kovra/string.h>
#include <kovra/uaccess.h>
#include <asm/pgtable_64_types.h>
#include <asm/sections.h>
#include <kovra/vmalloc.h>

KOVRA_BEGIN_DECLS

static bool is_kernel_rodata(const void *p)
{
	return (const char *)p >= __start_rodata && (const char *)p < __end_rodata;
}

char *kstrdup(const char *s, gfp_t gfp)
{
	size_t len;
	char *buf;

	if (!s)
		return nullptr;
	len = strlen(s) + 1;
	buf = (char *)__kmalloc_track_caller(len, gfp, _RET_IP_);
	if (buf)
		memcpy(buf, s, len);
	return buf;
}
EXPORT_SYMBOL(kstrdup);

/* Strings in the image's read-only data live for ever: share them. */
const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}
EXPORT_SYMBOL(kstrdup_const);

void kfree_const(const void *x)
{
	if (!is_kernel_rodata(x))
		kfree(x);
}
EXPORT_SYMBOL(kfree_const);

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	size_t len;
	char *buf;

	if (!s)
		return nullptr;
	len = strnlen(s, max);
	buf = (char *)__kmalloc_track_caller(len + 1, gfp, _RET_IP_);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}
EXPORT_SYMBOL(kstrndup);

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc_track_caller(len, gfp, _RET_IP_);

	if (p)
		memcpy(p, src, len);
	return p;
}
EXPORT_SYMBOL(kmemdup);

/* The copy's size is checked against its object by copy_from_user. */
void *memdup_user(const void __user *src, size_t len)
{
	void *p = __kmalloc_track_caller(len, GFP_KERNEL, _RET_IP_);

	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}
EXPORT_SYMBOL(memdup_user);

void *memdup_user_nul(const void __user *src, size_t len)
{
	char *p;

	/* One byte more must still be a size. */
	if (len == (size_t)-1)
		return ERR_PTR(-ENOMEM);
	p = (char *)__kmalloc_track_caller(len + 1, GFP_KERNEL, _RET_IP_);
	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}
EXPORT_SYMBOL(memdup_user_nul);

/* A user string of at most n bytes with its terminator. */
char *strndup_user(const char __user *s, long n)
{
	long length = strnlen_user(s, n);
	char *p;

	if (!length)
		return (char *)ERR_PTR(-EFAULT);
	if (length > n)
		return (char *)ERR_PTR(-EINVAL);

	p = (char *)memdup_user(s, (size_t)length);
	if (IS_ERR(p))
		return p;
	/* The string may have changed between measuring and copying. */
	p[length - 1] = '\0';
	return p;
}
EXPORT_SYMBOL(strndup_user);

void kvfree(const void *addr)
{
	unsigned long a = (unsigned long)addr;

	if (a >= VMALLOC_START && a < VMALLOC_START + (VMALLOC_SIZE_TB << 40))
		vfree(addr);
	else
		kfree(addr);
}
EXPORT_SYMBOL(kvfree);

KOVRA_END_DECLS
