/* Kernel runtime services: the parts that are not built yet.
 *
 * Services the exception and oops paths use whose owners are not built yet:
 * kprobes, the function tracer and tracepoints, perf events, MMIO tracing,
 * RCU's NMI hooks, the rate limit of printk, crash kernels, the scheduler's
 * text range and the register-dump header.
 *
 * Symbol table: not built yet. Addresses print raw.
 *
 * Crash-dump information note: not built yet, so lines for it are dropped.
 *
 * The module side of static keys: the module loader is not built yet, so no
 * module's site table is ever set up, and no module comes or goes to be told
 * about.
 *
 * Resource trees: not built yet. This stand-in keeps the two roots and enters
 * records into them with the tree rules (sorted, disjoint children inside
 * their parent; insertion descends into a covering node and adopts the nodes
 * the new one covers), so that what start-up code enters now is in place when
 * the full implementation arrives; drivers claim and release busy regions
 * in them. Start-up runs on one processor, so no lock
 * is taken yet.
 *
 * The log device: not built yet.  /dev/kmsg exists as a number but cannot
 * be opened.
 *
 * Kernel runtime services (parameters aside) that are not built yet: static
 * keys, profiling, lockup detection, user-mode helpers, crash kernels, log
 * dumpers, module lookups and the stack-dump header.
 *
 * The sysctl tree and its value parsers: not built yet. No /proc/sys file
 * exists, so no user request reaches a handler; a handler called directly
 * gets the parsers' refusal of input they cannot read (EINVAL), and the value
 * it guards stays unchanged.
 *
 * Lockup detectors: not built yet, so there is nothing to keep quiet.
 *
 * Profiling requests: not built yet.  A request is read and nothing is
 * switched on, so profiling stays off and there is no /proc file to make.
 *
 * Crash kernels and their reservation: not built yet.  None is loaded,
 * no memory is reserved (so only shrinking to nothing succeeds) and the
 * crash-information note has no address.  Each CPU still has its crash
 * note buffer, so that a CPU device shows a real address.
 *
 * The module loader: not built yet; no module asks for asynchronous
 * probing of its drivers. */
#include <kovra/fs.h>
#include <kovra/nmi.h>
#include <kovra/pm_runtime.h>
#include <kovra/kernel.h>
#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/irqflags.h>
#include <kovra/device.h>
#include <kovra/ioport.h>
#include <kovra/list.h>
#include <kovra/slab.h>
#include <kovra/spinlock.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <asm/ptrace.h>
#include <kovra/kallsyms.h>
#include <kovra/sprintf.h>
#include <kovra/jump_label.h>
#include <kovra/kmsg_dump.h>
#include <kovra/reboot.h>
#include <kovra/kmod.h>
#include <kovra/nmi.h>
#include <asm/io.h>
#include <asm/special_insns.h>
#include <kovra/kobject.h>
#include <kovra/gfp.h>
#include <asm/page.h>
#include <kovra/module.h>
#include <kovra/extable.h>
#include <kovra/percpu.h>
#include <kovra/start.h>
#include <kovra/taint.h>
#include <generated/version.h>
#include <kovra/sysctl.h>
#include <kovra/nmi.h>
#include <kovra/kexec.h>
#include <kovra/profile.h>

KOVRA_BEGIN_DECLS

/* Walks the memory resource tree in address order. */
static int walk_res(struct resource *r, unsigned long desc, unsigned long flags, u64 start, u64 end,
		    void *arg, int (*func)(struct resource *, void *))
{
	for (; r; r = r->sibling) {
		if (r->end >= start && r->start <= end && (r->flags & flags) == flags &&
		    (desc == IORES_DESC_NONE || r->desc == desc)) {
			int ret = func(r, arg);
			if (ret)
				return ret;
		}
		int ret = walk_res(r->child, desc, flags, start, end, arg, func);
		if (ret)
			return ret;
	}
	return 0;
}

int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(struct resource *, void *))
{
	int ret = walk_res(iomem_resource.child, desc, flags, start, end, arg, func);
	return ret ? ret : -1;
}


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No crash kernel can be loaded. */
int kexec_should_crash(struct task_struct *p) { return 0; }

void crash_kexec(struct pt_regs *regs) {}

/* No kernel can be loaded yet. */
int kernel_kexec(void) { return -EINVAL; }

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

int sprint_symbol(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset,
			    char **modname, char *namebuf)
{
	return nullptr;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void vmcoreinfo_append_str(const char *fmt, ...) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void jump_label_apply_nops(struct module *mod) {}

int jump_label_init_module(void)
{
	return 0;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS


KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

struct resource iomem_resource = { 0, ~(resource_size_t)0, "PCI mem", RESF_MEM };

struct resource ioport_resource = { 0, 0xffff, "PCI IO", RESF_IO };

/* Links new_ as a child of root; returns null, or the conflict (root
 * itself when new_ does not fit in it). */
static struct resource *__request_resource(struct resource *root, struct resource *new_)
{
	resource_size_t start = new_->start, end = new_->end;
	struct resource **p = &root->child;

	if (end < start || start < root->start || end > root->end)
		return root;

	for (;;) {
		struct resource *tmp = *p;

		if (!tmp || tmp->start > end) {
			new_->sibling = tmp;
			*p = new_;
			new_->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

int request_resource(struct resource *root, struct resource *new_)
{
	return __request_resource(root, new_) ? -EBUSY : 0;
}

/* Unlinks a leaf from its parent's children. */
int release_resource(struct resource *old)
{
	struct resource **p;

	if (!old->parent)
		return -EINVAL;
	for (p = &old->parent->child; *p; p = &(*p)->sibling) {
		if (*p == old) {
			*p = old->sibling;
			old->parent = nullptr;
			old->sibling = nullptr;
			return 0;
		}
	}
	return -EINVAL;
}

/* Claiming driver regions: the busy node goes into the deepest window
 * that holds the whole range; any overlap with a busy node, or a range
 * that straddles a window, is a conflict.  Muxed waiting is not needed
 * while nobody shares a region. */
static DEFINE_SPINLOCK(region_lock);

struct resource *__request_region(struct resource *parent, resource_size_t start,
				  resource_size_t n, const char *name, int flags)
{
	struct resource *res = (struct resource *)kzalloc(sizeof(*res), GFP_KERNEL);

	if (!res)
		return nullptr;
	res->name = name;
	res->start = start;
	res->end = start + n - 1;
	res->flags = (parent->flags & RESF_TYPE_MASK) | RESF_BUSY | (unsigned long)flags;

	spin_lock(&region_lock);
	for (;;) {
		struct resource *conflict = __request_resource(parent, res);

		if (!conflict) {
			spin_unlock(&region_lock);
			return res;
		}
		if (conflict == parent || (conflict->flags & RESF_BUSY) ||
		    conflict->start > res->start || conflict->end < res->end)
			break;
		parent = conflict;
	}
	spin_unlock(&region_lock);
	kfree(res);
	return nullptr;
}

void __release_region(struct resource *parent, resource_size_t start, resource_size_t n)
{
	resource_size_t end = start + n - 1;
	struct resource **p = &parent->child;

	spin_lock(&region_lock);
	for (;;) {
		struct resource *res = *p;

		if (!res)
			break;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & RESF_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			spin_unlock(&region_lock);
			kfree(res);
			return;
		}
		p = &res->sibling;
	}
	spin_unlock(&region_lock);
	pr_warn("Trying to free nonexistent resource <%016llx-%016llx>\n",
		(unsigned long long)start, (unsigned long long)end);
}

static struct resource *__insert_resource(struct resource *parent, struct resource *new_)
{
	struct resource *first, *next;

	for (;; parent = first) {
		first = __request_resource(parent, new_);
		if (!first || first == parent)
			return first;
		if (WARN_ON(first == new_))
			return first;
		/* Descend only into a node that strictly covers new_. */
		if (first->start > new_->start || first->end < new_->end)
			break;
		if (first->start == new_->start && first->end == new_->end)
			break;
	}

	/* new_ must cover every node it meets. */
	for (next = first;; next = next->sibling) {
		if (next->start < new_->start || next->end > new_->end)
			return next;
		if (!next->sibling || next->sibling->start > new_->end)
			break;
	}

	new_->parent = parent;
	new_->sibling = next->sibling;
	new_->child = first;
	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_;

	if (parent->child == first) {
		parent->child = new_;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_;
	}
	return nullptr;
}

int insert_resource(struct resource *parent, struct resource *new_)
{
	return __insert_resource(parent, new_) ? -EBUSY : 0;
}

void insert_resource_expand_to_fit(struct resource *root, struct resource *new_)
{
	if (new_->parent)
		return;

	for (;;) {
		struct resource *conflict = __insert_resource(root, new_);

		if (!conflict || conflict == root)
			return;
		/* Entered already (a warning was given): nothing to grow. */
		if (conflict == new_)
			return;
		if (conflict->start < new_->start)
			new_->start = conflict->start;
		if (conflict->end > new_->end)
			new_->end = conflict->end;
		printk("Expanded resource %s due to conflict with %s\n", new_->name, conflict->name);
	}
}

static struct resource *alloc_busy(resource_size_t start, resource_size_t end, const char *name)
{
	struct resource *res = (struct resource *)kzalloc(sizeof(*res), GFP_ATOMIC);

	if (res) {
		res->name = name;
		res->start = start;
		res->end = end;
		res->flags = RESF_BUSY;
		res->desc = IORES_DESC_NONE;
	}
	return res;
}

void reserve_region_with_split(struct resource *root, resource_size_t start,
			       resource_size_t end, const char *name)
{
	if (start > end)
		return;
	if (start < root->start || end > root->end) {
		printk(KERN_ERR "resource: requested range [0x%llx-0x%llx] not in root %s\n",
		       (unsigned long long)start, (unsigned long long)end, root->name);
		if (start > root->end || end < root->start)
			return;
		start = max(start, root->start);
		end = min(end, root->end);
		printk(KERN_ERR "resource: fixing request to [0x%llx-0x%llx]\n",
		       (unsigned long long)start, (unsigned long long)end);
	}

	/* Every free stretch of [start, end] between the children of root
	 * becomes one busy record. */
	resource_size_t cur = start;
	for (struct resource *c = root->child;; c = c->sibling) {
		if (c && c->end < cur)
			continue;
		if (!c || c->start > cur) {
			resource_size_t piece_end = (c && c->start <= end) ? c->start - 1 : end;
			struct resource *res = alloc_busy(cur, piece_end, name);

			if (!res)
				return;
			__request_resource(root, res);
		}
		if (!c || c->start > end || c->end >= end)
			return;
		cur = c->end + 1;
	}
}

/*
 * System RAM look-ups, until the resource code lands: the top-level
 * "System RAM" records of the memory tree that start-up entered, walked in
 * address order.  Whole pages only; a record holding none ends the walk
 * while nothing has been reported yet, as the full walk does.
 */
#define SYSTEM_RAM_FLAGS (RESF_SYSTEM_RAM | RESF_MEM | RESF_BUSY)

int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *))
{
	u64 start = (u64)start_pfn << PAGE_SHIFT;
	u64 end = ((u64)(start_pfn + nr_pages) << PAGE_SHIFT) - 1;
	int ret = -1;

	for (struct resource *p = iomem_resource.child; p && start < end; p = p->sibling) {
		if ((p->flags & SYSTEM_RAM_FLAGS) != SYSTEM_RAM_FLAGS)
			continue;
		if (p->end < start || p->start > end)
			continue;
		u64 s = max((u64)p->start, start), e = min((u64)p->end, end);
		unsigned long pfn = (unsigned long)((s + PAGE_SIZE - 1) >> PAGE_SHIFT);
		unsigned long end_pfn = (unsigned long)((e + 1) >> PAGE_SHIFT);

		if (end_pfn > pfn)
			ret = func(pfn, end_pfn - pfn, arg);
		if (ret)
			break;
		start = e + 1;
	}
	return ret;
}

static int __is_ram(unsigned long pfn, unsigned long nr_pages, void *arg)
{
	return 1;
}

int page_is_ram(unsigned long pfn)
{
	return walk_system_ram_range(pfn, 1, nullptr, __is_ram) == 1;
}

/* The check only warns: nothing is reported until the resource code
 * lands. */
int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	return 0;
}

/* Until the resource code lands the checks are strict, as by default: a
 * busy record reaching into the page claims it. */
static struct resource *r_next(struct resource *p)
{
	if (p->child)
		return p->child;
	while (!p->sibling && p->parent)
		p = p->parent;
	return p->sibling;
}

int iomem_is_exclusive(u64 addr)
{
	addr &= PAGE_MASK;
	for (struct resource *p = iomem_resource.child; p; p = r_next(p)) {
		if (p->start >= addr + PAGE_SIZE)
			break;
		if (p->end < addr)
			continue;
		if (p->flags & RESF_BUSY)
			return 1;
	}
	return 0;
}

KOVRA_END_DECLS

struct pt_regs;
KOVRA_BEGIN_DECLS

int profile_init(void) { return 0; }

void lockup_detector_init(void) {}

void usermodehelper_enable(void) {}

/* User-mode helpers: not built yet.  No helper can be started, so every
 * request fails as for a missing program, and there is none to wait for
 * when they are disabled. */
int call_usermodehelper(const char *path, char **argv, char **envp, int wait)
{
	return -ENOENT;
}

int __usermodehelper_disable(enum umh_disable_depth depth) { return 0; }

/* No crash kernel can be loaded yet: the option is treated as absent. */
int parse_crashkernel(char *cmdline, unsigned long long system_ram,
		      unsigned long long *crash_size, unsigned long long *crash_base)
{
	return -EINVAL;
}

int parse_crashkernel_high(char *cmdline, unsigned long long system_ram,
			   unsigned long long *crash_size, unsigned long long *crash_base)
{
	return -EINVAL;
}

int parse_crashkernel_low(char *cmdline, unsigned long long system_ram,
			  unsigned long long *crash_size, unsigned long long *crash_base)
{
	return -EINVAL;
}

struct resource crashk_res = {
	.start = 0, .end = 0, .name = "Crash kernel",
	.flags = RESF_BUSY | RESF_SYSTEM_RAM | RESF_MEM, .desc = IORES_DESC_CRASH_KERNEL,
};

struct resource crashk_low_res = {
	.start = 0, .end = 0, .name = "Crash kernel",
	.flags = RESF_BUSY | RESF_SYSTEM_RAM | RESF_MEM, .desc = IORES_DESC_CRASH_KERNEL,
};

/* No module can be loaded yet: no module holds code or an exception
 * table, and the crash-report line lists none. */
const struct exception_table_entry *search_module_extables(unsigned long addr)
{
	return nullptr;
}

bool is_module_text_address(unsigned long addr)
{
	return false;
}

void print_modules(void)
{
	printk(KERN_DEFAULT "Modules linked in:\n");
}

/* No crash kernel can be loaded yet. */
void __crash_kexec(struct pt_regs *regs) {}

struct kimage *kexec_image;
struct kimage *kexec_crash_image;

size_t crash_get_memory_size(void)
{
	return 0;
}

int crash_shrink_memory(unsigned long new_size)
{
	return new_size ? -EINVAL : 0;
}

phys_addr_t paddr_vmcoreinfo_note(void)
{
	return 0;
}

int prof_on;

int profile_setup(char *str)
{
	return 1;
}

int create_proc_profile(void)
{
	return 0;
}

/* No log dumper can register yet. */
void kmsg_dump(enum kmsg_dump_reason reason) {}

/* The soft-lockup detector does not run yet. */
void touch_softlockup_watchdog(void) {}

/* No module is loaded: every record belongs to the image, which stays. */
bool try_module_get(struct module *module)
{
	return true;
}

void module_put(struct module *module) {}

void __module_get(struct module *module) {}

/* No user-space module loader runs yet: nothing can be loaded. */
int __request_module(bool wait, const char *fmt, ...)
{
	return -ENOENT;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No /proc/sys exists to show the entries in. */
struct ctl_table_header *register_sysctl_table(struct ctl_table *table)
{
	return nullptr;
}

int proc_dostring(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	return -EINVAL;
}

int proc_dointvec(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
		  loff_t *ppos)
{
	return -EINVAL;
}

int proc_dointvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			 loff_t *ppos)
{
	return -EINVAL;
}

int proc_dointvec_jiffies(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			  loff_t *ppos)
{
	return -EINVAL;
}

int proc_doulongvec_minmax(struct ctl_table *table, int write, void __user *buffer, size_t *lenp,
			   loff_t *ppos)
{
	return -EINVAL;
}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

void touch_nmi_watchdog(void) {}

/* No lockup watchdogs run. */
void touch_softlockup_watchdog_sched(void) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* CPU profiling: not built yet; no profile is kept. */
void profile_tick(int type) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

/* No profiling handler listens. */
void profile_munmap(unsigned long addr) {}

KOVRA_END_DECLS

KOVRA_BEGIN_DECLS

static int kmsg_no_open(struct inode *inode, struct file *file)
{
	return -ENODEV;
}

const struct file_operations kmsg_fops = { .open = kmsg_no_open };

KOVRA_END_DECLS

#include <kovra/kexec.h>
#include <kovra/module.h>

KOVRA_BEGIN_DECLS

/* Crash kernels: not built yet.  Each CPU still has its note buffer, so
 * that the address a CPU device shows is a real one. */
DEFINE_PER_CPU(note_buf_t, crash_notes);

/* The module loader: not built yet; no module asked for anything. */
bool module_requested_async_probing(struct module *mod)
{
	return false;
}

KOVRA_END_DECLS
