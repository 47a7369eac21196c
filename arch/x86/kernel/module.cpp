/* The x86-64 half of linking a module: its memory in the module area,
 * the relocations of its sections, and the finishing of its code
 * (alternatives, LOCK prefixes, paravirtual sites, static-branch NOPs). */
#include <kovra/module_record.h>
#include <kovra/errno.h>
#include <kovra/kernel.h>
#include <kovra/printk.h>
#include <kovra/string.h>
#include <kovra/vmalloc.h>
#include <kovra/gfp.h>
#include <kovra/jump_label.h>
#include <kovra/moduleloader.h>
#include <asm/alternative.h>
#include <asm/pgtable_types.h>
#include <asm/pgtable_64_types.h>

KOVRA_BEGIN_DECLS

void *module_alloc(unsigned long size)
{
	if (PAGE_ALIGN(size) >= MODULES_LEN)
		return nullptr;
	return __vmalloc_node_range(size, 1, MODULES_VADDR, MODULES_END, GFP_KERNEL, PAGE_KERNEL_EXEC,
				    0, NUMA_NO_NODE, __builtin_return_address(0));
}

void module_memfree(void *region)
{
	vfree(region);
}

/* Whether a 32-bit field can hold val, zero- or sign-extended. */
static bool fits32(u32 type, u64 val)
{
	switch (type) {
	case R_X86_64_32:
		return val == (u64)(u32)val;
	case R_X86_64_32S:
		return val == (u64)(s64)(s32)val;
	default:
		/* A PC-relative distance is signed. */
		return val == (u64)(s64)(s32)val;
	}
}

int apply_relocate_add(Elf64_Shdr *sechdrs, const char *strtab, unsigned int symindex,
		       unsigned int relsec, struct module *me)
{
	const Elf64_Shdr *rsec = &sechdrs[relsec];
	const Elf64_Rela *rel = (const Elf64_Rela *)rsec->sh_addr;
	const Elf64_Shdr *target = &sechdrs[rsec->sh_info];
	const Elf64_Shdr *symsec = &sechdrs[symindex];
	unsigned long nsyms = symsec->sh_size / sizeof(Elf64_Sym);

	for (unsigned long i = 0; i < rsec->sh_size / sizeof(*rel); i++) {
		u32 type = ELF64_R_TYPE(rel[i].r_info);
		u32 symi = ELF64_R_SYM(rel[i].r_info);
		/* A record of the file must not write outside its section or
		 * name a symbol that is not there. */
		if (symi >= nsyms || rel[i].r_offset > target->sh_size ||
		    target->sh_size - rel[i].r_offset <
			    (type == R_X86_64_64 ? 8u : type == R_X86_64_NONE ? 0u : 4u)) {
			pr_err("module %s: bad relocation %lu\n", me->name, i);
			return -ENOEXEC;
		}
		const Elf64_Sym *sym = (const Elf64_Sym *)symsec->sh_addr + symi;
		void *loc = (void *)(target->sh_addr + rel[i].r_offset);
		u64 val = sym->st_value + (u64)rel[i].r_addend;

		switch (type) {
		case R_X86_64_NONE:
			break;
		case R_X86_64_64:
			memcpy(loc, &val, 8);
			break;
		case R_X86_64_32:
		case R_X86_64_32S:
		case R_X86_64_PC32:
		case R_X86_64_PLT32: {
			/* No module has a PLT: a call goes straight to its
			 * target, which must be within reach. */
			if (type == R_X86_64_PC32 || type == R_X86_64_PLT32)
				val -= (u64)loc;
			if (!fits32(type, val)) {
				pr_err("module: overflow in relocation type %d val %Lx\n", (int)type,
				       (unsigned long long)val);
				pr_err("module: `%s' likely not compiled with -mcmodel=kernel\n",
				       me->name);
				return -ENOEXEC;
			}
			u32 v32 = (u32)val;
			memcpy(loc, &v32, 4);
			break;
		}
		default:
			pr_err("module: %s: Unknown rela relocation: %llu\n", me->name,
			       (unsigned long long)type);
			return -ENOEXEC;
		}
	}
	return 0;
}

int module_finalize(const Elf64_Ehdr *hdr, const Elf64_Shdr *sechdrs, struct module *me)
{
	const Elf64_Shdr *text = nullptr, *alt = nullptr, *locks = nullptr, *para = nullptr;
	const char *secstrings = (const char *)hdr + sechdrs[hdr->e_shstrndx].sh_offset;

	for (const Elf64_Shdr *s = sechdrs; s < sechdrs + hdr->e_shnum; s++) {
		const char *name = secstrings + s->sh_name;
		if (!strcmp(".text", name))
			text = s;
		if (!strcmp(".altinstructions", name))
			alt = s;
		if (!strcmp(".smp_locks", name))
			locks = s;
		if (!strcmp(".parainstructions", name))
			para = s;
	}

	if (alt)
		apply_alternatives((struct alt_instr *)alt->sh_addr,
				   (struct alt_instr *)(alt->sh_addr + alt->sh_size));
	if (locks && text)
		alternatives_smp_module_add(me, me->name, (void *)locks->sh_addr,
					    (void *)(locks->sh_addr + locks->sh_size),
					    (void *)text->sh_addr,
					    (void *)(text->sh_addr + text->sh_size));
	if (para)
		apply_paravirt((struct paravirt_patch_site *)para->sh_addr,
			       (struct paravirt_patch_site *)(para->sh_addr + para->sh_size));
	jump_label_apply_nops(me);
	return 0;
}

void module_arch_cleanup(struct module *mod)
{
	alternatives_smp_module_del(mod);
}

KOVRA_END_DECLS
