/* Build-time helper of the image's symbol tables.
 *
 *   kallsyms table NM-OUTPUT OUT.cpp
 *	Turns the `nm` listing of a linked image into the compressed symbol
 *	table that the kernel's address lookups read: every symbol of the
 *	image and of the per-CPU area, sorted by address, each name (its type
 *	letter first) spelled as indices into a table of up to 256 tokens.
 *	An empty listing gives an empty table, for the first link.
 *
 *   kallsyms symvers IMAGE OUT
 *	Checks that the image's export table is sorted by name with one CRC
 *	per entry, and writes "0x<crc>\t<name>\tvmkovra\tEXPORT_SYMBOL" lines
 *	for the builds of modules.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t name_max = 127;	/* the kernel's buffers hold 128 bytes */

struct sym {
	uint64_t addr;
	std::string text;		/* type letter, then the name */
	size_t order;			/* position in the listing */
};

[[noreturn]] void die(const std::string &msg)
{
	fprintf(stderr, "kallsyms: %s\n", msg.c_str());
	exit(1);
}

/* The table's own objects, and the page-aligned end of the read-only
 * data behind it, move when it grows: they stay out of it, so that the
 * table of one link describes the next link too. */
bool excluded(const std::string &name)
{
	static const char *const own[] = {
		"kallsyms_num_syms", "kallsyms_relative_base", "kallsyms_offsets",
		"kallsyms_names", "kallsyms_markers", "kallsyms_token_table",
		"kallsyms_token_index", "__end_rodata",
	};
	if (name.empty() || name.compare(0, 2, ".L") == 0 || name[0] == '$')
		return true;
	for (const char *o : own)
		if (name == o)
			return true;
	return false;
}

/* Leading underscores mark the less public of two aliases. */
size_t underscores(const std::string &text)
{
	size_t n = 1;
	while (n < text.size() && text[n] == '_')
		n++;
	return n - 1;
}

std::vector<sym> read_nm(const char *path)
{
	std::ifstream in(path);
	if (!in)
		die(std::string("cannot read ") + path);
	std::vector<sym> all;
	std::map<std::string, uint64_t> marks;
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream ls(line);
		std::string addr, type, name;
		if (!(ls >> addr >> type >> name) || type.size() != 1)
			continue;	/* undefined symbols have no address */
		char t = type[0];
		if (t == 'U' || t == 'N' || t == 'n' || t == 'w' || t == 'v')
			continue;
		uint64_t a = strtoull(addr.c_str(), nullptr, 16);
		marks[name] = a;
		if (excluded(name))
			continue;
		all.push_back({a, type + name.substr(0, name_max), all.size()});
	}
	auto mark = [&](const char *n, uint64_t dflt) {
		auto it = marks.find(n);
		return it == marks.end() ? dflt : it->second;
	};
	uint64_t text = mark("_text", 0), end = mark("_end", UINT64_MAX);
	uint64_t pcpu_start = mark("__per_cpu_start", 1), pcpu_end = mark("__per_cpu_end", 0);
	std::vector<sym> kept;
	for (const sym &s : all) {
		bool image = s.addr >= text && s.addr <= end;
		bool percpu = s.addr >= pcpu_start && s.addr <= pcpu_end;
		if (image || percpu)
			kept.push_back(s);
	}
	std::stable_sort(kept.begin(), kept.end(), [](const sym &a, const sym &b) {
		if (a.addr != b.addr)
			return a.addr < b.addr;
		bool ga = isupper((unsigned char)a.text[0]), gb = isupper((unsigned char)b.text[0]);
		if (ga != gb)
			return ga;
		size_t ua = underscores(a.text), ub = underscores(b.text);
		if (ua != ub)
			return ua < ub;
		return a.order < b.order;
	});
	return kept;
}

/* Byte-pair compression: every byte that occurs in a name is a token of
 * its own; each unused index then takes the most frequent adjacent pair of
 * tokens, which is replaced everywhere. */
void compress(std::vector<std::vector<uint8_t>> &recs, std::vector<std::string> &tokens)
{
	tokens.assign(256, std::string());
	std::vector<bool> used(256, false);
	for (auto &r : recs)
		for (uint8_t c : r)
			used[c] = true;
	for (int c = 0; c < 256; c++)
		if (used[c])
			tokens[c] = std::string(1, (char)c);
	std::vector<uint32_t> count(65536);
	for (int idx = 0; idx < 256; idx++) {
		if (used[idx])
			continue;
		std::fill(count.begin(), count.end(), 0);
		for (auto &r : recs)
			for (size_t i = 0; i + 1 < r.size(); i++)
				count[r[i] << 8 | r[i + 1]]++;
		size_t best = std::max_element(count.begin(), count.end()) - count.begin();
		if (count[best] < 2)
			break;
		uint8_t a = best >> 8, b = best & 0xff;
		tokens[idx] = tokens[a] + tokens[b];
		used[idx] = true;
		for (auto &r : recs) {
			size_t o = 0;
			for (size_t i = 0; i < r.size(); i++) {
				if (i + 1 < r.size() && r[i] == a && r[i + 1] == b) {
					r[o++] = (uint8_t)idx;
					i++;
				} else {
					r[o++] = r[i];
				}
			}
			r.resize(o);
		}
	}
}

void put_bytes(FILE *f, const std::vector<uint8_t> &bytes)
{
	size_t col = 0;
	fputs("\t\"", f);
	for (uint8_t c : bytes) {
		fprintf(f, "\\%03o", c);
		if (++col == 32) {
			fputs("\"\n\t\"", f);
			col = 0;
		}
	}
	fputs("\"", f);
}

int table(const char *nm_path, const char *out_path)
{
	std::vector<sym> syms = read_nm(nm_path);
	uint64_t base = 0;
	for (const sym &s : syms)
		if (s.addr >= 0x80000000ull) {
			base = s.addr;
			break;
		}
	std::vector<int32_t> offsets;
	std::vector<std::vector<uint8_t>> recs;
	for (const sym &s : syms) {
		int64_t v;
		if (s.addr < 0x80000000ull)
			v = (int64_t)s.addr;
		else if (s.addr - base <= INT32_MAX)
			v = -(int64_t)(s.addr - base) - 1;
		else
			die("symbol " + s.text.substr(1) + " lies too far from the image's start");
		offsets.push_back((int32_t)v);
		recs.emplace_back(s.text.begin(), s.text.end());
	}
	std::vector<std::string> tokens;
	compress(recs, tokens);

	std::vector<uint8_t> names;
	std::vector<uint64_t> markers;
	for (size_t i = 0; i < recs.size(); i++) {
		if (i % 256 == 0)
			markers.push_back(names.size());
		names.push_back((uint8_t)recs[i].size());
		names.insert(names.end(), recs[i].begin(), recs[i].end());
	}
	std::vector<uint8_t> token_table;
	std::vector<uint16_t> token_index;
	for (const std::string &t : tokens) {
		token_index.push_back((uint16_t)token_table.size());
		token_table.insert(token_table.end(), t.begin(), t.end());
		token_table.push_back(0);
	}

	FILE *f = fopen(out_path, "w");
	if (!f)
		die(std::string("cannot write ") + out_path);
	fprintf(f, "/* Generated by tools/kallsyms from the symbols of a linked image. */\n"
		   "#include <kovra/kallsyms.h>\n\nKOVRA_BEGIN_DECLS\n\n");
	fprintf(f, "KALLSYMS_TABLE const u64 kallsyms_num_syms = %zu;\n", syms.size());
	fprintf(f, "KALLSYMS_TABLE const u64 kallsyms_relative_base = 0x%llxull;\n",
		(unsigned long long)base);
	fprintf(f, "KALLSYMS_TABLE const s32 kallsyms_offsets[] = {");
	for (size_t i = 0; i < offsets.size(); i++)
		fprintf(f, "%s%d,", i % 8 ? " " : "\n\t", offsets[i]);
	fprintf(f, "\n\t0\n};\n");
	fprintf(f, "KALLSYMS_TABLE const u64 kallsyms_markers[] = {");
	for (size_t i = 0; i < markers.size(); i++)
		fprintf(f, "%s%llu,", i % 8 ? " " : "\n\t", (unsigned long long)markers[i]);
	fprintf(f, "\n\t0\n};\n");
	fprintf(f, "KALLSYMS_TABLE const u16 kallsyms_token_index[256] = {");
	for (size_t i = 0; i < token_index.size(); i++)
		fprintf(f, "%s%u,", i % 8 ? " " : "\n\t", token_index[i]);
	fprintf(f, "\n};\n");
	fprintf(f, "KALLSYMS_TABLE const u8 kallsyms_token_table[] =\n");
	put_bytes(f, token_table);
	fprintf(f, ";\nKALLSYMS_TABLE const u8 kallsyms_names[] =\n");
	put_bytes(f, names);
	fprintf(f, ";\n\nKOVRA_END_DECLS\n");
	if (fclose(f))
		die(std::string("cannot write ") + out_path);
	return 0;
}

struct elf_image {
	std::vector<uint8_t> data;
	const Elf64_Ehdr *eh() const { return (const Elf64_Ehdr *)data.data(); }

	const uint8_t *at(uint64_t vaddr, size_t len) const
	{
		const Elf64_Phdr *ph = (const Elf64_Phdr *)(data.data() + eh()->e_phoff);
		for (int i = 0; i < eh()->e_phnum; i++)
			if (ph[i].p_type == PT_LOAD && vaddr >= ph[i].p_vaddr &&
			    vaddr + len <= ph[i].p_vaddr + ph[i].p_filesz &&
			    ph[i].p_offset + ph[i].p_filesz <= data.size())
				return data.data() + ph[i].p_offset + (vaddr - ph[i].p_vaddr);
		die("address outside the image's contents");
	}
};

int symvers(const char *image_path, const char *out_path)
{
	elf_image img;
	std::ifstream in(image_path, std::ios::binary);
	if (!in)
		die(std::string("cannot read ") + image_path);
	img.data.assign(std::istreambuf_iterator<char>(in), {});
	if (img.data.size() < sizeof(Elf64_Ehdr) || memcmp(img.data.data(), ELFMAG, SELFMAG))
		die("not an ELF image");
	const Elf64_Ehdr *eh = img.eh();
	if (eh->e_shoff + (uint64_t)eh->e_shnum * sizeof(Elf64_Shdr) > img.data.size())
		die("section headers outside the file");
	const Elf64_Shdr *sh = (const Elf64_Shdr *)(img.data.data() + eh->e_shoff);
	std::map<std::string, uint64_t> marks;
	for (int i = 0; i < eh->e_shnum; i++) {
		if (sh[i].sh_type != SHT_SYMTAB)
			continue;
		const Elf64_Shdr &str = sh[sh[i].sh_link];
		const Elf64_Sym *s = (const Elf64_Sym *)(img.data.data() + sh[i].sh_offset);
		for (size_t k = 0; k < sh[i].sh_size / sizeof(Elf64_Sym); k++) {
			const char *n = (const char *)img.data.data() + str.sh_offset + s[k].st_name;
			if (!strncmp(n, "__st", 4))
				marks[n] = s[k].st_value;
		}
	}
	for (const char *n : {"__start___ksymtab", "__stop___ksymtab", "__start___kcrctab",
			      "__stop___kcrctab"})
		if (!marks.count(n))
			die(std::string("no ") + n + " in the image");
	uint64_t n = (marks["__stop___ksymtab"] - marks["__start___ksymtab"]) / 16;
	if ((marks["__stop___kcrctab"] - marks["__start___kcrctab"]) / 8 != n)
		die("the CRC table is not parallel to the export table");
	FILE *f = fopen(out_path, "w");
	if (!f)
		die(std::string("cannot write ") + out_path);
	std::string prev;
	for (uint64_t i = 0; i < n; i++) {
		const uint64_t *rec = (const uint64_t *)img.at(marks["__start___ksymtab"] + 16 * i, 16);
		const uint64_t *crc = (const uint64_t *)img.at(marks["__start___kcrctab"] + 8 * i, 8);
		std::string name((const char *)img.at(rec[1], 1));
		if (i && strcmp(prev.c_str(), name.c_str()) >= 0)
			die("export table not sorted at " + prev + ", " + name);
		fprintf(f, "0x%08llx\t%s\tvmkovra\tEXPORT_SYMBOL\n", (unsigned long long)*crc,
			name.c_str());
		prev = name;
	}
	if (fclose(f))
		die(std::string("cannot write ") + out_path);
	return 0;
}

} /* namespace */

int main(int argc, char **argv)
{
	if (argc == 4 && !strcmp(argv[1], "table"))
		return table(argv[2], argv[3]);
	if (argc == 4 && !strcmp(argv[1], "symvers"))
		return symvers(argv[2], argv[3]);
	fprintf(stderr, "usage: kallsyms table NM-OUTPUT OUT.cpp | symvers IMAGE OUT\n");
	return 2;
}
