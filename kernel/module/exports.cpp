/* Exported symbols: lookup by name over the image's table and the tables
 * of loaded modules, and references taken through a symbol. */
#include <kovra/export.h>
#include <kovra/module.h>
#include <kovra/extable.h>
#include <kovra/preempt.h>
#include <kovra/bug.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

static const struct symsearch kernel_symsearch = {
	__start___ksymtab, __stop___ksymtab, __start___kcrctab,
};

bool each_symbol_section(symsearch_fn fn, void *data)
{
	if (fn(&kernel_symsearch, nullptr, data))
		return true;
	return module_each_symbol_section(fn, data);
}

/* Tables are sorted by name in byte order: a binary search finds the one
 * entry of a name. */
static bool find_symbol_in_section(const struct symsearch *syms, struct module *owner, void *data)
{
	struct find_symbol_arg *fsa = (struct find_symbol_arg *)data;
	size_t lo = 0, hi = (size_t)(syms->stop - syms->start);

	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		int cmp = strcmp(fsa->name, syms->start[mid].name);
		if (cmp < 0) {
			hi = mid;
		} else if (cmp > 0) {
			lo = mid + 1;
		} else {
			fsa->owner = owner;
			fsa->crc = syms->crcs ? &syms->crcs[mid] : nullptr;
			fsa->sym = &syms->start[mid];
			return true;
		}
	}
	return false;
}

const struct kernel_symbol *find_symbol(const char *name, struct module **owner, const u64 **crc)
{
	struct find_symbol_arg fsa = {};

	fsa.name = name;
	if (!each_symbol_section(find_symbol_in_section, &fsa))
		return nullptr;
	if (owner)
		*owner = fsa.owner;
	if (crc)
		*crc = fsa.crc;
	return fsa.sym;
}

void *__symbol_get(const char *name)
{
	struct module *owner = nullptr;
	const struct kernel_symbol *sym;

	preempt_disable();
	sym = find_symbol(name, &owner, nullptr);
	if (sym && strong_try_module_get(owner))
		sym = nullptr;
	preempt_enable();
	return sym ? (void *)sym->value : nullptr;
}
EXPORT_SYMBOL_GPL(__symbol_get);

void __symbol_put(const char *name)
{
	struct module *owner = nullptr;

	preempt_disable();
	BUG_ON(!find_symbol(name, &owner, nullptr));
	module_put(owner);
	preempt_enable();
}
EXPORT_SYMBOL(__symbol_put);

void symbol_put_addr(void *addr)
{
	struct module *owner;

	if (core_kernel_text((unsigned long)addr))
		return;
	/* The caller's reference keeps the module, and so its code, alive. */
	preempt_disable();
	owner = __module_text_address((unsigned long)addr);
	BUG_ON(!owner);
	module_put(owner);
	preempt_enable();
}
EXPORT_SYMBOL_GPL(symbol_put_addr);

/* Never called: only its CRC matters, and that is taken from its type,
 * which names the structures a module shares with the image. */
void module_layout(struct module *mod, struct modversion_info *ver, struct kernel_symbol *ks) {}
EXPORT_SYMBOL(module_layout);

KOVRA_END_DECLS
