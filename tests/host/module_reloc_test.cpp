/* x86-64 relocations of a module section: each type's value, the range
 * checks of the 32-bit forms, and the refusal of unknown types and of
 * records that point outside their section or symbol table. */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <string.h>

#include <kovra/module_record.h>
#include <kovra/moduleloader.h>
#include <kovra/errno.h>

namespace kovra {
extern std::string runtime_log;
}

using namespace kovra;

namespace {

/* One target section of 64 bytes, one symbol, one relocation section. */
struct RelocFixture {
	alignas(8) uint8_t target[64];
	Elf64_Sym syms[2]{};
	Elf64_Rela rela[1]{};
	Elf64_Shdr sh[4]{};
	module mod{};

	RelocFixture(uint64_t symval, uint32_t type, int64_t addend, uint64_t offset = 8)
	{
		memset(target, 0xcc, sizeof(target));
		syms[1].st_value = symval;
		rela[0].r_offset = offset;
		rela[0].r_info = (1ULL << 32) | type;
		rela[0].r_addend = addend;
		sh[1].sh_addr = (uint64_t)target;
		sh[1].sh_size = sizeof(target);
		sh[2].sh_addr = (uint64_t)syms;
		sh[2].sh_size = sizeof(syms);
		sh[3].sh_addr = (uint64_t)rela;
		sh[3].sh_size = sizeof(rela);
		sh[3].sh_info = 1;
		strcpy(mod.name, "kst_mod");
	}
	int apply() { return apply_relocate_add(sh, "", 2, 3, &mod); }
	uint64_t place() const { return (uint64_t)target + 8; }
	uint32_t u32at(size_t off) const { uint32_t v; memcpy(&v, target + off, 4); return v; }
	uint64_t u64at(size_t off) const { uint64_t v; memcpy(&v, target + off, 8); return v; }
};

const uint64_t kTop = 0xffffffffa0001000ULL; /* in the top 2 GiB */

TEST(ModuleReloc, TableOfTypes)
{
	struct Case {
		const char *what;
		uint32_t type;
		uint64_t sym;
		int64_t addend;
		int result;
		uint64_t stored; /* bytes at the place, 4 or 8 of them */
	} cases[] = {
		{ "64", R_X86_64_64, kTop, 8, 0, kTop + 8 },
		{ "32S into the top 2 GiB", R_X86_64_32S, kTop, 0, 0, (uint32_t)kTop },
		{ "32 there overflows", R_X86_64_32, kTop, 0, -ENOEXEC, 0xcccccccc },
		{ "32 below 4 GiB", R_X86_64_32, 0xfffff000ULL, 0, 0, 0xfffff000U },
		{ "32S of a value above 2 GiB", R_X86_64_32S, 0x80000000ULL, 0, -ENOEXEC, 0xcccccccc },
		{ "none", R_X86_64_NONE, kTop, 0, 0, 0xcccccccc },
		{ "unknown type", 9, kTop, 0, -ENOEXEC, 0xcccccccc },
	};
	for (auto &c : cases) {
		RelocFixture f(c.sym, c.type, c.addend);
		runtime_log.clear();
		EXPECT_EQ(f.apply(), c.result) << c.what;
		if (c.type == R_X86_64_64)
			EXPECT_EQ(f.u64at(8), c.stored) << c.what;
		else
			EXPECT_EQ(f.u32at(8), (uint32_t)c.stored) << c.what;
	}
}

TEST(ModuleReloc, Pc32AndPlt32ActAlikeAndAreRangeChecked)
{
	for (uint32_t type : { (uint32_t)R_X86_64_PC32, (uint32_t)R_X86_64_PLT32 }) {
		RelocFixture near(0, type, -4);
		near.syms[1].st_value = near.place() + 0x1000;
		ASSERT_EQ(near.apply(), 0) << type;
		EXPECT_EQ((int32_t)near.u32at(8), 0x1000 - 4) << type;

		RelocFixture back(0, type, 0);
		back.syms[1].st_value = back.place() - 0x7fffffffULL;
		EXPECT_EQ(back.apply(), 0) << type;
		EXPECT_EQ((int32_t)back.u32at(8), -0x7fffffff) << type;

		/* A distance beyond 2 GiB cannot be stored: the load fails
		 * rather than calling a truncated address. */
		RelocFixture far(0, type, 0);
		far.syms[1].st_value = far.place() + 0x80000000ULL;
		runtime_log.clear();
		EXPECT_EQ(far.apply(), -ENOEXEC) << type;
		EXPECT_EQ(far.u32at(8), 0xccccccccU) << type;
		EXPECT_NE(runtime_log.find("overflow in relocation type"), std::string::npos);
	}
}

TEST(ModuleReloc, Messages)
{
	RelocFixture over(kTop, R_X86_64_32, 0);
	runtime_log.clear();
	over.apply();
	EXPECT_NE(runtime_log.find("module: overflow in relocation type 10 val ffffffffa0001000"),
		  std::string::npos) << runtime_log;
	EXPECT_NE(runtime_log.find("module: `kst_mod' likely not compiled with -mcmodel=kernel"),
		  std::string::npos);

	RelocFixture unk(kTop, 42, 0);
	runtime_log.clear();
	unk.apply();
	EXPECT_NE(runtime_log.find("module: kst_mod: Unknown rela relocation: 42"), std::string::npos);
}

TEST(ModuleReloc, RecordsOutsideTheirTablesRefused)
{
	RelocFixture past(kTop, R_X86_64_64, 0, 60); /* 8 bytes at 60 of 64 */
	EXPECT_EQ(past.apply(), -ENOEXEC);
	RelocFixture edge(kTop, R_X86_64_32S, 0, 60); /* 4 bytes fit */
	EXPECT_EQ(edge.apply(), 0);
	RelocFixture badsym(kTop, R_X86_64_64, 0);
	badsym.rela[0].r_info = (7ULL << 32) | R_X86_64_64;
	EXPECT_EQ(badsym.apply(), -ENOEXEC);
	/* A section smaller than one record does nothing. */
	RelocFixture empty(kTop, 42, 0);
	empty.sh[3].sh_size = sizeof(Elf64_Rela) - 1;
	EXPECT_EQ(empty.apply(), 0);
}

} // namespace
