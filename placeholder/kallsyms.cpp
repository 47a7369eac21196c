/* Symbol table: not built yet.  Addresses print raw. */
#include <kovra/kallsyms.h>
#include <kovra/sprintf.h>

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
