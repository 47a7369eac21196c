/* The module side of static keys: the module loader is not built yet, so
 * no module's site table is ever set up, and no module comes or goes to
 * be told about. */
#include <kovra/kernel.h>
#include <kovra/jump_label.h>

KOVRA_BEGIN_DECLS

void jump_label_apply_nops(struct module *mod) {}

int jump_label_init_module(void)
{
	return 0;
}

KOVRA_END_DECLS
