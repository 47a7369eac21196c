/* File system calls, pipes, polling and event files: the parts that are not
 * built yet. */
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


KOVRA_END_DECLS

#include <kovra/syscalls.h>

KOVRA_BEGIN_DECLS

/* Access-pattern advice: not built yet.  The call does not exist, as for
 * any call the kernel lacks. */

KOVRA_END_DECLS
