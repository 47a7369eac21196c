/* The module file as the loader reads it: header and extent checks,
 * ".modinfo" tags and version magic, and the layout of the core and init
 * regions of a module shaped like the test module. */
#include <gtest/gtest.h>

#include "module_elf.h"
#include "../../kernel/module/internal.h"

#include <kovra/errno.h>
#include <kovra/err.h>

namespace kovra {
extern std::string runtime_log;
}

using namespace kovra;
using modtest::ElfBuilder;
using modtest::kst_like;
using modtest::kModinfo;

namespace {

struct Loaded {
	std::vector<uint8_t> file;
	load_info info{};
	module *mod = nullptr;
	long err = 0;

	explicit Loaded(std::vector<uint8_t> f, int flags = 0) : file(std::move(f))
	{
		info.hdr = (Elf64_Ehdr *)file.data();
		info.len = file.size();
		err = elf_header_check(&info);
		if (err)
			return;
		mod = setup_load_info(&info, flags);
		if (IS_ERR(mod)) {
			err = PTR_ERR(mod);
			mod = nullptr;
		}
	}
	const Elf64_Shdr &sec(const char *name)
	{
		for (unsigned i = 1; i < info.hdr->e_shnum; i++)
			if (!strcmp(info.secstrings + info.sechdrs[i].sh_name, name))
				return info.sechdrs[i];
		ADD_FAILURE() << "no section " << name;
		return info.sechdrs[0];
	}
};

TEST(ModuleImage, HeaderChecksRefuseEachBrokenRule)
{
	struct Case {
		const char *what;
		void (*spoil)(std::vector<uint8_t> &);
	} cases[] = {
		{ "magic", [](std::vector<uint8_t> &f) { f[1] = 'X'; } },
		{ "not relocatable", [](std::vector<uint8_t> &f) { ((Elf64_Ehdr *)f.data())->e_type = ET_EXEC; } },
		{ "other machine", [](std::vector<uint8_t> &f) { ((Elf64_Ehdr *)f.data())->e_machine = EM_386; } },
		{ "section header size", [](std::vector<uint8_t> &f) { ((Elf64_Ehdr *)f.data())->e_shentsize = 40; } },
		{ "headers past the end", [](std::vector<uint8_t> &f) { ((Elf64_Ehdr *)f.data())->e_shnum += 1; } },
		{ "header offset past the end", [](std::vector<uint8_t> &f) { ((Elf64_Ehdr *)f.data())->e_shoff = f.size(); } },
		{ "name table index", [](std::vector<uint8_t> &f) { auto *h = (Elf64_Ehdr *)f.data(); h->e_shstrndx = h->e_shnum; } },
		{ "name table in section 0", [](std::vector<uint8_t> &f) {
			  auto *h = (Elf64_Ehdr *)f.data();
			  auto *sh = (Elf64_Shdr *)(f.data() + h->e_shoff);
			  sh[0].sh_offset = 0x1000000;
			  sh[0].sh_size = 16;
			  h->e_shstrndx = 0; } },
		{ "section past the end", [](std::vector<uint8_t> &f) {
			  auto *h = (Elf64_Ehdr *)f.data();
			  ((Elf64_Shdr *)(f.data() + h->e_shoff))[1].sh_size = f.size(); } },
		{ "short", [](std::vector<uint8_t> &f) { f.resize(63); } },
	};
	for (auto &c : cases) {
		auto f = kst_like().build();
		c.spoil(f);
		Loaded l(f);
		EXPECT_EQ(l.err, -ENOEXEC) << c.what;
	}
	Loaded good(kst_like().build());
	EXPECT_EQ(good.err, 0);
	ASSERT_NE(good.mod, nullptr);
	EXPECT_STREQ(good.mod->name, "kst_mod");
}

TEST(ModuleImage, TruncatedSectionIsReportedWithTheLength)
{
	auto f = kst_like().build();
	auto *h = (Elf64_Ehdr *)f.data();
	((Elf64_Shdr *)(f.data() + h->e_shoff))[2].sh_offset = f.size() - 4;
	runtime_log.clear();
	Loaded l(f);
	EXPECT_EQ(l.err, -ENOEXEC);
	EXPECT_NE(runtime_log.find("Module len " + std::to_string(f.size()) + " truncated"),
		  std::string::npos);
}

TEST(ModuleImage, MissingRecordOrSymbolsRefused)
{
	ElfBuilder b;
	b.add(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 16, 16);
	runtime_log.clear();
	Loaded nomod(b.build());
	EXPECT_EQ(nomod.err, -ENOEXEC);
	EXPECT_NE(runtime_log.find("No module found in object"), std::string::npos);

	/* A symbol name outside the string table is refused, not followed. */
	ElfBuilder c = kst_like();
	c.syms[1].st_name = 100000;
	Loaded badname(c.build());
	EXPECT_EQ(badname.err, -ENOEXEC);
}

TEST(ModuleImage, ModinfoAndVersionsAreNotKept)
{
	Loaded l(kst_like().build());
	ASSERT_EQ(l.err, 0);
	EXPECT_FALSE(l.sec(".modinfo").sh_flags & SHF_ALLOC);
	EXPECT_FALSE(l.sec("__versions").sh_flags & SHF_ALLOC);
	EXPECT_NE(l.info.index.vers, 0u);
	EXPECT_NE(l.info.index.pcpu, 0u);

	Loaded ign(kst_like().build(), MODULE_INIT_IGNORE_MODVERSIONS);
	EXPECT_EQ(ign.info.index.vers, 0u);
}

TEST(ModuleImage, ModinfoTagsAcrossRunsOfNuls)
{
	Loaded l(kst_like().build());
	ASSERT_EQ(l.err, 0);
	EXPECT_STREQ(get_modinfo(&l.info, "vermagic"), "4.99 SMP mod_unload modversions ");
	EXPECT_STREQ(get_modinfo(&l.info, "name"), "kst_mod");
	EXPECT_STREQ(get_modinfo(&l.info, "version"), "1.2");
	EXPECT_STREQ(get_modinfo(&l.info, "intree"), "Y");
	/* A prefix of a tag is not the tag. */
	EXPECT_EQ(get_modinfo(&l.info, "vers"), nullptr);
	EXPECT_EQ(get_modinfo(&l.info, "staging"), nullptr);
}

TEST(ModuleImage, VersionMagic)
{
	const char *image = "4.99 SMP mod_unload modversions ";
	EXPECT_TRUE(same_magic(image, image, false));
	EXPECT_FALSE(same_magic("4.98 SMP mod_unload modversions ", image, false));
	/* With symbol versions only the part after the release counts. */
	EXPECT_TRUE(same_magic("4.98 SMP mod_unload modversions ", image, true));
	EXPECT_FALSE(same_magic("4.99 mod_unload ", image, true));
}

TEST(ModuleImage, RegionsNestPageAlignedWithRoAfterInitBetween)
{
	Loaded l(kst_like().build());
	ASSERT_EQ(l.err, 0);
	/* What the loader does before laying out. */
	l.info.sechdrs[l.info.index.pcpu].sh_flags &= ~(u64)SHF_ALLOC;
	Elf64_Shdr &roai = const_cast<Elf64_Shdr &>(l.sec(".data..ro_after_init"));
	roai.sh_flags |= SHF_RO_AFTER_INIT;
	module m{};
	layout_sections(&m, &l.info);
	layout_symtab(&m, &l.info);

	for (const struct module_layout *lay : { &m.core_layout, &m.init_layout }) {
		EXPECT_EQ(lay->size % 4096, 0u);
		EXPECT_EQ(lay->text_size % 4096, 0u);
		EXPECT_EQ(lay->ro_size % 4096, 0u);
		EXPECT_EQ(lay->ro_after_init_size % 4096, 0u);
		EXPECT_LE(lay->text_size, lay->ro_size);
		EXPECT_LE(lay->ro_size, lay->ro_after_init_size);
		EXPECT_LE(lay->ro_after_init_size, lay->size);
	}
	const struct module_layout &c = m.core_layout;
	EXPECT_EQ(c.text_size, 4096u);
	EXPECT_EQ(l.sec(".text").sh_entsize, 0u);
	/* The constants after the code, then the ro-after-init data, then
	 * the writable data. */
	EXPECT_EQ(l.sec(".rodata").sh_entsize, 4096u);
	EXPECT_EQ(l.sec("__ex_table").sh_entsize, 4096u + 3000);
	EXPECT_EQ(c.ro_size, 8192u);
	EXPECT_EQ(l.sec(".data..ro_after_init").sh_entsize, 8192u);
	EXPECT_EQ(c.ro_after_init_size, 12288u);
	EXPECT_GE(l.sec(".data").sh_entsize, c.ro_after_init_size);
	EXPECT_LT(l.sec(".data").sh_entsize, l.sec(".bss").sh_entsize);
	EXPECT_EQ(l.sec(".bss").sh_entsize % 64, 0u);
	/* Not placed at all: per-CPU data and what is not kept. */
	EXPECT_EQ(l.sec(".data..percpu").sh_entsize, ~0UL);
	EXPECT_EQ(l.sec(".modinfo").sh_entsize, ~0UL);

	/* The init region: start-up code, then the full symbol table, its
	 * strings and the table's record. */
	EXPECT_EQ(l.sec(".init.text").sh_entsize, INIT_OFFSET_MASK | 0);
	EXPECT_EQ(m.init_layout.text_size, 4096u);
	EXPECT_EQ(m.init_layout.ro_after_init_size, m.init_layout.ro_size);
	EXPECT_TRUE(l.sec(".symtab").sh_entsize & INIT_OFFSET_MASK);
	EXPECT_TRUE(l.sec(".strtab").sh_flags & SHF_ALLOC);
	EXPECT_GT(l.info.mod_kallsyms_init_off, l.sec(".strtab").sh_entsize & ~INIT_OFFSET_MASK);
	EXPECT_EQ(l.info.mod_kallsyms_init_off % 8, 0u);

	/* Kept: symbol 0 and the named symbols of core and per-CPU sections
	 * (the section symbol has no name; kst_init and printk go). */
	EXPECT_GE(l.info.symoffs, c.size - 4096);
	EXPECT_EQ(l.info.stroffs - l.info.symoffs, 5 * sizeof(Elf64_Sym));
}

TEST(ModuleImage, MoveCopiesSectionsAndTheRecordWithItsBases)
{
	ElfBuilder b = kst_like();
	const char text[] = "\x55\x48\x89\xe5";
	memcpy(b.secs[1].data.data(), text, 4);
	Loaded l(b.build());
	ASSERT_EQ(l.err, 0);
	l.info.sechdrs[l.info.index.pcpu].sh_flags &= ~(u64)SHF_ALLOC;
	module *tmp = l.mod;
	layout_sections(tmp, &l.info);
	layout_symtab(tmp, &l.info);
	ASSERT_EQ(move_module(tmp, &l.info), 0);

	module *mod = (module *)l.info.sechdrs[l.info.index.mod].sh_addr;
	EXPECT_NE(mod, tmp);
	EXPECT_STREQ(mod->name, "kst_mod");
	EXPECT_EQ(mod->core_layout.base, tmp->core_layout.base);
	EXPECT_EQ(mod->init_layout.base, tmp->init_layout.base);
	auto *core = (uint8_t *)mod->core_layout.base;
	EXPECT_EQ(l.sec(".text").sh_addr, (unsigned long)core);
	EXPECT_EQ(memcmp(core, text, 4), 0);
	/* Zeroed data has its place in the zeroed region. */
	const Elf64_Shdr &bss = l.sec(".bss");
	EXPECT_EQ(bss.sh_addr, (unsigned long)core + bss.sh_entsize);
	EXPECT_EQ(((uint8_t *)bss.sh_addr)[100], 0);
	/* Start-up code and the full symbol table go to the init region. */
	EXPECT_EQ(l.sec(".init.text").sh_addr, (unsigned long)mod->init_layout.base);
	const Elf64_Shdr &symtab = l.sec(".symtab");
	EXPECT_EQ(symtab.sh_addr,
		  (unsigned long)mod->init_layout.base + (symtab.sh_entsize & ~INIT_OFFSET_MASK));
	EXPECT_EQ(memcmp((void *)symtab.sh_addr, l.file.data() + symtab.sh_offset, symtab.sh_size), 0);
	module_memfree(mod->init_layout.base);
	module_memfree(mod->core_layout.base);
}

TEST(ModuleImage, SameFlagsPlacedInIndexOrderAtOwnAlignment)
{
	ElfBuilder b;
	unsigned a = b.add(".text.a", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 1, 3);
	b.add(".text.b", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 64, 10);
	b.add(".text.c", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 1);
	b.module_sections("m", std::string("x=1\0", 4));
	b.sym("f", a, 0);
	Loaded l(b.build());
	ASSERT_EQ(l.err, 0);
	module m{};
	layout_sections(&m, &l.info);
	EXPECT_EQ(l.sec(".text.a").sh_entsize, 0u);
	EXPECT_EQ(l.sec(".text.b").sh_entsize, 64u);
	EXPECT_EQ(l.sec(".text.c").sh_entsize, 74u);
	/* No init sections: the region is still never empty once the
	 * symbol table is laid out. */
	EXPECT_EQ(m.init_layout.size, 0u);
	layout_symtab(&m, &l.info);
	EXPECT_GT(m.init_layout.size, 0u);
}

} // namespace
