/* File system calls, pipes, polling and event files: the parts that are not
 * built yet.
 *
 * The vector import of 32-bit callers: not built yet.  No 32-bit vector
 * can be imported; every attempt fails as a faulting copy would.
 */
#include <kovra/mm.h>
#include <kovra/stat.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/sprintf.h>
#include <kovra/string.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <asm/setup_arch.h>
#include <kovra/fs.h>
#include <kovra/pipe_fs_i.h>
#include <kovra/uio.h>
#include <kovra/mm.h>
#include <kovra/fsnotify.h>
#include <kovra/dnotify.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

ssize_t compat_rw_copy_check_uvector(int type, const struct compat_iovec __user *uvector,
				     unsigned long nr_segs, unsigned long fast_segs,
				     struct iovec *fast_pointer, struct iovec **ret_pointer)
{
	*ret_pointer = fast_pointer;
	return -EFAULT;
}

KOVRA_END_DECLS

#include <kovra/syscalls.h>

KOVRA_BEGIN_DECLS

/* Access-pattern advice: not built yet.  The call does not exist, as for
 * any call the kernel lacks. */

KOVRA_END_DECLS
