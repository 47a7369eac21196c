/* Bug reports: a BUG site is a trapping instruction with a record in the
 * bug table; the trap handler asks report_bug whether the trap was a BUG
 * (or a table-driven warning) and where it came from. */
#include <kovra/kernel.h>
#include <kovra/bug.h>
#include <kovra/printk.h>

KOVRA_BEGIN_DECLS

/* A linear search: the table is only read when a BUG fired. */
struct bug_entry *find_bug(unsigned long bugaddr)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; ++bug)
		if (bugaddr == bug_addr(bug))
			return bug;
	return nullptr;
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
