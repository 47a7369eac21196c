/*
 * Hardened user copy: before a copy between user memory and a kernel
 * buffer whose size is not known at build time, the kernel side must be
 * a sane object: no wrapped or null pointer, within one slab object on
 * the heap, wholly inside the current stack, and not kernel text.
 */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/uaccess.h>
#include <kovra/mm.h>
#include <kovra/slab.h>
#include <kovra/sched.h>
#include <kovra/percpu.h>
#include <asm/page.h>
#include <asm/processor.h>
#include <asm/sections.h>


struct page;

KOVRA_BEGIN_DECLS

enum stack_result { NOT_STACK, GOOD_STACK, BAD_STACK };

static enum stack_result check_stack_object(const void *obj, unsigned long len)
{
	/* The task's stack field, read directly: this runs before most
	 * copies, and the accessors are calls. */
	const char *stack = (const char *)this_cpu_read(current_task)->stack;
	const char *stackend = stack + THREAD_SIZE;
	const char *p = (const char *)obj;

	if (p + len <= stack || stackend <= p)
		return NOT_STACK;
	if (stack <= p && p + len <= stackend)
		return GOOD_STACK;
	return BAD_STACK;
}

static __noreturn void report_usercopy(const void *ptr, unsigned long len, bool to_user,
				       const char *type)
{
	printk(KERN_EMERG "usercopy: kernel memory %s attempt detected %s %p (%s) (%lu bytes)\n",
	       to_user ? "exposure" : "overwrite", to_user ? "from" : "to", ptr,
	       type ? type : "unknown", len);
	BUG();
}

static bool overlaps(const void *ptr, unsigned long n, unsigned long low, unsigned long high)
{
	unsigned long check_low = (unsigned long)ptr;
	unsigned long check_high = check_low + n;

	return check_low < high && check_high > low;
}

static const char *check_kernel_text_object(const void *ptr, unsigned long n)
{
	unsigned long textlow = (unsigned long)_stext;
	unsigned long texthigh = (unsigned long)_etext;
	unsigned long textlow_linear, texthigh_linear;

	if (overlaps(ptr, n, textlow, texthigh))
		return "<kernel text>";

	/* The text's direct-map alias. */
	textlow_linear = (unsigned long)__va(__pa(textlow));
	if (textlow_linear == textlow)
		return nullptr;
	texthigh_linear = (unsigned long)__va(__pa(texthigh));
	if (overlaps(ptr, n, textlow_linear, texthigh_linear))
		return "<linear kernel text>";
	return nullptr;
}

static const char *check_bogus_address(const void *ptr, unsigned long n)
{
	if ((unsigned long)ptr + n < (unsigned long)ptr)
		return "<wrapped address>";
	if (ZERO_OR_NULL_PTR(ptr))
		return "<null>";
	return nullptr;
}

static const char *check_heap_object(const void *ptr, unsigned long n, bool to_user)
{
	unsigned long addr = (unsigned long)ptr;
	struct page *page;

	if ((addr >= VMALLOC_START && addr < VMALLOC_END) ||
	    (addr >= MODULES_VADDR && addr < MODULES_END))
		return nullptr;
	if (!__virt_addr_valid(addr))
		return nullptr;
	page = virt_to_head_page(ptr);
	if (PageSlab(page))
		return __check_heap_object(ptr, n, page);
	return nullptr;
}

void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	enum stack_result stack;
	const char *err;

	if (!n)
		return;

	err = check_bogus_address(ptr, n);
	if (err)
		goto report;

	/* Most checked buffers are locals of the caller.  A stack is never
	 * a slab object, so a range wholly inside the current stack passes
	 * the heap check unseen: it is accepted before that lookup. */
	stack = check_stack_object(ptr, n);
	if (stack == GOOD_STACK)
		return;

	err = check_heap_object(ptr, n, to_user);
	if (err)
		goto report;

	if (stack == BAD_STACK) {
		err = "<process stack>";
		goto report;
	}

	err = check_kernel_text_object(ptr, n);
	if (!err)
		return;

report:
	report_usercopy(ptr, n, to_user, err);
}

KOVRA_END_DECLS
