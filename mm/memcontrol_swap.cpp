/*
 * Swap accounting of the memory controller: the boot choice and the
 * switch that every accounting path reads.
 */
#include <kovra/swap_cgroup.h>
#include <kovra/memcontrol.h>
#include <kovra/init.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* The boot choice; accounting only comes into force at start-up, and only
 * with the controller enabled. */
static int really_do_swap_account __initdata;
int do_swap_account __read_mostly;

static int __init enable_swap_account(char *s)
{
	if (!strcmp(s, "1"))
		really_do_swap_account = 1;
	else if (!strcmp(s, "0"))
		really_do_swap_account = 0;
	return 1;
}
__setup("swapaccount=", enable_swap_account);

static int __init mem_cgroup_swap_init(void)
{
	if (!mem_cgroup_disabled() && really_do_swap_account)
		do_swap_account = 1;
	return 0;
}
subsys_initcall(mem_cgroup_swap_init);

KOVRA_END_DECLS
