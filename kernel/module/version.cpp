/* What a module must agree on with the running image before it is
 * linked: the version magic, the CRC of each symbol it imports, and the
 * list of names the administrator refused. */
#include "internal.h"

#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/taint.h>
#include <kovra/string.h>
#include <generated/version.h>

KOVRA_BEGIN_DECLS

const char vermagic[] = KOVRA_RELEASE " SMP mod_unload modversions ";

/* A forced load: the reason is printed only while the kernel is not yet
 * tainted for one. */
void module_add_taint(struct module *mod, unsigned int flag)
{
	add_taint(flag, LOCKDEP_STILL_OK);
	mod->taints |= 1UL << flag;
}

void module_forced_load(struct module *mod, const char *reason)
{
	if (!test_taint(TAINT_FORCED_MODULE))
		pr_warn("%s: %s: kernel tainted.\n", mod->name, reason);
	module_add_taint(mod, TAINT_FORCED_MODULE);
}

int check_version(Elf64_Shdr *sechdrs, unsigned int versindex, const char *symname,
		  struct module *mod, const u64 *crc)
{
	const struct modversion_info *versions;
	unsigned int i, num_versions;

	if (!crc)
		return 1;
	if (!versindex) {
		module_forced_load(mod, symname);
		return 1;
	}
	versions = (const struct modversion_info *)sechdrs[versindex].sh_addr;
	num_versions = (unsigned int)(sechdrs[versindex].sh_size / sizeof(*versions));
	for (i = 0; i < num_versions; i++) {
		/* The name comes from the file: compare no further than its
		 * field, terminated or not. */
		if (strncmp(versions[i].name, symname, sizeof(versions[i].name)) ||
		    strlen(symname) >= sizeof(versions[i].name))
			continue;
		if (versions[i].crc == *crc)
			return 1;
		pr_warn("%s: disagrees about version of symbol %s\n", mod->name, symname);
		return 0;
	}
	pr_warn("%s: no symbol version for %s\n", mod->name, symname);
	return 0;
}

bool module_name_listed(const char *list, const char *name)
{
	size_t len = strlen(name);

	while (list && *list) {
		const char *end = strchrnul(list, ',');

		if ((size_t)(end - list) == len && !memcmp(list, name, len))
			return true;
		list = *end ? end + 1 : end;
	}
	return false;
}

KOVRA_END_DECLS
