/* Dentry cookies: a profiler records a file as one 64-bit number and a
 * privileged tool turns the number back into a path later. */
#ifndef KOVRA_DCOOKIES_H
#define KOVRA_DCOOKIES_H

#include <kovra/types.h>
#include <kovra/list.h>
#include <kovra/uaccess.h>

struct path;

struct dcookie_user {
	struct list_head next;
};

KOVRA_BEGIN_DECLS
/* Makes cookies available while the record lives; null on failure. */
struct dcookie_user *dcookie_register(void);
/* The last user leaving frees every cookie and unpins its path. */
void dcookie_unregister(struct dcookie_user *user);
/* The cookie of path in *cookie, pinning the path: 0, -EINVAL when no
 * user is registered, or -ENOMEM. */
int get_dcookie(const struct path *path, unsigned long *cookie);
long sys_lookup_dcookie(u64 cookie64, char __user *buf, size_t len);
long compat_sys_lookup_dcookie(u32 w0, u32 w1, char __user *buf, u32 len);
KOVRA_END_DECLS

#endif
