// The symbol table's reader on a table made by the build's generator from
// fixtures/make-kallsyms-fixture.
#include <gtest/gtest.h>
#include <string>

#include <kovra/kallsyms.h>

using namespace kovra;

namespace {

constexpr unsigned long image = 0xffffffff81000000ul;
constexpr unsigned long image_end = 0xffffffff81006000ul;

struct found {
	std::string name;
	char type;
	unsigned long size, offset;
};

found lookup(unsigned long addr, unsigned long limit = image_end)
{
	found f;
	char buf[KSYM_NAME_LEN];
	unsigned long pos = kallsyms_symbol_pos(addr, limit, &f.size, &f.offset);
	unsigned int off = get_symbol_offset(pos);
	kallsyms_expand_symbol(off, buf, sizeof(buf));
	f.name = buf;
	f.type = kallsyms_get_symbol_type(off);
	return f;
}

TEST(KallsymsTable, StartOfASymbolGivesOffsetZeroAndItsFirstAlias)
{
	// Four names at the image's start: the global ones with the fewest
	// leading underscores come first.
	found f = lookup(image);
	EXPECT_EQ(f.name, "startup_64");
	EXPECT_EQ(f.offset, 0u);
	EXPECT_EQ(f.size, 0x40u);

	f = lookup(image + 0x40);
	EXPECT_EQ(f.name, "do_thing");
	EXPECT_EQ(f.type, 'T');
	EXPECT_EQ(f.offset, 0u);
}

TEST(KallsymsTable, ReturnAddressJustPastAFunction)
{
	// A call that ends do_thing returns to helper's first byte: the byte
	// before it names do_thing, whose size is the printed offset.
	unsigned long ret = image + 0x80;
	found f = lookup(ret - 1);
	EXPECT_EQ(f.name, "do_thing");
	EXPECT_EQ(f.offset + 1, f.size);
	EXPECT_EQ(f.size, 0x40u);

	f = lookup(ret);
	EXPECT_EQ(f.name, "helper");
	EXPECT_EQ(f.type, 't');
	// Local labels are not symbols: helper runs up to the first filler.
	EXPECT_EQ(f.size, 0x1000u - 0x80u);
}

TEST(KallsymsTable, LastSymbolReachesTheGivenEnd)
{
	found f = lookup(image + 0x4100 + 0x10);
	EXPECT_EQ(f.name, "last_func");
	EXPECT_EQ(f.offset, 0x10u);
	EXPECT_EQ(f.size, image_end - (image + 0x4100) + 0u);
	// _end itself is the table's last symbol, with its own limit.
	f = lookup(image_end, image_end + 0x100);
	EXPECT_EQ(f.name, "_end");
	EXPECT_EQ(f.size, 0x100u);
}

TEST(KallsymsTable, NamesAcrossMarkersAndAddressesInOrder)
{
	char seq[KSYM_NAME_LEN], direct[KSYM_NAME_LEN];
	unsigned int off = 0;

	ASSERT_GT(kallsyms_num_syms, 512u);
	for (unsigned long i = 0; i < kallsyms_num_syms; i++) {
		ASSERT_EQ(get_symbol_offset(i), off) << i;
		unsigned int next = kallsyms_expand_symbol(off, seq, sizeof(seq));
		kallsyms_expand_symbol(get_symbol_offset(i), direct, sizeof(direct));
		EXPECT_STREQ(seq, direct);
		if (i)
			EXPECT_LE(kallsyms_sym_address(i - 1), kallsyms_sym_address(i)) << seq;
		off = next;
	}
}

TEST(KallsymsTable, LookupByName)
{
	static const struct {
		const char *name;
		unsigned long addr;
	} cases[] = {
		{"startup_64", image},
		{"do_thing_weak", image + 0x40},
		{"filler_000", image + 0x1000},
		{"filler_300", image + 0x1000 + 300 * 16},
		{"filler_599", image + 0x1000 + 599 * 16},
		{"last_func", image + 0x4100},
		{"cpu_number", 0x4000},
		{"undefined_here", 0},
		{".Llocal_label", 0},
		{"beyond_the_end", 0},
		{"filler_60", 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(kallsyms_table_lookup_name(c.name), c.addr) << c.name;
}

TEST(KallsymsTable, PerCpuSymbolsKeepTheirSmallAddresses)
{
	found f = lookup(0x4010, 0x8000);
	EXPECT_EQ(f.name, "cpu_number");
	EXPECT_EQ(f.type, 'd');
	EXPECT_EQ(f.size, 0x4000u);
	EXPECT_EQ(f.offset, 0x10u);
}

TEST(KallsymsTable, LongNamesAreCutToTheBuffer)
{
	std::string want = "long_" + std::string(149, '0') + "7";
	found f = lookup(image + 0x4000);
	EXPECT_EQ(f.name, want.substr(0, KSYM_NAME_LEN - 1));

	char small[8];
	kallsyms_expand_symbol(get_symbol_offset(kallsyms_symbol_pos(image, image_end, nullptr,
								      nullptr)),
			       small, sizeof(small));
	EXPECT_STREQ(small, "startup");
}

} // namespace
