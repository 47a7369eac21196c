/* Start-up sections and the registration records that the linker gathers:
 * initcalls by level, boot options, console and security initcalls. */
#ifndef KOVRA_INIT_H
#define KOVRA_INIT_H

#include <kovra/compiler.h>

#ifndef KOVRA_HOST
#define __init          __section(".init.text") __cold
#define __initdata      __section(".init.data")
#define __initconst     __section(".init.rodata")
#define __exit          __section(".exit.text") __cold
#define __exitdata      __section(".exit.data")
#define __init_or_module __init
#define __ref           __section(".ref.text") noinline
#define __refdata       __section(".ref.data")
#define __ro_after_init __section(".data..ro_after_init")
#define __read_mostly   __section(".data..read_mostly")
#define __page_aligned_data __section(".data..page_aligned") __aligned(4096)
#define __page_aligned_bss  __section(".bss..page_aligned") __aligned(4096)
#define __head          __section(".head.text")
#else
#define __init
#define __initdata
#define __initconst
#define __exit
#define __exitdata
#define __init_or_module
#define __ref
#define __refdata
#define __ro_after_init
#define __read_mostly
#define __page_aligned_data __aligned(4096)
#define __page_aligned_bss  __aligned(4096)
#define __head
#endif

#ifndef __ASSEMBLY__

#include <kovra/types.h>

typedef int (*initcall_t)(void);
typedef void (*exitcall_t)(void);

/* One boot option: its word (with a trailing '=' when it takes a value),
 * its handler (non-zero result: consumed) and whether it runs in the early
 * pass. */
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};

#ifndef KOVRA_HOST
/* Records of one section are all writable: constant and writable objects
 * cannot share a section. */
#define __initcall_record(fn, name, sec) \
	static initcall_t name __used __section(sec) = fn

#define __setup_param(str, unique_id, fn, early)                        \
	static const char __setup_str_##unique_id[] __initconst         \
		__aligned(1) = str;                                     \
	static struct obs_kernel_param __setup_##unique_id __used       \
		__section(".init.setup") __aligned(sizeof(long))        \
		= { __setup_str_##unique_id, fn, early }
#else
/* Host tests call the functions directly: the records only keep them
 * referenced. */
#define __initcall_record(fn, name, sec) [[maybe_unused]] static initcall_t name = fn
#define __setup_param(str, unique_id, fn, early) \
	[[maybe_unused]] static struct obs_kernel_param __setup_##unique_id = { str, fn, early }
#endif

#define __define_initcall(fn, id) \
	__initcall_record(fn, __initcall_##fn##id, ".initcall" #id ".init")

#define early_initcall(fn)        __define_initcall(fn, early)
#define pure_initcall(fn)         __define_initcall(fn, 0)
#define core_initcall(fn)         __define_initcall(fn, 1)
#define core_initcall_sync(fn)    __define_initcall(fn, 1s)
#define postcore_initcall(fn)     __define_initcall(fn, 2)
#define postcore_initcall_sync(fn) __define_initcall(fn, 2s)
#define arch_initcall(fn)         __define_initcall(fn, 3)
#define arch_initcall_sync(fn)    __define_initcall(fn, 3s)
#define subsys_initcall(fn)       __define_initcall(fn, 4)
#define subsys_initcall_sync(fn)  __define_initcall(fn, 4s)
#define fs_initcall(fn)           __define_initcall(fn, 5)
#define fs_initcall_sync(fn)      __define_initcall(fn, 5s)
#define rootfs_initcall(fn)       __define_initcall(fn, rootfs)
#define device_initcall(fn)       __define_initcall(fn, 6)
#define device_initcall_sync(fn)  __define_initcall(fn, 6s)
#define late_initcall(fn)         __define_initcall(fn, 7)
#define late_initcall_sync(fn)    __define_initcall(fn, 7s)
#define console_initcall(fn) \
	__initcall_record(fn, __initcall_##fn, ".con_initcall.init")
#define security_initcall(fn) \
	__initcall_record(fn, __initcall_##fn, ".security_initcall.init")

#define __initcall(fn) device_initcall(fn)
#ifdef MODULE
/* A loadable module's init and exit: the names its module record (made
 * by the build) points at.  Used inside KOVRA_BEGIN_DECLS. */
#define module_init(fn) int init_module(void) __attribute__((alias(#fn), copy(fn)))
#define module_exit(fn) void cleanup_module(void) __attribute__((alias(#fn), copy(fn)))
#else
#define module_init(fn) __initcall(fn)
#define module_exit(fn) [[maybe_unused]] static exitcall_t __exitcall_##fn = fn
#endif

#define __setup(str, fn)      __setup_param(str, fn, fn, 0)
#define early_param(str, fn)  __setup_param(str, fn, fn, 1)

KOVRA_BEGIN_DECLS
extern char boot_command_line[];
extern char *saved_command_line;
extern unsigned int reset_devices;
extern bool rodata_enabled;
extern bool initcall_debug;
extern void (*late_time_init)(void);

void setup_arch(char **cmdline_p);
void parse_early_param(void);
void parse_early_options(char *cmdline);
int do_one_initcall(initcall_t fn);
void start_kernel(void) __noreturn;

/* Linker-provided bounds of the registration tables. */
extern initcall_t __initcall_start[], __initcall0_start[], __initcall1_start[],
	__initcall2_start[], __initcall3_start[], __initcall4_start[],
	__initcall5_start[], __initcall6_start[], __initcall7_start[],
	__initcall_end[];
extern initcall_t __con_initcall_start[], __con_initcall_end[];
extern initcall_t __security_initcall_start[], __security_initcall_end[];
extern const struct obs_kernel_param __setup_start[], __setup_end[];
KOVRA_END_DECLS

#endif /* __ASSEMBLY__ */
#endif
