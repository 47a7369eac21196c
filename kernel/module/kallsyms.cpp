/* The symbols of loaded modules: the tables the loader keeps (the full one
 * while init runs, the reduced core copy afterwards), lookups by address
 * and by name, and their enumeration for /proc/kallsyms.  Readers run with
 * preemption disabled; a module's table is switched before the init
 * region is freed, so a reader sees one table whole. */
#include "internal.h"

#include <kovra/errno.h>
#include <kovra/export.h>
#include <kovra/kallsyms.h>
#include <kovra/preempt.h>
#include <kovra/rculist.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

char elf_type(const Elf64_Sym *sym, const struct load_info *info)
{
	const Elf64_Shdr *sechdrs = info->sechdrs;

	if (ELF64_ST_BIND(sym->st_info) == STB_WEAK)
		return ELF64_ST_TYPE(sym->st_info) == STT_OBJECT ? 'v' : 'w';
	if (sym->st_shndx == SHN_UNDEF)
		return 'U';
	if (sym->st_shndx == SHN_ABS || sym->st_shndx == info->index.pcpu)
		return 'a';
	if (sym->st_shndx >= SHN_LORESERVE || sym->st_shndx >= info->hdr->e_shnum)
		return '?';
	const Elf64_Shdr *s = &sechdrs[sym->st_shndx];
	if (s->sh_flags & SHF_EXECINSTR)
		return 't';
	if ((s->sh_flags & SHF_ALLOC) && s->sh_type != SHT_NOBITS)
		return (s->sh_flags & SHF_WRITE) ? 'd' : 'r';
	if (s->sh_type == SHT_NOBITS)
		return 'b';
	if (strncmp(info->secstrings + s->sh_name, ".debug", 6) == 0)
		return 'n';
	return '?';
}

void add_kallsyms(struct module *mod, const struct load_info *info)
{
	const Elf64_Shdr *symsec = &info->sechdrs[info->index.sym];

	mod->kallsyms = (struct mod_kallsyms *)((char *)mod->init_layout.base +
						 info->mod_kallsyms_init_off);
	mod->kallsyms->symtab = (Elf64_Sym *)symsec->sh_addr;
	mod->kallsyms->num_symtab = (unsigned int)(symsec->sh_size / sizeof(Elf64_Sym));
	mod->kallsyms->strtab = (char *)info->sechdrs[info->index.str].sh_addr;

	/* The type letters are decided while the section headers exist. */
	for (unsigned int i = 0; i < mod->kallsyms->num_symtab; i++)
		mod->kallsyms->symtab[i].st_info = (unsigned char)elf_type(&mod->kallsyms->symtab[i], info);

	Elf64_Sym *dst = (Elf64_Sym *)((char *)mod->core_layout.base + info->symoffs);
	char *s = (char *)mod->core_layout.base + info->stroffs;
	unsigned int ndst = 0;
	mod->core_kallsyms.symtab = dst;
	mod->core_kallsyms.strtab = s;
	for (unsigned int i = 0; i < mod->kallsyms->num_symtab; i++) {
		const Elf64_Sym *src = &mod->kallsyms->symtab[i];
		if (i != 0 && !mod->klp &&
		    !is_core_symbol(src, info->sechdrs, info->hdr->e_shnum, info->index.pcpu))
			continue;
		dst[ndst] = *src;
		dst[ndst].st_name = (Elf64_Word)(s - mod->core_kallsyms.strtab);
		s += strlcpy(s, mod->kallsyms->strtab + src->st_name, KSYM_NAME_LEN) + 1;
		ndst++;
	}
	mod->core_kallsyms.num_symtab = ndst;
}

static const char *symname(const struct mod_kallsyms *kallsyms, unsigned int symnum)
{
	return kallsyms->strtab + kallsyms->symtab[symnum].st_name;
}

/* Assembler-local labels and ARM-style mapping symbols name no function. */
static bool is_mapping_symbol(const char *str)
{
	if (str[0] == '.' && str[1] == 'L')
		return true;
	return str[0] == '$' && str[1] && strchr("axtd", str[1]) && (str[2] == '\0' || str[2] == '.');
}

static const char *get_ksymbol(struct module *mod, unsigned long addr, unsigned long *size,
			       unsigned long *offset)
{
	const struct mod_kallsyms *kallsyms = rcu_dereference(mod->kallsyms);
	unsigned int best = 0;
	unsigned long nextval;

	/* A module whose tables are not built yet has no symbols to give. */
	if (!kallsyms)
		return nullptr;

	/* The end of the code range is the end of a symbol at its top. */
	if (addr - (unsigned long)mod->init_layout.base < mod->init_layout.size)
		nextval = (unsigned long)mod->init_layout.base + mod->init_layout.text_size;
	else
		nextval = (unsigned long)mod->core_layout.base + mod->core_layout.text_size;

	for (unsigned int i = 1; i < kallsyms->num_symtab; i++) {
		const Elf64_Sym *sym = &kallsyms->symtab[i];
		if (sym->st_shndx == SHN_UNDEF)
			continue;
		const char *name = symname(kallsyms, i);
		if (!*name || is_mapping_symbol(name))
			continue;
		if (sym->st_value <= addr && sym->st_value > kallsyms->symtab[best].st_value)
			best = i;
		if (sym->st_value > addr && sym->st_value < nextval)
			nextval = sym->st_value;
	}
	if (!best)
		return nullptr;
	if (size)
		*size = nextval - kallsyms->symtab[best].st_value;
	if (offset)
		*offset = addr - kallsyms->symtab[best].st_value;
	return symname(kallsyms, best);
}

const char *module_address_lookup(unsigned long addr, unsigned long *size, unsigned long *offset,
				  char **modname, char *namebuf)
{
	const char *ret = nullptr;

	preempt_disable();
	struct module *mod = __module_address(addr);
	if (mod) {
		if (modname)
			*modname = mod->name;
		ret = get_ksymbol(mod, addr, size, offset);
	}
	if (ret) {
		strncpy(namebuf, ret, KSYM_NAME_LEN - 1);
		namebuf[KSYM_NAME_LEN - 1] = '\0';
		ret = namebuf;
	}
	preempt_enable();
	return ret;
}

int lookup_module_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset,
			       char *modname, char *name)
{
	struct module *mod;

	preempt_disable();
	list_for_each_entry_rcu(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED || !within_module(addr, mod))
			continue;
		const char *sym = get_ksymbol(mod, addr, size, offset);
		if (!sym)
			break;
		if (modname)
			strlcpy(modname, mod->name, MODULE_NAME_LEN);
		if (name)
			strlcpy(name, sym, KSYM_NAME_LEN);
		preempt_enable();
		return 0;
	}
	preempt_enable();
	return -ERANGE;
}

int lookup_module_symbol_name(unsigned long addr, char *symname)
{
	return lookup_module_symbol_attrs(addr, nullptr, nullptr, nullptr, symname);
}

static bool is_exported(const char *name, unsigned long value, struct module *owner)
{
	struct module *found = nullptr;
	const struct kernel_symbol *ks = find_symbol(name, &found, nullptr);
	return ks && found == owner && ks->value == value;
}

int module_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name,
		       char *module_name, int *exported)
{
	struct module *mod;

	preempt_disable();
	list_for_each_entry_rcu(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		const struct mod_kallsyms *kallsyms = rcu_dereference(mod->kallsyms);
		if (!kallsyms)
			continue;
		if (symnum < kallsyms->num_symtab) {
			const Elf64_Sym *sym = &kallsyms->symtab[symnum];
			*value = sym->st_value;
			*type = (char)sym->st_info;
			strlcpy(name, symname(kallsyms, symnum), KSYM_NAME_LEN);
			strlcpy(module_name, mod->name, MODULE_NAME_LEN);
			*exported = is_exported(name, *value, mod);
			preempt_enable();
			return 0;
		}
		symnum -= kallsyms->num_symtab;
	}
	preempt_enable();
	return -ERANGE;
}

static unsigned long mod_find_symname(struct module *mod, const char *name)
{
	const struct mod_kallsyms *kallsyms = rcu_dereference(mod->kallsyms);

	for (unsigned int i = 0; kallsyms && i < kallsyms->num_symtab; i++)
		if (strcmp(name, symname(kallsyms, i)) == 0 && kallsyms->symtab[i].st_info != 'U')
			return kallsyms->symtab[i].st_value;
	return 0;
}

unsigned long module_kallsyms_lookup_name(const char *name)
{
	struct module *mod;
	unsigned long ret = 0;
	const char *colon = strchr(name, ':');

	preempt_disable();
	if (colon) {
		mod = find_module_all(name, (size_t)(colon - name), false);
		if (mod)
			ret = mod_find_symname(mod, colon + 1);
	} else {
		list_for_each_entry_rcu(mod, &modules, list) {
			if (mod->state == MODULE_STATE_UNFORMED)
				continue;
			ret = mod_find_symname(mod, name);
			if (ret)
				break;
		}
	}
	preempt_enable();
	return ret;
}

int module_kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, struct module *mod,
					     unsigned long addr),
				   void *data)
{
	struct module *mod;

	list_for_each_entry(mod, &modules, list) {
		if (mod->state == MODULE_STATE_UNFORMED)
			continue;
		const struct mod_kallsyms *kallsyms = mod->kallsyms;
		for (unsigned int i = 0; kallsyms && i < kallsyms->num_symtab; i++) {
			int ret = fn(data, symname(kallsyms, i), mod, kallsyms->symtab[i].st_value);
			if (ret)
				return ret;
		}
	}
	return 0;
}

KOVRA_END_DECLS
