/* Console display, framebuffer and graphics: the parts that are not built
 * yet. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>

struct consw {
	const char *name;
};
KOVRA_BEGIN_DECLS

struct file;

const struct consw vga_con = { "VGA" };

KOVRA_END_DECLS
