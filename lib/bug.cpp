/* Bug reports: a BUG site is a trapping instruction with a record in the
 * bug table; the trap handler asks report_bug whether the trap was a BUG
 * (or a table-driven warning) and where it came from. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/printk.h>
#include <kovra/module_record.h>
#include <kovra/rculist.h>
#include <kovra/string.h>
#include <kovra/preempt.h>

KOVRA_BEGIN_DECLS

/* Modules with a bug table; changed under module_mutex, read under
 * RCU-sched from the trap handler. */
static LIST_HEAD(module_bug_list);

static struct bug_entry *find_bug_in(struct bug_entry *start, struct bug_entry *stop,
				     unsigned long bugaddr)
{
	for (struct bug_entry *bug = start; bug < stop; ++bug)
		if (bugaddr == bug_addr(bug))
			return bug;
	return nullptr;
}

void module_bug_finalize(const Elf64_Ehdr *hdr, const Elf64_Shdr *sechdrs, struct module *mod)
{
	const char *secstrings = (const char *)hdr + sechdrs[hdr->e_shstrndx].sh_offset;

	mod->bug_table = nullptr;
	mod->num_bugs = 0;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		if (strcmp(secstrings + sechdrs[i].sh_name, "__bug_table"))
			continue;
		mod->bug_table = (struct bug_entry *)sechdrs[i].sh_addr;
		mod->num_bugs = (unsigned int)(sechdrs[i].sh_size / sizeof(struct bug_entry));
		break;
	}
	list_add_rcu(&mod->bug_list, &module_bug_list);
}

void module_bug_cleanup(struct module *mod)
{
	list_del_rcu(&mod->bug_list);
}

/* A linear search: the tables are only read when a BUG fired. */
struct bug_entry *find_bug(unsigned long bugaddr)
{
	struct bug_entry *bug = find_bug_in(__start___bug_table, __stop___bug_table, bugaddr);
	struct module *mod;

	if (bug)
		return bug;
	preempt_disable();
	list_for_each_entry_rcu(mod, &module_bug_list, bug_list) {
		bug = find_bug_in(mod->bug_table, mod->bug_table + mod->num_bugs, bugaddr);
		if (bug)
			break;
	}
	preempt_enable();
	return bug;
}

enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	struct bug_entry *bug;
	const char *file = nullptr;
	unsigned int line = 0;
	bool warning = false;

	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;

	bug = find_bug(bugaddr);
	if (bug) {
		file = bug_file(bug);
		line = bug->line;
		warning = (bug->flags & BUGFLAG_WARNING) != 0;
	}

	if (warning) {
		__warn(file, (int)line, (void *)bugaddr, BUG_GET_TAINT(bug), regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}

	printk(KERN_DEFAULT "------------[ cut here ]------------\n");
	if (file)
		pr_crit("kernel BUG at %s:%u!\n", file, line);
	else
		pr_crit("Kernel BUG at %p [verbose debug info unavailable]\n", (void *)bugaddr);

	return BUG_TRAP_TYPE_BUG;
}

KOVRA_END_DECLS
