/* Host stand-ins for what sequential files use: a user copy that stops at a
 * marked address, locks that nothing contends, the host's allocator for
 * large buffers, and paths whose dentry pointer is their text. */
#include <seqfile_env.h>
#include <kovra/mutex.h>
#include <kovra/uaccess.h>
#include <kovra/vmalloc.h>
#include <kovra/mm_util.h>
#include <kovra/dcache.h>
#include <kovra/fs.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <kovra/cpumask.h>
#include <stdlib.h>
#include <string.h>

namespace kovra {

const char *seqfile_user_hole;

/* One possible CPU: per-CPU pointers are the variable itself here. */
struct cpumask __cpu_possible_mask = { { 1 } };
int nr_cpu_ids = 1;

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	unsigned long ok = n;
	if (seqfile_user_hole && (const char *)to + n > seqfile_user_hole)
		ok = (const char *)to >= seqfile_user_hole ? 0 : (unsigned long)(seqfile_user_hole - (const char *)to);
	::memcpy(to, from, ok);
	return n - ok;
}

void __check_object_size(const void *ptr, unsigned long n, bool to_user) {}

void __mutex_init(struct mutex *lock, const char *name, void *key) {}
void mutex_lock(struct mutex *lock) {}
void mutex_unlock(struct mutex *lock) {}

void *vmalloc(unsigned long size) { return ::malloc(size); }
void kvfree(const void *addr) { ::free(const_cast<void *>(addr)); }

static char *put_name(const char *name, char *buf, int buflen)
{
	int len = (int)::strlen(name) + 1;
	if (len > buflen)
		return (char *)ERR_PTR(-ENAMETOOLONG);
	::memcpy(buf + buflen - len, name, (size_t)len);
	return buf + buflen - len;
}

char *d_path(const struct path *path, char *buf, int buflen)
{
	return put_name((const char *)path->dentry, buf, buflen);
}

/* Reachable from the root when the root's name is a prefix of the path's;
 * the rest of the name is the result. */
char *__d_path(const struct path *path, const struct path *root, char *buf, int buflen)
{
	const char *name = (const char *)path->dentry;
	const char *top = (const char *)root->dentry;
	size_t n = ::strlen(top);
	if (::strncmp(name, top, n))
		return nullptr;
	return put_name(name + n, buf, buflen);
}

char *dentry_path(struct dentry *dentry, char *buf, int buflen)
{
	return put_name((const char *)dentry, buf, buflen);
}

} // namespace kovra
