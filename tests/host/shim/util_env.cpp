/* Host stand-ins for the duplicator and memory-initialisation tests: the
 * general allocator over malloc that records the caller and can be made
 * to fail, user memory with one unreadable string and one unreadable
 * buffer, a read-only data region, the virtual area's base, the memory
 * notifier chain and /sys/kernel objects, all recorded for the tests. */
#include <stdlib.h>
#include <string.h>
#include <kovra/kernel.h>
#include <kovra/kobject.h>
#include <kovra/notifier.h>
#include <kovra/slab.h>
#include <kovra/uaccess.h>
#include "util_env.h"

namespace kovra {

struct util_host_state util_host;

void *__kmalloc_track_caller(size_t size, gfp_t flags, unsigned long caller)
{
	util_host.last_caller = caller;
	util_host.last_size = size;
	if (util_host.fail_alloc)
		return nullptr;
	util_host.allocs++;
	return ::malloc(size ? size : 1);
}
void *kmalloc(size_t size, gfp_t flags) { return __kmalloc_track_caller(size, flags, 0); }
void *kzalloc(size_t size, gfp_t flags)
{
	void *p = kmalloc(size, flags);
	if (p)
		::memset(p, 0, size);
	return p;
}
void kfree(const void *p)
{
	if (p)
		util_host.frees++;
	if (!util_host.frees_recorded_only)
		::free(const_cast<void *>(p));
}
void vfree(const void *addr)
{
	util_host.vfrees++;
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	if (from == util_host.fault_ptr) {
		::memset(to, 0, n);
		return n;
	}
	::memcpy(to, from, n);
	return 0;
}

long strnlen_user(const char *str, long count)
{
	if (str == util_host.fault_ptr)
		return 0;
	for (long i = 0; i < count; i++)
		if (!str[i])
			return i + 1;
	return count + 1;
}

alignas(64) char host_rodata[64] = "read-only";
unsigned long vmalloc_base = 0xffffc90000000000UL;
unsigned long totalram_pages;

int register_memory_notifier(struct notifier_block *nb)
{
	util_host.memory_notifier = nb;
	return 0;
}

static struct kobject host_kernel_kobj = { .name = "kernel" };
struct kobject *kernel_kobj = &host_kernel_kobj;
struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	if (util_host.fail_alloc)
		return nullptr;
	util_host.kobj_name = name;
	util_host.kobj_parent = parent;
	static struct kobject k;
	return &k;
}

} // namespace kovra

__asm__(".globl _ZN5kovra14__start_rodataE\n.set _ZN5kovra14__start_rodataE, _ZN5kovra11host_rodataE\n"
	".globl _ZN5kovra12__end_rodataE\n.set _ZN5kovra12__end_rodataE, _ZN5kovra11host_rodataE + 64\n");
