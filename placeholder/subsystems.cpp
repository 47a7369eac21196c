/* File systems, devices, ACPI, security, tracing, performance events and
 * consoles: not built yet.  Each start-up step finds nothing to do. */
#include <kovra/kernel.h>
#include <kovra/start.h>
#include <kovra/err.h>
#include <kovra/errno.h>
#include <asm/setup_arch.h>

struct consw {
	const char *name;
};

KOVRA_BEGIN_DECLS

/* No file system, no descriptor: every call fails as on an empty root. */
long sys_open(const char *filename, int flags, umode_t mode) { return -ENOENT; }
long sys_dup(unsigned int fildes) { return -EBADF; }
long sys_access(const char *filename, int mode) { return -ENOENT; }

void vfs_caches_init_early(void) {}
void vfs_caches_init(void) {}
void buffer_init(void) {}
void page_writeback_init(void) {}
void proc_root_init(void) {}
void nsfs_init(void) {}
void shmem_init(void) {}
void flush_delayed_fput(void) {}
void prepare_namespace(void) {}
void load_default_elevator_module(void) {}
int root_mountflags = MS_RDONLY;

struct file;

/* No file system is mounted: no file has a path. */
char *file_path(struct file *file, char *buf, int buflen)
{
	return (char *)ERR_PTR(-ENOENT);
}

/* The old 16-bit device number: major in the high byte. */
unsigned long old_decode_dev(u16 val)
{
	return ((unsigned long)((val >> 8) & 255) << 20) | (val & 255);
}

void driver_init(void) {}
void acpi_early_init(void) {}
void acpi_subsystem_init(void) {}
void sfi_init_late(void) {}
void acpi_table_upgrade(void) {}
void sfi_init(void) {}
void key_init(void) {}
int security_init(void) { return 0; }
void integrity_load_keys(void) {}
void set_securelevel(int level) {}
void trace_init(void) {}
void ftrace_init(void) {}
void perf_event_init(void) {}
void random_int_secret_init(void) {}
int console_init(void) { return 0; }

const struct consw vga_con = { "VGA" };
const struct consw *conswitchp;

KOVRA_END_DECLS
