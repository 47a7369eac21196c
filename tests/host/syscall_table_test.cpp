/* Both system-call tables as tools/syscalltbl builds them: their sizes,
 * the handlers listed, sys_ni_syscall in every slot without a built
 * handler, the ptregs_ stubs, and the refusal of a malformed table file. */
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string &path)
{
	std::ifstream f(path);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

int generate(const std::string &tbl, const std::string &out)
{
	std::string cmd = "python3 " KOVRA_SRC "/tools/syscalltbl " + tbl + " " + out + " 2>/dev/null";
	return std::system(cmd.c_str());
}

/* table name -> slot handlers in order */
std::map<std::string, std::vector<std::string>> parse_tables(const std::string &text)
{
	std::map<std::string, std::vector<std::string>> t;
	std::string cur;
	std::istringstream in(text);
	std::string line;

	while (std::getline(in, line)) {
		if (line.size() > 7 && line.compare(line.size() - 7, 7, "_table:") == 0) {
			cur = line.substr(0, line.size() - 1);
		} else if (line.rfind("\t.quad ", 0) == 0 && !cur.empty()) {
			std::string rest = line.substr(7);
			t[cur].push_back(rest.substr(0, rest.find('\t')));
		} else if (line.rfind("\t.size", 0) == 0) {
			cur.clear();
		}
	}
	return t;
}

class Tables : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		std::string out = KOVRA_BIN "/syscall_table_test.S";
		ASSERT_EQ(generate(KOVRA_SRC "/arch/x86/entry/syscalls/syscall.tbl", out), 0);
		text = read_file(out);
		tables = parse_tables(text);
		/* The built handlers, as the table file lists them. */
		std::istringstream in(read_file(KOVRA_SRC "/arch/x86/entry/syscalls/syscall.tbl"));
		std::string line;
		while (std::getline(in, line)) {
			if (line.empty() || line[0] == '#')
				continue;
			std::istringstream f(line);
			int nr;
			std::string abi, name, entry;
			f >> nr >> abi >> name >> entry;
			std::string t = abi == "i386" ? "ia32_sys_call_table" : "sys_call_table";
			if (entry[0] != '?')
				built[t][nr] = entry.substr(0, entry.find(':'));
		}
	}

	static std::string text;
	static std::map<std::string, std::vector<std::string>> tables;
	static std::map<std::string, std::map<int, std::string>> built;
};

std::string Tables::text;
std::map<std::string, std::vector<std::string>> Tables::tables;
std::map<std::string, std::map<int, std::string>> Tables::built;

TEST_F(Tables, SizesAreThoseOfTheAbi)
{
	EXPECT_EQ(tables["sys_call_table"].size(), 548u);
	EXPECT_EQ(tables["ia32_sys_call_table"].size(), 383u);
}

TEST_F(Tables, EveryUnassignedSlotIsNotImplemented)
{
	for (auto &[name, slots] : tables) {
		for (size_t nr = 0; nr < slots.size(); nr++) {
			auto it = built[name].find((int)nr);
			std::string want = it == built[name].end() ? "sys_ni_syscall" : it->second;
			EXPECT_EQ(slots[nr], want) << name << " slot " << nr;
		}
	}
}

TEST_F(Tables, KnownSlots)
{
	static const struct {
		const char *table;
		int nr;
		const char *entry;
	} cases[] = {
		{ "sys_call_table", 24, "sys_sched_yield" },
		{ "sys_call_table", 158, "sys_arch_prctl" },
		{ "sys_call_table", 172, "ptregs_sys_iopl" },
		{ "sys_call_table", 134, "sys_ni_syscall" },	/* never a call */
		{ "sys_call_table", 511, "sys_ni_syscall" },
		{ "ia32_sys_call_table", 158, "sys_sched_yield" },
		{ "ia32_sys_call_table", 243, "sys_set_thread_area" },
		{ "ia32_sys_call_table", 17, "sys_ni_syscall" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(tables[c.table][c.nr], c.entry) << c.table << " " << c.nr;
	/* The stub reaches the handler after the colon. */
	EXPECT_NE(text.find("ptregs_sys_iopl:\n\tleaq\tSyS_iopl(%rip), %rax\n\tjmp\tstub_ptregs_64"),
		  std::string::npos);
}

TEST(TableFile, MalformedLinesAreRefused)
{
	static const char *const bad[] = {
		"24 64 sched_yield\n",				/* a field missing */
		"512 64 foo sys_foo\n",				/* 64-bit number in the x32 range */
		"24 64 a sys_a\n24 64 b sys_b\n",		/* a slot given twice */
	};
	std::string tbl = KOVRA_BIN "/syscall_table_bad.tbl", out = KOVRA_BIN "/syscall_table_bad.S";
	for (const char *text : bad) {
		std::ofstream(tbl) << text;
		EXPECT_NE(generate(tbl, out), 0) << text;
	}
}

} // namespace
