/* A module file built in memory: sections with their flags, alignment and
 * contents, a symbol table and the name tables, written out as an ELF64
 * relocatable object the way the module build lays one out. */
#ifndef MODULE_ELF_H
#define MODULE_ELF_H

#include <string>
#include <vector>
#include <string.h>
#include <kovra/elf.h>
#include <kovra/module_record.h>

namespace modtest {

struct Section {
	std::string name;
	uint32_t type;
	uint64_t flags;
	uint64_t align;
	std::vector<uint8_t> data; /* size for SHT_NOBITS */
	uint64_t nobits_size = 0;
	uint32_t link = 0, info = 0;
};

struct ElfBuilder {
	std::vector<Section> secs{ { "", SHT_NULL, 0, 0, {} } };
	std::vector<Elf64_Sym> syms{ Elf64_Sym{} };
	std::string strtab{ std::string(1, '\0') };

	unsigned add(const std::string &name, uint32_t type, uint64_t flags, uint64_t align,
		     size_t size, const void *data = nullptr)
	{
		Section s{ name, type, flags, align, {} };
		if (type == SHT_NOBITS)
			s.nobits_size = size;
		else if (data)
			s.data.assign((const uint8_t *)data, (const uint8_t *)data + size);
		else
			s.data.assign(size, 0);
		secs.push_back(s);
		return (unsigned)secs.size() - 1;
	}

	unsigned sym(const std::string &name, uint16_t shndx, uint64_t value, uint8_t bind = STB_GLOBAL,
		     uint8_t type = STT_FUNC)
	{
		Elf64_Sym s{};
		if (!name.empty()) {
			s.st_name = (uint32_t)strtab.size();
			strtab += name;
			strtab += '\0';
		}
		s.st_info = (uint8_t)(bind << 4 | type);
		s.st_shndx = shndx;
		s.st_value = value;
		syms.push_back(s);
		return (unsigned)syms.size() - 1;
	}

	/* The standard sections of a module: its record, ".modinfo". */
	void module_sections(const char *name, const std::string &modinfo)
	{
		::module m{};
		strncpy(m.name, name, sizeof(m.name) - 1);
		add(".gnu.linkonce.this_module", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 64, sizeof(m), &m);
		add(".modinfo", SHT_PROGBITS, SHF_ALLOC, 1, modinfo.size(), modinfo.data());
	}

	/* Lays out the file: header, section contents, then the symbol,
	 * string and section-name tables and the section headers. */
	std::vector<uint8_t> build(unsigned *symndx = nullptr)
	{
		std::vector<Section> all = secs;
		unsigned symi = (unsigned)all.size();
		Section st{ ".symtab", SHT_SYMTAB, 0, 8, {} };
		st.data.assign((uint8_t *)syms.data(), (uint8_t *)(syms.data() + syms.size()));
		st.link = symi + 1;
		all.push_back(st);
		all.push_back(Section{ ".strtab", SHT_STRTAB, 0, 1,
				       std::vector<uint8_t>(strtab.begin(), strtab.end()) });
		all.push_back(Section{ ".shstrtab", SHT_STRTAB, 0, 1, {} });
		std::string shstr(1, '\0');
		std::vector<uint32_t> names;
		for (auto &s : all) {
			if (s.name.empty()) {
				names.push_back(0);
				continue;
			}
			names.push_back((uint32_t)shstr.size());
			shstr += s.name;
			shstr += '\0';
		}
		all.back().data.assign(shstr.begin(), shstr.end());

		std::vector<uint8_t> out(sizeof(Elf64_Ehdr));
		std::vector<Elf64_Shdr> sh(all.size());
		for (size_t i = 0; i < all.size(); i++) {
			auto &s = all[i];
			while (out.size() % 8)
				out.push_back(0);
			sh[i].sh_name = names[i];
			sh[i].sh_type = s.type;
			sh[i].sh_flags = s.flags;
			sh[i].sh_offset = i ? out.size() : 0;
			sh[i].sh_size = s.type == SHT_NOBITS ? s.nobits_size : s.data.size();
			sh[i].sh_link = s.link;
			sh[i].sh_info = s.info;
			sh[i].sh_addralign = s.align;
			sh[i].sh_entsize = s.type == SHT_SYMTAB ? sizeof(Elf64_Sym) :
					   s.type == SHT_RELA ? sizeof(Elf64_Rela) : 0;
			out.insert(out.end(), s.data.begin(), s.data.end());
		}
		while (out.size() % 8)
			out.push_back(0);
		Elf64_Ehdr h{};
		memcpy(h.e_ident, ELFMAG, SELFMAG);
		h.e_ident[EI_CLASS] = ELFCLASS64;
		h.e_ident[5] = 1;
		h.e_ident[6] = 1;
		h.e_type = ET_REL;
		h.e_machine = EM_X86_64;
		h.e_version = 1;
		h.e_shoff = out.size();
		h.e_ehsize = sizeof(h);
		h.e_shentsize = sizeof(Elf64_Shdr);
		h.e_shnum = (uint16_t)all.size();
		h.e_shstrndx = (uint16_t)(all.size() - 1);
		out.insert(out.end(), (uint8_t *)sh.data(), (uint8_t *)(sh.data() + sh.size()));
		memcpy(out.data(), &h, sizeof(h));
		if (symndx)
			*symndx = symi;
		return out;
	}
};

/* The test module's sections: code, start-up code, constants, data made
 * read-only after init, data, zeroed data, per-CPU data. */
inline const char kModinfoText[] = "vermagic=4.99 SMP mod_unload modversions \0\0\0"
			    "name=kst_mod\0intree=Y\0version=1.2";
inline const std::string kModinfo(kModinfoText, sizeof(kModinfoText));

inline ElfBuilder kst_like()
{
	ElfBuilder b;
	unsigned text = b.add(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 16, 300);
	unsigned itext = b.add(".init.text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 16, 64);
	b.add(".rodata", SHT_PROGBITS, SHF_ALLOC, 32, 3000);
	b.add("__ex_table", SHT_PROGBITS, SHF_ALLOC, 4, 12);
	unsigned roai = b.add(".data..ro_after_init", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 8, 16);
	unsigned data = b.add(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 8, 40);
	b.add(".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 64, 9000);
	unsigned pcpu = b.add(".data..percpu", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 8, 8);
	b.add("__versions", SHT_PROGBITS, SHF_ALLOC, 8, 64);
	b.module_sections("kst_mod", kModinfo);
	b.sym("", text, 0, STB_LOCAL, STT_SECTION);
	b.sym("kst_func", text, 16);
	b.sym("kst_init", itext, 0);
	b.sym("kst_flag", roai, 0, STB_GLOBAL, STT_OBJECT);
	b.sym("kst_val", data, 8, STB_GLOBAL, STT_OBJECT);
	b.sym("kst_pcpu", pcpu, 0, STB_GLOBAL, STT_OBJECT);
	b.sym("printk", SHN_UNDEF, 0);
	return b;
}

} // namespace modtest

#endif
