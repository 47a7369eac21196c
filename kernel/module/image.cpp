/* The module file: checking the ELF header and section headers, finding
 * the sections the loader needs, reading ".modinfo" tags, and placing the
 * allocatable sections in the core and init regions.
 *
 * The file comes from user space: every offset, index and name read from
 * it is checked against the copy's bounds before it is followed. */
#include "internal.h"

#include <kovra/errno.h>
#include <kovra/err.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>

KOVRA_BEGIN_DECLS

/* A string table is usable when it is inside the file and ends in a NUL,
 * so that no name read from it runs past its end. */
static bool strtab_ok(const struct load_info *info, const Elf64_Shdr *sec)
{
	return sec->sh_type != SHT_NOBITS && sec->sh_size &&
	       ((const char *)info->hdr)[sec->sh_offset + sec->sh_size - 1] == '\0';
}

int elf_header_check(struct load_info *info)
{
	const Elf64_Ehdr *hdr = info->hdr;

	if (info->len < sizeof(*hdr))
		return -ENOEXEC;
	if (memcmp(hdr->e_ident, ELFMAG, SELFMAG) != 0 ||
	    (hdr->e_type | (u32)hdr->e_machine << 16) != (ET_REL | (u32)EM_X86_64 << 16) ||
	    hdr->e_shentsize != sizeof(Elf64_Shdr))
		return -ENOEXEC;
	if (hdr->e_shoff >= info->len ||
	    hdr->e_shnum * sizeof(Elf64_Shdr) > info->len - hdr->e_shoff)
		return -ENOEXEC;
	/* Section names come from the table at e_shstrndx. */
	if (hdr->e_shstrndx == 0 || hdr->e_shstrndx >= hdr->e_shnum)
		return -ENOEXEC;

	const Elf64_Shdr *sechdrs = (const Elf64_Shdr *)((const char *)hdr + hdr->e_shoff);
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		const Elf64_Shdr *s = &sechdrs[i];
		if (s->sh_type == SHT_NOBITS)
			continue;
		if (s->sh_offset > info->len || s->sh_size > info->len - s->sh_offset) {
			pr_err("Module len %lu truncated\n", info->len);
			return -ENOEXEC;
		}
	}
	if (!strtab_ok(info, &sechdrs[hdr->e_shstrndx]))
		return -ENOEXEC;
	for (unsigned int i = 0; i < hdr->e_shnum; i++)
		if (sechdrs[i].sh_name >= sechdrs[hdr->e_shstrndx].sh_size)
			return -ENOEXEC;
	return 0;
}

unsigned int find_sec(const struct load_info *info, const char *name)
{
	for (unsigned int i = 1; i < info->hdr->e_shnum; i++) {
		const Elf64_Shdr *s = &info->sechdrs[i];
		if ((s->sh_flags & SHF_ALLOC) && strcmp(info->secstrings + s->sh_name, name) == 0)
			return i;
	}
	return 0;
}

/* The symbol table and its strings: every name inside the strings, every
 * section index that is not reserved inside the file's sections. */
static int check_symtab(const struct load_info *info)
{
	const Elf64_Shdr *symsec = &info->sechdrs[info->index.sym];
	const Elf64_Shdr *strsec = &info->sechdrs[info->index.str];

	if (info->index.str == 0 || info->index.str >= info->hdr->e_shnum ||
	    !strtab_ok(info, strsec) || symsec->sh_size % sizeof(Elf64_Sym))
		return -ENOEXEC;
	const Elf64_Sym *sym = (const Elf64_Sym *)symsec->sh_addr;
	for (unsigned long i = 0; i < symsec->sh_size / sizeof(Elf64_Sym); i++)
		if (sym[i].st_name >= strsec->sh_size)
			return -ENOEXEC;
	return 0;
}

struct module *setup_load_info(struct load_info *info, int flags)
{
	Elf64_Ehdr *hdr = info->hdr;

	info->sechdrs = (Elf64_Shdr *)((char *)hdr + hdr->e_shoff);
	info->secstrings = (char *)hdr + info->sechdrs[hdr->e_shstrndx].sh_offset;

	/* Until the sections move, each one's address is its place in the copy. */
	info->sechdrs[0].sh_addr = 0;
	for (unsigned int i = 1; i < hdr->e_shnum; i++)
		info->sechdrs[i].sh_addr = (unsigned long)hdr + info->sechdrs[i].sh_offset;

	info->index.vers = (flags & MODULE_INIT_IGNORE_MODVERSIONS) ? 0 : find_sec(info, "__versions");
	info->index.info = find_sec(info, ".modinfo");
	/* Neither is kept once the module is loaded. */
	if (info->index.vers)
		info->sechdrs[info->index.vers].sh_flags &= ~(u64)SHF_ALLOC;
	else if (unsigned int v = find_sec(info, "__versions"))
		info->sechdrs[v].sh_flags &= ~(u64)SHF_ALLOC;
	if (info->index.info) {
		const Elf64_Shdr *s = &info->sechdrs[info->index.info];
		/* Its last value must end inside it. */
		if (s->sh_type == SHT_NOBITS || (s->sh_size && !strtab_ok(info, s)))
			return (struct module *)ERR_PTR(-ENOEXEC);
		info->sechdrs[info->index.info].sh_flags &= ~(u64)SHF_ALLOC;
	}

	info->index.sym = 0;
	for (unsigned int i = 1; i < hdr->e_shnum; i++) {
		if (info->sechdrs[i].sh_type == SHT_SYMTAB) {
			info->index.sym = i;
			info->index.str = info->sechdrs[i].sh_link;
			break;
		}
	}

	info->index.mod = find_sec(info, ".gnu.linkonce.this_module");
	if (!info->index.mod) {
		pr_warn("No module found in object\n");
		return (struct module *)ERR_PTR(-ENOEXEC);
	}
	const Elf64_Shdr *modsec = &info->sechdrs[info->index.mod];
	if (modsec->sh_type == SHT_NOBITS || modsec->sh_size < sizeof(struct module))
		return (struct module *)ERR_PTR(-ENOEXEC);
	struct module *mod = (struct module *)modsec->sh_addr;
	if (!memchr(mod->name, '\0', sizeof(mod->name)))
		return (struct module *)ERR_PTR(-ENOEXEC);
	info->name = mod->name;

	if (info->index.sym == 0) {
		pr_warn("%s: module has no symbols (stripped?)\n", info->name);
		return (struct module *)ERR_PTR(-ENOEXEC);
	}
	if (check_symtab(info))
		return (struct module *)ERR_PTR(-ENOEXEC);

	info->index.pcpu = find_sec(info, ".data..percpu");
	info->strtab = (char *)info->sechdrs[info->index.str].sh_addr;
	return mod;
}

/* The next string of ".modinfo", skipping the run of NULs after this one;
 * *secsize counts the bytes left. */
static char *next_string(char *string, unsigned long *secsize)
{
	while (string[0]) {
		string++;
		if ((*secsize)-- <= 1)
			return nullptr;
	}
	while (!string[0]) {
		string++;
		if ((*secsize)-- <= 1)
			return nullptr;
	}
	return string;
}

char *get_modinfo(const struct load_info *info, const char *tag)
{
	if (!info->index.info)
		return nullptr;
	const Elf64_Shdr *infosec = &info->sechdrs[info->index.info];
	unsigned long size = infosec->sh_size;
	size_t taglen = strlen(tag);

	for (char *p = (char *)infosec->sh_addr; p && size > 1; p = next_string(p, &size))
		if (strncmp(p, tag, taglen) == 0 && p[taglen] == '=')
			return p + taglen + 1;
	return nullptr;
}

bool same_magic(const char *amagic, const char *bmagic, bool has_crcs)
{
	if (has_crcs) {
		amagic += strcspn(amagic, " ");
		bmagic += strcspn(bmagic, " ");
	}
	return strcmp(amagic, bmagic) == 0;
}

/* The section's offset in a region of *size bytes, which grows by it. */
static long get_offset(unsigned int *size, const Elf64_Shdr *sechdr)
{
	unsigned long align = sechdr->sh_addralign ? sechdr->sh_addralign : 1;
	unsigned long ret = ALIGN((unsigned long)*size, align);

	*size = (unsigned int)(ret + sechdr->sh_size);
	return (long)ret;
}

static bool is_init_name(const char *name)
{
	return strncmp(name, ".init", 5) == 0;
}

/* One region's five passes over the sections whose init-ness matches. */
static void layout_region(struct module_layout *layout, struct load_info *info, bool init)
{
	static const u64 masks[][2] = {
		{ SHF_EXECINSTR | SHF_ALLOC, 0 },
		{ SHF_ALLOC, SHF_WRITE },
		{ SHF_RO_AFTER_INIT | SHF_ALLOC, 0 },
		{ SHF_WRITE | SHF_ALLOC, 0 },
		{ SHF_ALLOC, 0 },
	};
	unsigned long tag = init ? INIT_OFFSET_MASK : 0;

	for (unsigned int m = 0; m < ARRAY_SIZE(masks); m++) {
		for (unsigned int i = 0; i < info->hdr->e_shnum; i++) {
			Elf64_Shdr *s = &info->sechdrs[i];
			const char *sname = info->secstrings + s->sh_name;

			if ((s->sh_flags & masks[m][0]) != masks[m][0] || (s->sh_flags & masks[m][1]) ||
			    s->sh_entsize != ~0UL || is_init_name(sname) != init)
				continue;
			s->sh_entsize = (unsigned long)get_offset(&layout->size, s) | tag;
		}
		switch (m) {
		case 0:
			layout->size = (unsigned int)ALIGN((unsigned long)layout->size, MODULE_REGION_ALIGN);
			layout->text_size = layout->size;
			break;
		case 1:
			layout->size = (unsigned int)ALIGN((unsigned long)layout->size, MODULE_REGION_ALIGN);
			layout->ro_size = layout->size;
			break;
		case 2:
			/* Nothing of the init region outlives init. */
			if (!init)
				layout->size = (unsigned int)ALIGN((unsigned long)layout->size,
								   MODULE_REGION_ALIGN);
			layout->ro_after_init_size = init ? layout->ro_size : layout->size;
			break;
		case 4:
			layout->size = (unsigned int)ALIGN((unsigned long)layout->size, MODULE_REGION_ALIGN);
			break;
		}
	}
}

void layout_sections(struct module *mod, struct load_info *info)
{
	for (unsigned int i = 0; i < info->hdr->e_shnum; i++)
		info->sechdrs[i].sh_entsize = ~0UL;
	mod->core_layout.size = mod->init_layout.size = 0;
	layout_region(&mod->core_layout, info, false);
	layout_region(&mod->init_layout, info, true);
}

bool is_core_symbol(const Elf64_Sym *src, const Elf64_Shdr *sechdrs, unsigned int shnum,
		    unsigned int pcpundx)
{
	if (src->st_shndx == SHN_UNDEF || src->st_shndx >= shnum || !src->st_name)
		return false;
	if (src->st_shndx == pcpundx)
		return true;
	const Elf64_Shdr *sec = &sechdrs[src->st_shndx];
	return (sec->sh_flags & SHF_ALLOC) && !(sec->sh_entsize & INIT_OFFSET_MASK);
}

void layout_symtab(struct module *mod, struct load_info *info)
{
	Elf64_Shdr *symsect = &info->sechdrs[info->index.sym];
	Elf64_Shdr *strsect = &info->sechdrs[info->index.str];
	const Elf64_Sym *src = (const Elf64_Sym *)symsect->sh_addr;
	unsigned long nsrc = symsect->sh_size / sizeof(Elf64_Sym);
	unsigned long ndst = 0, strtab_size = 0;

	/* The whole table lives while init runs. */
	symsect->sh_flags |= SHF_ALLOC;
	symsect->sh_entsize = (unsigned long)get_offset(&mod->init_layout.size, symsect) |
			      INIT_OFFSET_MASK;

	/* Only the symbols of what stays are kept afterwards. */
	for (unsigned long i = 0; i < nsrc; i++) {
		if (i == 0 || mod->klp ||
		    is_core_symbol(&src[i], info->sechdrs, info->hdr->e_shnum, info->index.pcpu)) {
			strtab_size += strlen(info->strtab + src[i].st_name) + 1;
			ndst++;
		}
	}

	unsigned long align = symsect->sh_addralign ? symsect->sh_addralign : 1;
	info->symoffs = ALIGN((unsigned long)mod->core_layout.size, align);
	info->stroffs = info->symoffs + ndst * sizeof(Elf64_Sym);
	mod->core_layout.size = (unsigned int)(info->stroffs + strtab_size);
	mod->core_layout.size = (unsigned int)ALIGN((unsigned long)mod->core_layout.size,
						     MODULE_REGION_ALIGN);

	strsect->sh_flags |= SHF_ALLOC;
	strsect->sh_entsize = (unsigned long)get_offset(&mod->init_layout.size, strsect) |
			      INIT_OFFSET_MASK;

	/* The table's record while init runs. */
	mod->init_layout.size = (unsigned int)ALIGN((unsigned long)mod->init_layout.size, 8UL);
	info->mod_kallsyms_init_off = mod->init_layout.size;
	mod->init_layout.size += sizeof(struct mod_kallsyms);
	mod->init_layout.size = (unsigned int)ALIGN((unsigned long)mod->init_layout.size,
						    MODULE_REGION_ALIGN);
}

int move_module(struct module *mod, struct load_info *info)
{
	void *core = module_alloc(mod->core_layout.size);
	if (!core)
		return -ENOMEM;
	memset(core, 0, mod->core_layout.size);
	mod->core_layout.base = core;

	void *init = nullptr;
	if (mod->init_layout.size) {
		init = module_alloc(mod->init_layout.size);
		if (!init) {
			module_memfree(core);
			return -ENOMEM;
		}
		memset(init, 0, mod->init_layout.size);
	}
	mod->init_layout.base = init;

	/* The record moves with its section, bases included. */
	for (unsigned int i = 0; i < info->hdr->e_shnum; i++) {
		Elf64_Shdr *s = &info->sechdrs[i];
		if (!(s->sh_flags & SHF_ALLOC))
			continue;
		char *dest = (s->sh_entsize & INIT_OFFSET_MASK)
				     ? (char *)init + (s->sh_entsize & ~INIT_OFFSET_MASK)
				     : (char *)core + s->sh_entsize;
		if (s->sh_type != SHT_NOBITS)
			memcpy(dest, (void *)s->sh_addr, s->sh_size);
		s->sh_addr = (unsigned long)dest;
	}
	return 0;
}

KOVRA_END_DECLS
